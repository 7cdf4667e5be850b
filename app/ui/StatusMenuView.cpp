#include "app/ui/StatusMenuView.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ui/ModelObserver.h"
#include "app/ui/UpdaterManager.h"
#include "app/ui/ViewStyle.h"

namespace velmorand::ui {

namespace {

// The statuses of a failed model setup and update, followed by why.
constexpr const char* kSetupFailedStatus = "Error: ";
constexpr const char* kUpdateFailedStatus = "Update failed";
constexpr int kSideMargin = 12;
constexpr int kStatusSpacing = 6;

}  // namespace

// The 8-point dot in front of the status line.
class StatusDot : public QWidget {
public:
    StatusDot() {
        setFixedSize(8, 8);
        setObjectName("statusDot");
    }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }
    const QColor& colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_;
};

// A symbol drawn in its own colours whatever the state of the row it is in:
// a label would draw it greyed in a disabled row, and a granted permission
// (a disabled row) would read as unavailable.
class SymbolView : public QWidget {
public:
    explicit SymbolView(int size) { setFixedSize(size, size); }
    void setPixmap(const QPixmap& pixmap) {
        pixmap_ = pixmap;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(rect(), pixmap_);
    }

private:
    QPixmap pixmap_;
};

// One permission: a green check mark when granted (the row is then
// disabled, the mark keeps its colour), else an orange cross and "Grant".
class PermissionRow : public QPushButton {
public:
    PermissionRow(const QString& name, const QString& label, std::function<void()> action) {
        setObjectName(name + "Permission");
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(style::kPlainButton);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        icon_ = new SymbolView(14);
        icon_->setObjectName("permissionSymbol");
        auto* text = new QLabel(label);
        text->setFont(style::callout());
        grant_ = new QLabel(QStringLiteral("Grant"));
        grant_->setObjectName("grant");
        grant_->setFont(style::caption2());
        grant_->setStyleSheet(style::kSecondary);
        layout->addWidget(icon_);
        layout->addWidget(text);
        layout->addStretch();
        layout->addWidget(grant_);
        setMinimumHeight(20);
        connect(this, &QPushButton::clicked, this, std::move(action));
    }
    void setGranted(bool granted) {
        setEnabled(!granted);
        grant_->setVisible(!granted);
        icon_->setPixmap(style::symbolCircle(granted ? style::kGreen : style::kOrange, granted, 14));
        icon_->setProperty("granted", granted);
    }

private:
    SymbolView* icon_ = nullptr;
    QLabel* grant_ = nullptr;
};

bool needsPermissions(const app::AppModel& model) {
    return model.micPermission() != app::PermissionStatus::granted || !model.accessibilityPermission();
}

StatusLine statusLineFor(const app::AppModel& model, const UpdateCheckStatus& updateCheck) {
    const bool missing = needsPermissions(model);
    if (model.isRecording()) return {QStringLiteral("Listening"), style::kRed, {}};
    const QColor dot = missing || !model.isEngineLoaded() ? style::kOrange : style::kGreen;
    if (missing) return {QStringLiteral("Permissions required"), dot, {}};
    const std::string& status = model.status();
    // A failure reads as one, never as the green of "Ready".
    const bool failed = status.starts_with(kSetupFailedStatus) || status.starts_with(kUpdateFailedStatus);
    const QColor statusDot = failed ? style::kErrorColour : dot;
    const QString detail = QString::fromStdString(model.statusDetail());
    if (!model.isEngineLoaded()) return {QString::fromStdString(status), statusDot, detail};
    // A loaded engine reads "Ready", except while a model update runs (its
    // progress) and after one failed (why): the user asked for it and must
    // not be left thinking it worked. So does an update check the user
    // started, until the model has news.
    if (model.isUpdatingModel() || status.starts_with(kUpdateFailedStatus))
        return {QString::fromStdString(status), statusDot, detail};
    if (!updateCheck.text.isEmpty()) {
        return {updateCheck.text, updateCheck.failed ? style::kErrorColour : dot, updateCheck.detail};
    }
    // Settings that are not being saved say so instead of "Ready".
    if (const auto& problem = model.settingsProblem()) return {QString::fromStdString(*problem), style::kErrorColour, {}};
    // A model started from the cache says so as long as it is the one loaded.
    if (model.isModelFromCache()) return {QString::fromUtf8(app::kReadyFromCache), dot, {}};
    return {QStringLiteral("Ready"), dot, {}};
}

