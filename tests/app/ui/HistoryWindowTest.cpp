/*
 * Widget tests of the history window, each run on a FakeDesktop whose settings are seeded with
 * stored records before its model reads them. The Window helper builds the view on that model and
 * finds its children by object name. Tests present the window where layout or painting matters and
 * spin the Qt event loop until the expected state shows, then drive the search field, rows,
 * buttons and the real confirmation dialog. Their results are read back from labels, the list
 * model's rows and signals, the fake pasteboard and the stored settings.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QHelpEvent>
#include <QListView>
#include <QToolTip>
#include <QPushButton>
#include <QTest>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include "FakeDesktop.h"
#include "ShellTestApplication.h"
#include "app/ui/HistoryWindow.h"

namespace velmorand::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktop;
using testing::record;
using testing::spinUntil;

// Newest first, as the history is kept; the first record takes record's default age and the second
// is three hours old. The search tests rely on these texts: "MEETING" matches only the second,
// ignoring case, and "an" matches both ("and", "Anna").
const std::vector<app::TranscriptionRecord> kTwoRecords = {
    record("00000000-0000-0000-0000-000000000002", "buy milk and bread tomorrow"),
    record("00000000-0000-0000-0000-000000000001", "Call Anna about the Meeting", 3h),
};

// Each accessor dereferences what findChild returns without a check, so every object name used by
// the tests must exist in HistoryWindow.
struct Window {
    explicit Window(FakeDesktop& desktop) : view(desktop.model()) {}
    QString text(const char* name) const { return view.findChild<QLabel*>(name)->text(); }
    // Uses isHidden rather than isVisible, so it also answers for a window that was never
    // presented, as in CountLineAndEmptyStates.
    bool shown(const char* name) const { return !view.findChild<QWidget*>(name)->isHidden(); }
    QListView* list() const { return view.findChild<QListView*>("historyList"); }
    // Rows after filtering by the search; the "count" label instead keeps the total, so the two
    // can differ.
    int rows() const { return list()->model()->rowCount(); }
    QLineEdit* search() const { return view.findChild<QLineEdit*>("search"); }
    HistoryWindow view;
};

class HistoryWindowTest : public ::testing::Test {
protected:
    // Makes sure the shared Qt application exists before any widget is created.
    void SetUp() override { testing::shellApplication(); }
};

TEST_F(HistoryWindowTest, CountLineAndEmptyStates) {
    EXPECT_EQ(historyCountText(0), "0 items");
    EXPECT_EQ(historyCountText(1), "1 item");
    EXPECT_EQ(historyCountText(2), "2 items");

    // A model with no stored history: the clock symbol and "No transcriptions yet" show, while
    // "clearAll" and the list stay hidden.
    FakeDesktop empty;
    Window window(empty);
    EXPECT_EQ(window.text("count"), "0 items");
    EXPECT_EQ(window.text("emptyText"), "No transcriptions yet");
    EXPECT_EQ(window.view.findChild<QLabel*>("emptySymbol")->property("symbol").toString(), "clock");
    EXPECT_FALSE(window.shown("clearAll"));
    EXPECT_FALSE(window.shown("historyList"));
    EXPECT_EQ(window.view.windowTitle(), "Transcription History");
}

TEST_F(HistoryWindowTest, SearchIgnoresCaseAndKeepsTheTotalCount) {
    // The prepare callback writes the history into settings before the model is built, so the
    // model starts with both records.
    FakeDesktop desktop(true, [](auto& settings) { testing::storeHistory(settings, kTwoRecords); });
    Window window(desktop);
    window.view.present();
    // present() shows the window through the event loop, so the test spins until it is visible.
    ASSERT_TRUE(spinUntil([&] { return window.view.isVisible(); }));
    EXPECT_EQ(window.rows(), 2);
    EXPECT_EQ(window.text("count"), "2 items");
    EXPECT_FALSE(window.shown("clearSearch"));
    // Once laid out (a batch at a time).
    ASSERT_TRUE(spinUntil([&] { return window.list()->visualRect(window.list()->model()->index(1, 0)).height() > 30; }));
    // Saved only after layout, so the screenshot shows rows at their real heights.
    testing::saveScreenshot(window.view, "history-window");

    // keyClicks types one character at a time and the filter follows each change; the final
    // "MEETING" matches "Meeting" in one record only.
    QTest::keyClicks(window.search(), "MEETING");
    EXPECT_EQ(window.rows(), 1);
    EXPECT_TRUE(window.shown("clearSearch"));
    // "xyz" matches nothing: the empty text switches to the search wording and magnifying glass,
    // while "count" stays at the total of 2 and "clearAll" remains because history exists.
    window.search()->setText("xyz");
    EXPECT_EQ(window.rows(), 0);
    EXPECT_EQ(window.text("emptyText"), "No results found");
    EXPECT_EQ(window.view.findChild<QLabel*>("emptySymbol")->property("symbol").toString(), "magnifyingglass");
    EXPECT_EQ(window.text("count"), "2 items");
    EXPECT_TRUE(window.shown("clearAll"));
    window.search()->setText(" ");  // a blank is text: records holding a blank
    EXPECT_EQ(window.rows(), 2);
    // The clear button empties the field, and with an empty field it hides itself again.
    window.view.findChild<QToolButton*>("clearSearch")->click();
    EXPECT_EQ(window.search()->text(), "");
    EXPECT_FALSE(window.shown("clearSearch"));
}

TEST_F(HistoryWindowTest, AClickOnARowCopiesTheWholeText) {
    std::string longText;
    // 150 repetitions of "words " plus "end" come to 903 characters, far more than three lines of
    // a row hold.
    for (int i = 0; i < 150; ++i) longText += "words ";
    longText += "end";
    FakeDesktop desktop(true, [&](auto& settings) {
        testing::storeHistory(settings, {record("00000000-0000-0000-0000-000000000003", longText)});
    });
    Window window(desktop);
    window.view.present();
    ASSERT_TRUE(spinUntil([&] { return window.view.isVisible(); }));
    const QModelIndex row = window.list()->model()->index(0, 0);
    // A row taller than 50 pixels means its multi-line preview has been laid out.
    ASSERT_TRUE(spinUntil([&] { return window.list()->visualRect(row).height() > 50; }));
    // The copy symbol shows only while the pointer is over the row.
    const QRect symbol(window.list()->visualRect(row).right() - 24, window.list()->visualRect(row).top() + 6, 16, 16);
    // Counts pixels darker than lightness 200 in a 16 by 16 square that starts 24 pixels in from
    // the row's right edge and 6 below its top; 0 means nothing dark is drawn there.
    const auto symbolPixels = [&] {
        const QImage image = window.list()->viewport()->grab(symbol).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).lightness() < 200;
        }
        return count;
    };
    EXPECT_EQ(symbolPixels(), 0);
    const QPointF over = window.list()->visualRect(row).center();
    // A hover move sent straight to the viewport at the row's centre stands in for moving the real
    // pointer there.
    QHoverEvent hover(QEvent::HoverMove, over, window.list()->viewport()->mapToGlobal(over), QPointF(-1, -1));
    QApplication::sendEvent(window.list()->viewport(), &hover);
    EXPECT_GT(symbolPixels(), 10);
    testing::saveScreenshot(window.view, "history-window-long-record");
    // The row's display data is the three-line preview, not the stored text: two newlines and a
    // trailing ellipsis.
    const QString shown = row.data().toString();
    EXPECT_EQ(shown.count('\n'), 2);  // three lines, cut
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith("words words"));
    // The copy symbol's tooltip, where the symbol shows under the pointer.
    const QRect rect = window.list()->visualRect(row);
    // The point right minus 16, top plus 12 lies inside the symbol square measured above (right
    // minus 24 to right minus 8, top plus 6 to top plus 22).
    QHelpEvent help(QEvent::ToolTip, QPoint(rect.right() - 16, rect.top() + 12),
                    window.list()->viewport()->mapToGlobal(QPoint(rect.right() - 16, rect.top() + 12)));
    QApplication::sendEvent(window.list()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), "Copy to clipboard");
    // A click at (10, 10), away from the symbol, still copies, and it copies the full stored text
    // rather than the preview; the window stays open.
    QTest::mouseClick(window.list()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return desktop.pasteboard.text() == longText; }));
    EXPECT_TRUE(window.view.isVisible());
}

TEST_F(HistoryWindowTest, ANewRecordAddsOneRowAndAHiddenWindowWaitsUntilShown) {
    FakeDesktop desktop(true, [](auto& settings) { testing::storeHistory(settings, kTwoRecords); });
    Window window(desktop);
    QAbstractItemModel& rows = *window.list()->model();
    // Counting inserted and removed rows and resets shows whether the list is updated row by row:
    // resets must stay 0 throughout.
    int inserted = 0, removed = 0, resets = 0;
    QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](auto&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&](auto&, int first, int last) { removed += last - first + 1; });
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Prepends a record aged 0 seconds through the model's setter, as a new transcription would
    // arrive.
    const auto add = [&](const char* id, const char* text) {
        auto history = desktop.model().transcriptionHistory();
        history.insert(history.begin(), record(id, text, 0s));
        desktop.model().setTranscriptionHistory(std::move(history));
    };

    // While the window is hidden no rows are inserted, yet the count label already reads 3.
    add("00000000-0000-0000-0000-000000000003", "hidden first");
    EXPECT_EQ(inserted, 0) << "no rows for a window nobody sees";
    EXPECT_EQ(window.text("count"), "3 items");
    window.view.present();
    ASSERT_TRUE(spinUntil([&] { return window.view.isVisible(); }));
    // Presenting inserts all three pending rows at once.
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(window.rows(), 3);

    add("00000000-0000-0000-0000-000000000004", "shown second");
    EXPECT_EQ(inserted, 4) << "one row for one record";
    EXPECT_EQ(rows.index(0, 0).data().toString(), "shown second");
    // Row 3 is the oldest record, so the new one went in at the top without reordering the rest.
    EXPECT_EQ(rows.index(3, 0).data().toString(), "Call Anna about the Meeting");

    QTest::keyClicks(window.search(), "an");  // "Anna", "and": two of four stay
    EXPECT_EQ(window.rows(), 2);
    EXPECT_EQ(removed, 2);
    // Clearing the search inserts the hidden rows back in their original order, as row 1 shows,
    // still without a reset.
    window.search()->clear();
    EXPECT_EQ(window.rows(), 4);
    EXPECT_EQ(rows.index(1, 0).data().toString(), "hidden first");
    EXPECT_EQ(resets, 0);
}

TEST_F(HistoryWindowTest, ThePreviewIsThreeLinesWithAnEllipsisWhenMoreFollows) {
    const QFont font = QApplication::font();
    // Text that fits in three lines of 320 pixels comes back unchanged.
    EXPECT_EQ(threeLinePreview("short text", font, 320), "short text");
    std::string many;
    // 100000 words, 500000 characters, far beyond three lines.
    for (int i = 0; i < 100000; ++i) many += "word ";
    const QString cut = threeLinePreview(QString::fromStdString(many), font, 320);
    EXPECT_EQ(cut.count('\n'), 2);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(cut.startsWith("word word"));
    // Every cut line must fit within the 320-pixel width.
    for (const QString& line : cut.split('\n')) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 320) << line.toStdString();
    // Exactly what three lines hold gets no ellipsis.
    const QString threeWords = "one\ntwo\nthree";
    // A width of "three" plus 2 pixels holds one word per line, so three words fill exactly three
    // lines.
    EXPECT_EQ(threeLinePreview("one two three", font, QFontMetrics(font).horizontalAdvance("three") + 2), threeWords);
}

TEST_F(HistoryWindowTest, ClearingAsksFirstWithTheFixedPluralText) {
    // With 1 the text still reads "transcriptions": the plural is fixed.
    EXPECT_EQ(clearConfirmationText(1), "This will delete all 1 transcriptions. This cannot be undone.");
    FakeDesktop desktop(true, [](auto& settings) { testing::storeHistory(settings, {kTwoRecords[0]}); });
    Window window(desktop);
    window.view.present();
    ASSERT_TRUE(spinUntil([&] { return window.view.isVisible(); }));
    // The real dialog, answered from a timer: first "Cancel", then "Clear".
    QString informative;
    const char* answer = "Cancel";
    QTimer timer;
    // click() below blocks in the dialog's own event loop; this timer fires every 30 ms inside it,
    // records the texts of the active modal message box and clicks the button labelled with the
    // current answer.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Between the two dialogs no modal widget is active, so the tick does nothing.
        if (!box) return;
        informative = box->text() + "|" + box->informativeText();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer) button->click();
        }
    });
    timer.start(30);
    window.view.findChild<QPushButton*>("clearAll")->click();
    EXPECT_EQ(informative, "Clear History?|This will delete all 1 transcriptions. This cannot be undone.");
    // "Cancel" leaves the one record in place.
    EXPECT_EQ(desktop.model().transcriptionHistory().size(), 1u);
    answer = "Clear";
    window.view.findChild<QPushButton*>("clearAll")->click();
    // "Clear" empties the model's history as soon as the dialog returns; the labels update through
    // the event loop, hence the spin.
    EXPECT_TRUE(desktop.model().transcriptionHistory().empty());
    EXPECT_TRUE(spinUntil([&] { return window.text("emptyText") == "No transcriptions yet"; }));
    EXPECT_EQ(window.text("count"), "0 items");
    // Clearing stores an empty JSON array under the history key rather than removing the key.
    const auto stored = desktop.settings().value(app::kHistoryKey);
    ASSERT_TRUE(stored);
    const auto& bytes = std::get<platform::desktop::SettingsData>(*stored).bytes;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[]");
}

TEST_F(HistoryWindowTest, RelativeTimes) {
    // One "now" is passed to every call, so each age is exact and no case can drift across a
    // boundary.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::seconds age;  // negative: in the future
        const char* text;
    };
    // Counts round down to whole units (150 s gives "2 minutes"), a week is 168 h, and negative
    // ages read "in ...".
    const Case cases[] = {
        {0s, "0 seconds ago"},   {1s, "1 second ago"},    {13s, "13 seconds ago"}, {59s, "59 seconds ago"},
        {60s, "1 minute ago"},   {150s, "2 minutes ago"}, {1h, "1 hour ago"},      {3h, "3 hours ago"},
        {24h, "1 day ago"},      {72h, "3 days ago"},     {168h, "1 week ago"},    {504h, "3 weeks ago"},
        {-120s, "in 2 minutes"}, {-1s, "in 1 second"},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeDateText(now - c.age, now), c.text) << c.age.count() << " s";
}

}  // namespace
}  // namespace velmorand::ui
