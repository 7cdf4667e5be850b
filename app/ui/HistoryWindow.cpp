/*
 * Builds the history window: a search bar, a list of records drawn by a delegate, an empty-state
 * panel shown in the list's place, and a footer with the count and a Clear All button. A
 * ModelObserver calls refresh() when the model's transcription history changes, as do edits of the
 * search text and showing the window. refresh() updates the labels and, only while the window is
 * visible, has syncRows() filter the history by the search text and hand the matches to
 * HistoryRows::sync, which turns the difference into row removals and insertions. A click on a row
 * copies its full text through the model; Clear All asks confirmClear_, then empties and saves the
 * history.
 */
#include "app/ui/HistoryWindow.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "app/ui/ModelObserver.h"
#include "app/ui/ViewStyle.h"

namespace velmorand::ui {

QString historyCountText(std::size_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString clearConfirmationText(std::size_t count) {
    // The plural is fixed, also for one record.
    return QStringLiteral("This will delete all %1 transcriptions. This cannot be undone.").arg(count);
}

// Picks the largest unit that fits the absolute difference and truncates: 90 seconds gives "1
// minute ago", 8 days gives "1 week ago", and a time ahead of `now` gives "in …".
QString relativeDateText(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds = duration_cast<std::chrono::seconds>(now - when).count();
    const bool future = seconds < 0;
    const long long magnitude = future ? -seconds : seconds;
    // Whole units, written out as Linux desktops write them.
    struct Unit {
        long long seconds;
        const char* singular;
        const char* plural;
    };
    static constexpr Unit kUnits[] = {
        {7 * 86400, "week", "weeks"}, {86400, "day", "days"}, {3600, "hour", "hours"},
        {60, "minute", "minutes"},    {1, "second", "seconds"},
    };
    // Kept when the difference is below every unit, that is zero, which reads "0 seconds ago".
    const Unit* unit = &kUnits[std::size(kUnits) - 1];
    for (const Unit& candidate : kUnits) {
        if (magnitude >= candidate.seconds) {
            unit = &candidate;
            break;
        }
    }
    const long long count = magnitude / unit->seconds;
    const QString amount = QStringLiteral("%1 %2").arg(count).arg(count == 1 ? unit->singular : unit->plural);
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString threeLinePreview(const QString& text, const QFont& font, int width) {
    // Every character is at least a pixel wide, so three lines never hold more
    // than three widths' worth of them: the rest of a long text is never read.
    const qsizetype readable = qsizetype(3) * std::max(width, 1) + 1;
    const QString start = text.left(readable);
    QTextLayout layout(start, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    QStringList lines;
    int lastStart = 0;
    int end = 0;
    layout.beginLayout();
    // At most three lines are created; lastStart and end keep where the last of them starts and
    // stops.
    for (int i = 0; i < 3; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        lastStart = line.textStart();
        end = line.textStart() + line.textLength();
        lines << start.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // More follows when the text was cut at `readable` characters or when non-blank text remains
    // after the last laid-out line.
    const bool more = text.size() > start.size() || !QStringView(start).mid(end).trimmed().isEmpty();
    if (more && !lines.isEmpty()) {
        // The third line takes what fits of the rest, then the ellipsis.
        const QString rest = start.mid(lastStart).trimmed() + QStringLiteral("…");
        // The last line is rebuilt from everything after its start, not just its wrapped slice, so
        // it fills the width before the ellipsis.
        lines.last() = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        // Eliding can leave no trailing ellipsis; one is then appended.
        if (!lines.last().endsWith(QStringLiteral("…"))) lines.last() += QStringLiteral("…");
    }
    return lines.join('\n');
}

namespace {

// The width in pixels previews are wrapped at, and the most a row's text is drawn in.
constexpr int kTextWidth = 320;
const QColor kSecondaryColour(0x8E, 0x8E, 0x93);

// The rows the list shows, one per record in history order. The texts are
// copied in (the history may move in memory); a row's three-line preview is
// cut the first time it is needed and kept.
class HistoryRows : public QAbstractListModel {
public:
    // Data roles beyond the display role: the record's id, its whole text, and its time relative
    // to now.
    enum Role { idRole = Qt::UserRole + 1, fullTextRole, timeRole };

    // A flat list: only the invisible root has rows.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const Row& row = rows_[std::size_t(index.row())];
        switch (role) {
            case Qt::DisplayRole:
                // A null preview marks one not yet cut; the field is mutable so this const
                // accessor can keep it.
                if (row.preview.isNull()) {
                    row.preview = threeLinePreview(QString::fromStdString(row.text), style::callout(), kTextWidth);
                }
                return row.preview;
            case idRole: return QString::fromStdString(row.id);
            case fullTextRole: return QString::fromStdString(row.text);
            // As of each showing: the text changes when the row is drawn again.
            case timeRole: return relativeDateText(row.timestamp, std::chrono::system_clock::now());
            default: return {};
        }
    }

    // Rows out of range throw std::out_of_range through at().
    const std::string& text(int row) const { return rows_.at(std::size_t(row)).text; }

    // Makes the rows those of `wanted`, touching only what differs: records
    // keep their ids and their order, so rows go where their records went
    // and new records get new rows in place.
    void sync(const std::vector<const app::TranscriptionRecord*>& wanted) {
        // The views point into the records of `wanted`, which outlive this call.
        std::unordered_set<std::string_view> wantedIds;
        for (const auto* record : wanted) wantedIds.insert(record->id);
        // Walks from the end so the indexes of rows not yet visited stay valid, removing each run
        // of unwanted rows with one signal. Example: rows A B C D with only B wanted removes rows
        // 2 to 3, then row 0.
        for (int i = int(rows_.size()) - 1; i >= 0;) {
            if (wantedIds.count(rows_[std::size_t(i)].id)) {
                --i;
                continue;
            }
            const int last = i;
            while (i >= 0 && !wantedIds.count(rows_[std::size_t(i)].id)) --i;
            beginRemoveRows({}, i + 1, last);
            rows_.erase(rows_.begin() + (i + 1), rows_.begin() + (last + 1));
            endRemoveRows();
        }
        // Ids are unique, so the rows left are in order when each is met in turn.
        std::size_t matched = 0;
        // Counts how many remaining rows appear, in order, as a subsequence of `wanted`; the
        // comparison adds as 0 or 1.
        for (const auto* record : wanted) matched += matched < rows_.size() && rows_[matched].id == record->id;
        // The remaining rows are not in the wanted order, so the whole model is reset instead of
        // moving rows.
        if (matched != rows_.size()) {
            beginResetModel();
            rows_.clear();
            for (const auto* record : wanted) rows_.push_back(Row{record->id, record->text, record->timestamp, {}});
            endResetModel();
            return;
        }
        // Both sequences now share one order, so a two-pointer walk inserts each run of new
        // records before the row it precedes. Example: rows B D with wanted A B C D inserts A at
        // 0, then C at 2.
        std::size_t at = 0;
        for (std::size_t k = 0; k < wanted.size();) {
            if (at < rows_.size() && rows_[at].id == wanted[k]->id) {
                ++at;
                ++k;
                continue;
            }
            std::size_t end = k;
            while (end < wanted.size() && !(at < rows_.size() && rows_[at].id == wanted[end]->id)) ++end;
            beginInsertRows({}, int(at), int(at + (end - k)) - 1);
            std::vector<Row> added;
            for (std::size_t j = k; j < end; ++j) added.push_back(Row{wanted[j]->id, wanted[j]->text, wanted[j]->timestamp, {}});
            rows_.insert(rows_.begin() + std::ptrdiff_t(at), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
            endInsertRows();
            at += end - k;
            k = end;
        }
    }

private:
    // A copy of one record; the timestamp is kept so the relative time is worked out again at each
    // draw.
    struct Row {
        std::string id;
        std::string text;
        std::chrono::system_clock::time_point timestamp;
        mutable QString preview;
    };
    std::vector<Row> rows_;
};

// Draws a row: up to three lines of the text, its relative time below, and
// the copy symbol at the right while the pointer is over the row. No widget
// per row, so a long history costs only the rows on screen.
class HistoryRowDelegate : public QStyledItemDelegate {
public:
    static constexpr int kMargin = 8;
    static constexpr int kVertical = 4;
    static constexpr int kSpacing = 4;
    static constexpr int kIcon = 16;

    explicit HistoryRowDelegate(QListView& view) : QStyledItemDelegate(&view), view_(view) {}

    // Where the copy symbol sits in a row.
    static QRect copyRect(const QRect& row) {
        // Right-aligned inside the margin, its top 2 pixels below the vertical padding.
        return QRect(row.right() - kMargin - kIcon, row.top() + kVertical + 2, kIcon, kIcon);
    }

    // Height follows the preview's line count: padding above and below, the callout lines, the
    // spacing, one caption2 line. Reading the display role here is what cuts a row's preview
    // during layout.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int lines = int(index.data().toString().count('\n')) + 1;
        return QSize(std::max(view_.viewport()->width(), 1),
                     2 * kVertical + lines * QFontMetrics(style::callout()).lineSpacing() + kSpacing +
                         QFontMetrics(style::caption2()).height());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QRect inner = option.rect.adjusted(kMargin, kVertical, -kMargin, -kVertical);
        const QFontMetrics textMetrics(style::callout());
        const QString text = index.data().toString();
        const int lines = int(text.count('\n')) + 1;
        // At most kTextWidth wide, narrower when the row leaves less room beside the copy symbol.
        const QRect textRect(inner.left(), inner.top(), std::min(kTextWidth, inner.width() - kIcon - kSpacing),
                             lines * textMetrics.lineSpacing());
        painter->setClipRect(option.rect);
        painter->setFont(style::callout());
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
        painter->setFont(style::caption2());
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        // The relative time sits one spacing below the text's last line.
        painter->drawText(QRect(inner.left(), textRect.bottom() + 1 + kSpacing, inner.width(),
                                QFontMetrics(style::caption2()).height()),
                          Qt::AlignLeft | Qt::AlignTop, index.data(HistoryRows::timeRole).toString());
        // The hover state relies on the viewport's hover attribute and mouse tracking set in the
        // window's constructor.
        if (option.state & QStyle::State_MouseOver) {
            painter->drawPixmap(copyRect(option.rect), copySymbol_);
        }
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // The tooltip appears only over the copy symbol; elsewhere any tooltip shown is hidden and
        // the event goes to the default handling.
        if (event->type() == QEvent::ToolTip && copyRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), QStringLiteral("Copy to clipboard"), view);
            return true;
        }
        QToolTip::hideText();
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    QListView& view_;
    // Rendered once per delegate rather than at each paint.
    const QPixmap copySymbol_ = style::symbol(style::Symbol::copy, kSecondaryColour, kIcon);
};

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// confirmClear_ starts as the modal dialog; setClearConfirmation can replace it.
HistoryWindow::HistoryWindow(app::AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), confirmClear_(confirmClearDialog) {
    setObjectName("historyWindow");
    setWindowTitle(QStringLiteral("Transcription History"));
    setMinimumSize(300, 300);
    resize(400, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* searchBar = new QWidget;
    searchBar->setAutoFillBackground(true);
    searchBar->setBackgroundRole(QPalette::Base);
    auto* searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(12, 12, 12, 12);
    auto* glass = new QLabel;
    glass->setPixmap(style::symbol(style::Symbol::magnifyingGlass, kSecondaryColour, 16));
    search_ = new QLineEdit;
    search_->setObjectName("search");
    search_->setPlaceholderText(QStringLiteral("Search history..."));
    search_->setFrame(false);
    clearSearch_ = new QToolButton;
    clearSearch_->setObjectName("clearSearch");
    clearSearch_->setIcon(style::symbol(style::Symbol::clearCircle, kSecondaryColour, 16));
    clearSearch_->setAutoRaise(true);
    clearSearch_->setVisible(false);
    connect(clearSearch_, &QToolButton::clicked, search_, &QLineEdit::clear);
    // Each edit of the search text refreshes, which filters the rows again while the window is
    // visible.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clearSearch_);
    layout->addWidget(searchBar);
    layout->addWidget(divider());

    rows_ = new HistoryRows;
    // Parented to the window, which owns and deletes it.
    rows_->setParent(this);
    list_ = new QListView;
    list_->setObjectName("historyList");
    list_->setModel(rows_);
    // The delegate is parented to the list and reads its viewport width for row sizes.
    list_->setItemDelegate(new HistoryRowDelegate(*list_));
    list_->setFrameShape(QFrame::NoFrame);
    // No selection: a click only copies.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are laid out again when the list resizes, so their width follows the viewport.
    list_->setResizeMode(QListView::Adjust);
    // A long history is laid out a batch at a time, between other events.
    // Laying out a row cuts its preview (a fraction of a millisecond), so a
    // batch of ten keeps a paste that arrives meanwhile waiting a few
    // milliseconds at most.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(10);
    list_->setMouseTracking(true);
    list_->viewport()->setAttribute(Qt::WA_Hover);
    list_->viewport()->setCursor(Qt::PointingHandCursor);
    // A click anywhere on a row copies it, the copy symbol included.
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { copy(static_cast<HistoryRows*>(rows_)->text(index.row())); });
    layout->addWidget(list_, 1);

    empty_ = new QWidget;
    empty_->setObjectName("emptyState");
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setSpacing(8);
    emptySymbol_ = new QLabel;
    emptySymbol_->setObjectName("emptySymbol");
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyText_ = new QLabel;
    emptyText_->setObjectName("emptyText");
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setStyleSheet(style::kSecondary);
    emptyLayout->addStretch();
    emptyLayout->addWidget(emptySymbol_);
    emptyLayout->addWidget(emptyText_);
    emptyLayout->addStretch();
    layout->addWidget(empty_, 1);
    layout->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    count_ = new QLabel;
    count_->setObjectName("count");
    count_->setFont(style::caption());
    count_->setStyleSheet(style::kSecondary);
    clearAll_ = new QPushButton(QStringLiteral("Clear All"));
    clearAll_->setObjectName("clearAll");
    clearAll_->setFlat(true);
    clearAll_->setFont(style::caption());
    clearAll_->setStyleSheet(QStringLiteral("QPushButton { color: #FF3B30; border: none; }"));
    connect(clearAll_, &QPushButton::clicked, this, [this] { clearAll(); });
    footer->addWidget(count_);
    footer->addStretch();
    footer->addWidget(clearAll_);
    layout->addLayout(footer);

    // Only changes of the transcription history refresh the window.
    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty property) {
        if (property == app::AppModelProperty::transcriptionHistory) refresh();
    });
    // The window is not yet visible here, so this marks the rows stale and they are filled on the
    // first show.
    refresh();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::present() {
    style::presentWindow(*this);
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on changes made while hidden; the first show also fills the list.
    if (rowsStale_) refresh();
}

void HistoryWindow::refresh() {
    const auto& history = model_.transcriptionHistory();
    const bool searching = !search_->text().isEmpty();
    clearSearch_->setVisible(searching);
    count_->setText(historyCountText(history.size()));
    clearAll_->setVisible(!history.empty());
    emptySymbol_->setPixmap(style::symbol(searching ? style::Symbol::magnifyingGlass : style::Symbol::clock,
                                          kSecondaryColour, 36));
    emptySymbol_->setProperty("symbol", searching ? "magnifyingglass" : "clock");
    emptyText_->setText(searching ? QStringLiteral("No results found") : QStringLiteral("No transcriptions yet"));
    // The rows only while someone can see them.
    rowsStale_ = !isVisible();
    if (!rowsStale_) syncRows();
    // With stale rows and no search, whether anything shows is read from the history itself;
    // otherwise from the rows.
    const bool anyShown = rowsStale_ && !searching ? !history.empty() : rows_->rowCount() > 0;
    list_->setVisible(anyShown);
    empty_->setVisible(!anyShown);
}

void HistoryWindow::syncRows() {
    const QString needle = search_->text();
    std::vector<const app::TranscriptionRecord*> wanted;
    for (const app::TranscriptionRecord& record : model_.transcriptionHistory()) {
        // A case-insensitive substring match over the full text; an empty search keeps every
        // record.
        if (needle.isEmpty() || QString::fromStdString(record.text).contains(needle, Qt::CaseInsensitive)) {
            wanted.push_back(&record);
        }
    }
    static_cast<HistoryRows*>(rows_)->sync(wanted);
}

void HistoryWindow::copy(const std::string& text) {
    model_.copyToClipboard(text);
}

void HistoryWindow::clearAll() {
    const std::size_t count = model_.transcriptionHistory().size();
    // The count is read before asking so the dialog can name it; a declined confirmation leaves
    // the history untouched.
    if (!confirmClear_(this, count)) return;
    model_.setTranscriptionHistory({});
    model_.saveHistory();
}

bool HistoryWindow::confirmClearDialog(QWidget* parent, std::size_t count) {
    // The title, the counted warning and the label of the Clear button go to the shared two-button
    // prompt, whose answer is returned.
    return style::askWithTwoButtons(parent, true, QStringLiteral("Clear History?"), clearConfirmationText(count),
                                    QStringLiteral("Clear"));
}

}  // namespace velmorand::ui