QPoint popupPosition(const QRect& icon, const QPoint& cursor, const QSize& popup, const QRect& available) {
    const QRect anchor = icon.isValid() ? icon : QRect(cursor, QSize(1, 1));
    const int w = popup.width();
    const int h = popup.height();
    QPoint at;
    if (anchor.top() > available.bottom()) {
        at = QPoint(anchor.left(), anchor.top() - h);  // bottom panel: above the icon
    } else if (anchor.bottom() < available.top()) {
        at = QPoint(anchor.left(), anchor.bottom() + 1);  // top panel: below it
    } else if (anchor.right() < available.left()) {
        at = QPoint(anchor.right() + 1, anchor.top());  // left panel: to its right
    } else if (anchor.left() > available.right()) {
        at = QPoint(anchor.left() - w, anchor.top());  // right panel: to its left
    } else {
        // A panel that reserves no space, or the cursor: below when it fits,
        // else above.
        const bool fitsBelow = anchor.bottom() + h <= available.bottom();
        at = QPoint(anchor.left(), fitsBelow ? anchor.bottom() + 1 : anchor.top() - h);
    }
    at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - w)));
    at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - h)));
    return at;
}

namespace {

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

}  // namespace

StatusMenuView::StatusMenuView(app::AppModel& model, UpdaterManager& updater, Actions actions,
                               StatusMenuMemory* memory, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater), actions_(std::move(actions)),
      memory_(memory ? *memory : ownMemory_) {
    setObjectName("statusMenu");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideMargin, 8, kSideMargin, 8);
    layout->setSpacing(4);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 4);
    statusRow->setSpacing(kStatusSpacing);
    dot_ = new StatusDot;
    statusText_ = new QLabel;
    statusText_->setObjectName("statusText");
    statusText_->setFont(style::callout(QFont::Medium));
    // A failure is told in a short sentence, wrapped if need be and never
    // cut; its technical text is the tooltip.
    statusText_->setWordWrap(true);
    statusText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The dot stays beside the first line of a wrapped text.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, std::max(0, (QFontMetrics(statusText_->font()).height() - 8) / 2), 0, 0);
    dotColumn->addWidget(dot_);
    dotColumn->addStretch();
    statusRow->addLayout(dotColumn);
    statusRow->addWidget(statusText_, 1);
    layout->addLayout(statusRow);
    layout->addWidget(divider());

    dictation_ = addButton("dictationButton");
    auto* dictationRow = new QHBoxLayout(dictation_);
    dictationRow->setContentsMargins(0, 0, 0, 0);
    dictationText_ = new QLabel;
    dictationText_->setObjectName("dictationText");
    shortcutText_ = new QLabel;
    shortcutText_->setObjectName("shortcutText");
    shortcutText_->setFont(style::captionMonospaced());
    shortcutText_->setStyleSheet(style::kSecondary);
    dictationRow->addWidget(dictationText_);
    dictationRow->addStretch();
    dictationRow->addWidget(shortcutText_);
    dictation_->setMinimumHeight(22);
    layout->addWidget(dictation_);
    connect(dictation_, &QPushButton::clicked, this, [this] { choose([this] { model_.toggleRecording(); }); });

    retry_ = addButton("retryButton");
    retry_->setText(QStringLiteral("↻  Retry Transcription"));
    layout->addWidget(retry_);
    connect(retry_, &QPushButton::clicked, this, [this] { choose([this] { model_.retryTranscription(); }); });

    layout->addWidget(divider());
    history_ = addButton("historyButton");
    history_->setText(QStringLiteral("History…"));
    layout->addWidget(history_);
    connect(history_, &QPushButton::clicked, this, [this] { choose(actions_.showHistory); });
    preferences_ = addButton("preferencesButton");
    preferences_->setText(QStringLiteral("Preferences…"));
    layout->addWidget(preferences_);
    connect(preferences_, &QPushButton::clicked, this, [this] { choose(actions_.showPreferences); });
    updateModel_ = addButton("updateModelButton");
    updateModel_->setText(QStringLiteral("⬇  Update Speech Model"));
    layout->addWidget(updateModel_);
    connect(updateModel_, &QPushButton::clicked, this, [this] { choose([this] { model_.updateModel(); }); });
    checkForUpdates_ = addButton("checkForUpdatesButton");
    checkForUpdates_->setText(QStringLiteral("Check for Updates..."));
    layout->addWidget(checkForUpdates_);
    connect(checkForUpdates_, &QPushButton::clicked, this, [this] { choose([this] { updater_.checkForUpdates(); }); });
    connect(&updater_, &UpdaterManager::canCheckForUpdatesChanged, this, [this] { refresh(); });
    connect(&updater_, &UpdaterManager::checkStatusChanged, this, [this] { refresh(); });

    permissionsDivider_ = divider();
    layout->addWidget(permissionsDivider_);
    permissions_ = new QWidget;
    permissions_->setObjectName("permissions");
    auto* block = new QVBoxLayout(permissions_);
    block->setContentsMargins(0, 2, 0, 2);
    block->setSpacing(4);
    auto* heading = new QLabel(QStringLiteral("Permissions"));
    heading->setFont(style::caption(QFont::Medium));
    heading->setStyleSheet(style::kSecondary);
    block->addWidget(heading);
    microphoneRow_ = new PermissionRow(QStringLiteral("Microphone"), QStringLiteral("Microphone"), [this] {
        const auto inform = [this](const QString& text) {
            if (actions_.inform) actions_.inform(text);
            else style::inform(this, QStringLiteral("Microphone"), text);
        };
        if (model_.micPermission() == app::PermissionStatus::notDetermined) {
            model_.requestMicrophonePermission();
        } else if (model_.micPermission() == app::PermissionStatus::noSoundServer) {
            // No mixer can help before a sound server runs.
            inform(kNoSoundServerMessage);
        } else if (!model_.openMicrophoneSettings()) {
            inform(kNoSoundSettingsMessage);
        }
    });
    // On X11 nothing is granted: keys are sent through the XTest extension,
    // which the display has or lacks. The row says so and its help explains.
    accessibilityRow_ = new PermissionRow(QStringLiteral("Accessibility"), QStringLiteral("Key Input (XTest)"), [this] {
        if (!memory_.accessibilityGrantClicked) {
            memory_.accessibilityGrantClicked = true;
            if (model_.openAccessibilitySettings()) return;
        }
        const auto help = actions_.accessibilityHelp ? actions_.accessibilityHelp
                                                     : [this] { return showAccessibilityHelpAlert(this); };
        if (help() && !model_.openAccessibilitySettings()) model_.refreshPermissions();
    });
    block->addWidget(microphoneRow_);
    block->addWidget(accessibilityRow_);
    layout->addWidget(permissions_);

    layout->addWidget(divider());
    quit_ = addButton("quitButton");
    quit_->setText(QStringLiteral("Quit Velmorand"));
    layout->addWidget(quit_);
    connect(quit_, &QPushButton::clicked, this, [this] { choose(actions_.quit); });

    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty property) {
        // The model's news replaces what the last update check said.
        if (property == app::AppModelProperty::status) updater_.dismissCheckStatus();
        refresh();
    });
    refresh();
}

