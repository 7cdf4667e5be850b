#include "app/ui/StatusMenuView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/ModelObserver.h"
#include "app/ui/UpdaterManager.h"
#include "app/ui/ViewStyle.h"

namespace velmorand::ui {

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

// One permission: a check mark when granted (the row is then disabled),
// else a cross and "Grant".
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
        icon_ = new QLabel;
        icon_->setFixedSize(14, 14);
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
    QLabel* icon_ = nullptr;
    QLabel* grant_ = nullptr;
};

bool needsPermissions(const app::AppModel& model) {
    return model.micPermission() != app::PermissionStatus::granted || !model.accessibilityPermission();
}

StatusLine statusLineFor(const app::AppModel& model) {
    const bool missing = needsPermissions(model);
    if (model.isRecording()) return {QStringLiteral("Listening"), style::kRed};
    const QColor dot = missing || !model.isEngineLoaded() ? style::kOrange : style::kGreen;
    if (missing) return {QStringLiteral("Permissions required"), dot};
    if (model.isEngineLoaded()) return {QStringLiteral("Ready"), dot};
    return {QString::fromStdString(model.status()), dot};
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

StatusMenuView::StatusMenuView(app::AppModel& model, UpdaterManager& updater, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater), actions_(std::move(actions)) {
    setObjectName("statusMenu");
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 4);
    dot_ = new StatusDot;
    statusText_ = new QLabel;
    statusText_->setObjectName("statusText");
    statusText_->setFont(style::callout(QFont::Medium));
    statusRow->addWidget(dot_);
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
        if (model_.micPermission() == app::PermissionStatus::notDetermined) {
            model_.requestMicrophonePermission();
        } else if (!model_.openMicrophoneSettings()) {
            if (actions_.inform) actions_.inform(kNoSoundSettingsMessage);
            else QMessageBox::information(this, QStringLiteral("Microphone"), kNoSoundSettingsMessage);
        }
    });
    // On X11 nothing is granted: keys are sent through the XTest extension,
    // which the display has or lacks. The row says so and its help explains.
    accessibilityRow_ = new PermissionRow(QStringLiteral("Accessibility"), QStringLiteral("Key Input (XTest)"), [this] {
        if (!accessibilityGrantClicked_) {
            accessibilityGrantClicked_ = true;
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

    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty) { refresh(); });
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
    const StatusLine line = statusLineFor(model_);
    dot_->setColour(line.dot);
    statusText_->setText(line.text);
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
    adjustSize();
}

const QString StatusMenuView::kNoSoundSettingsMessage = QStringLiteral(
    "This desktop has no sound settings to open. The microphone is the sound server's default input: choose it "
    "with a mixer such as pavucontrol (install the pavucontrol package) or your desktop's sound settings.");

bool StatusMenuView::showAccessibilityHelpAlert(QWidget* parent) {
    return style::askWithTwoButtons(
        parent, false, QStringLiteral("Key Input (XTest)"),
        QStringLiteral("Velmorand pastes by sending Ctrl+V through the X server's XTest extension, and this display "
                       "does not offer it. There is nothing to grant on X11: XTest is part of Xorg, Xvfb and XWayland "
                       "unless the server was started with \"-extension XTEST\". Start the session's X server with "
                       "it, then check again."),
        QStringLiteral("Check Again"));
}

}  // namespace velmorand::ui
