#include "app/ui/HistoryWindow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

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

QString relativeDateText(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds = duration_cast<std::chrono::seconds>(now - when).count();
    const bool future = seconds < 0;
    const long long magnitude = future ? -seconds : seconds;
    QString amount;
    if (magnitude < 60) {
        amount = QStringLiteral("%1 sec.").arg(magnitude);
    } else if (magnitude < 3600) {
        amount = QStringLiteral("%1 min.").arg(magnitude / 60);
    } else if (magnitude < 86400) {
        amount = QStringLiteral("%1 hr.").arg(magnitude / 3600);
    } else if (magnitude < 7 * 86400) {
        const long long days = magnitude / 86400;
        amount = QStringLiteral("%1 %2").arg(days).arg(days == 1 ? "day" : "days");
    } else {
        amount = QStringLiteral("%1 wk.").arg(magnitude / (7 * 86400));
    }
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

namespace {

// One record: up to three lines of its text, its relative time, and a copy
// button while the pointer is over it. A click anywhere copies the text.
class HistoryRow : public QFrame {
public:
    HistoryRow(const app::TranscriptionRecord& record, std::function<void()> copy) : copy_(std::move(copy)) {
        setObjectName("historyRow");
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* text = new QLabel;
        text->setObjectName("recordText");
        text->setFont(style::callout());
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        text->setText(threeLines(record.text, text->fontMetrics()));
        text->setToolTip(QString());
        auto* time = new QLabel(relativeDateText(record.timestamp, std::chrono::system_clock::now()));
        time->setObjectName("recordTime");
        time->setFont(style::caption2());
        time->setStyleSheet(style::kSecondary);
        texts->addWidget(text);
        texts->addWidget(time);
        layout->addLayout(texts, 1);
        copyButton_ = new QToolButton;
        copyButton_->setObjectName("copyButton");
        copyButton_->setIcon(style::symbol(style::Symbol::copy, QColor(0x8E, 0x8E, 0x93), 16));
        copyButton_->setToolTip(QStringLiteral("Copy to clipboard"));
        copyButton_->setAutoRaise(true);
        copyButton_->setVisible(false);
        // Keep the row's height when the button appears.
        QSizePolicy policy = copyButton_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        copyButton_->setSizePolicy(policy);
        QObject::connect(copyButton_, &QToolButton::clicked, [this] { copy_(); });
        layout->addWidget(copyButton_, 0, Qt::AlignTop);
    }

protected:
    void enterEvent(QEnterEvent*) override { copyButton_->setVisible(true); }
    void leaveEvent(QEvent*) override { copyButton_->setVisible(false); }
    void mouseReleaseEvent(QMouseEvent*) override { copy_(); }

private:
    // The text cut to three lines at the label's width, with an ellipsis.
    static QString threeLines(const std::string& text, const QFontMetrics& metrics) {
        const QString full = QString::fromStdString(text);
        const int width = 320;
        QString shown;
        QString rest = full;
        for (int line = 0; line < 3 && !rest.isEmpty(); ++line) {
            int fit = rest.size();
            while (fit > 0 && metrics.horizontalAdvance(rest.left(fit)) > width) {
                const int space = rest.lastIndexOf(' ', fit - 1);
                fit = space > 0 ? space : fit - 1;
            }
            if (fit == 0) fit = 1;
            shown += (line ? "\n" : "") + rest.left(fit).trimmed();
            rest = rest.mid(fit).trimmed();
        }
        if (!rest.isEmpty()) shown = shown.left(shown.size() - 1) + QStringLiteral("…");
        return shown;
    }

    std::function<void()> copy_;
    QToolButton* copyButton_ = nullptr;
};

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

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
    glass->setPixmap(style::symbol(style::Symbol::magnifyingGlass, QColor(0x8E, 0x8E, 0x93), 16));
    search_ = new QLineEdit;
    search_->setObjectName("search");
    search_->setPlaceholderText(QStringLiteral("Search history..."));
    search_->setFrame(false);
    clearSearch_ = new QToolButton;
    clearSearch_->setObjectName("clearSearch");
    clearSearch_->setIcon(style::symbol(style::Symbol::clearCircle, QColor(0x8E, 0x8E, 0x93), 16));
    clearSearch_->setAutoRaise(true);
    clearSearch_->setVisible(false);
    connect(clearSearch_, &QToolButton::clicked, search_, &QLineEdit::clear);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clearSearch_);
    layout->addWidget(searchBar);
    layout->addWidget(divider());

    list_ = new QListWidget;
    list_->setObjectName("historyList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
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

    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty property) {
        if (property == app::AppModelProperty::transcriptionHistory) refresh();
    });
    refresh();
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::present() {
    style::presentWindow(*this);
}

void HistoryWindow::refresh() {
    const auto& history = model_.transcriptionHistory();
    const bool searching = !search_->text().isEmpty();
    clearSearch_->setVisible(searching);
    rebuildList();
    const bool anyShown = list_->count() > 0;
    list_->setVisible(anyShown);
    empty_->setVisible(!anyShown);
    emptySymbol_->setPixmap(style::symbol(searching ? style::Symbol::magnifyingGlass : style::Symbol::clock,
                                          QColor(0x8E, 0x8E, 0x93), 36));
    emptySymbol_->setProperty("symbol", searching ? "magnifyingglass" : "clock");
    emptyText_->setText(searching ? QStringLiteral("No results found") : QStringLiteral("No transcriptions yet"));
    count_->setText(historyCountText(history.size()));
    clearAll_->setVisible(!history.empty());
}

void HistoryWindow::rebuildList() {
    const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    list_->clear();
    const QString needle = search_->text();
    for (const app::TranscriptionRecord& record : model_.transcriptionHistory()) {
        if (!needle.isEmpty() && !QString::fromStdString(record.text).contains(needle, Qt::CaseInsensitive)) continue;
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, QString::fromStdString(record.id));
        auto* row = new HistoryRow(record, [this, text = record.text] { copy(text); });
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    list_->verticalScrollBar()->setValue(scroll);
}

void HistoryWindow::copy(const std::string& text) {
    model_.copyToClipboard(text);
}

void HistoryWindow::clearAll() {
    const std::size_t count = model_.transcriptionHistory().size();
    if (!confirmClear_(this, count)) return;
    model_.setTranscriptionHistory({});
    model_.saveHistory();
}

bool HistoryWindow::confirmClearDialog(QWidget* parent, std::size_t count) {
    return style::askWithTwoButtons(parent, true, QStringLiteral("Clear History?"), clearConfirmationText(count),
                                    QStringLiteral("Clear"));
}

}  // namespace velmorand::ui