StatusMenuView::~StatusMenuView() = default;

QPushButton* StatusMenuView::addButton(const QString& objectName) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setStyleSheet(style::kPlainButton);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void StatusMenuView::choose(const std::function<void()>& action) {
    emit itemChosen();
    if (action) action();
}

void StatusMenuView::refresh() {
    const StatusLine line = statusLineFor(model_, updater_.checkStatus());
    dot_->setColour(line.dot);
    statusText_->setText(line.text);
    statusText_->setToolTip(line.detail.isEmpty() ? line.text : line.detail);

    dictationText_->setText(model_.isRecording() ? QStringLiteral("Stop Dictation") : QStringLiteral("Start Dictation"));
    shortcutText_->setText(QString::fromStdString(model_.toggleHotkey().displayString()));
    dictation_->setEnabled(model_.allPermissionsGranted() && model_.isEngineLoaded());
    retry_->setVisible(model_.canRetry());
    updateModel_->setVisible(model_.modelUpdateAvailable().has_value());
    updateModel_->setEnabled(!model_.isUpdatingModel() && !model_.isRecording() && !model_.isTranscribing());
    checkForUpdates_->setEnabled(updater_.canCheckForUpdates());
    const bool missing = needsPermissions(model_);
    permissionsDivider_->setVisible(missing);
    permissions_->setVisible(missing);
    microphoneRow_->setGranted(model_.micPermission() == app::PermissionStatus::granted);
    accessibilityRow_->setGranted(model_.accessibilityPermission());
    // 220 wide, or wider where a larger desktop font needs it for a row
    // (every row counts, shown or not, so the width does not jump); the
    // status line wraps within it.
    int width = kWidth;
    const QLayout* rows = layout();
    for (int i = 0; i < rows->count(); ++i) {
        if (const QWidget* row = rows->itemAt(i)->widget()) {
            QSize needed = row->sizeHint().expandedTo(row->minimumSizeHint());
            if (row->layout()) needed = needed.expandedTo(row->layout()->sizeHint());
            width = std::max(width, needed.width() + 2 * kSideMargin);
        }
    }
    setFixedWidth(width);
    // As tall as the text wrapped at the label's width: the layout alone
    // would ask the label at a narrower width and leave blank lines.
    // (The label's own answer never falls below its minimum: free it first.)
    statusText_->setMinimumHeight(0);
    statusText_->setFixedHeight(statusText_->heightForWidth(width - 2 * kSideMargin - 8 - kStatusSpacing));
    adjustSize();
}

const QString StatusMenuView::kNoSoundServerMessage = QStringLiteral(
    "Velmorand cannot reach the sound server, so there is no microphone to record from. Start it from a "
    "terminal with \"systemctl --user start pipewire-pulse\" on a PipeWire desktop, or \"systemctl --user start "
    "pulseaudio\" (\"pulseaudio --start\" without systemd), or log out and in again. The Microphone row turns "
    "green once the server answers.");

const QString StatusMenuView::kNoSoundSettingsMessage = QStringLiteral(
    "This desktop has no sound settings to open. The microphone is the sound server's default input: choose it "
    "with a mixer such as pavucontrol (install the pavucontrol package) or your desktop's sound settings.");

bool StatusMenuView::showAccessibilityHelpAlert(QWidget* parent) {
    return style::askWithTwoButtons(
        parent, false, QStringLiteral("Key Input (XTest)"),
        QStringLiteral("Velmorand pastes by sending Ctrl+V through the X server's XTest extension, and this display "
                       "does not offer it. There is nothing to grant on X11: XTest is part of Xorg, Xvfb and XWayland "
                       "unless the server was started with \"-extension XTEST\". Wayland sessions without XWayland "
                       "accept no synthetic keys: log in to an X11 session. Then check again."),
        QStringLiteral("Check Again"));
}

}  // namespace velmorand::ui
