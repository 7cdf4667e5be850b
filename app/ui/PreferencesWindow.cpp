/*
 * Builds the preferences form: three framed sections of labelled checkboxes, plus a shortcut row
 * and a modifier picker. The form acts only as a view of the model. Each control writes to the
 * model on user action only. The model's announcements come back through a ModelObserver, which
 * calls refreshSettings while the window is visible and the property is one shown here. showEvent
 * catches up on anything missed while hidden. Launch at login goes through the login item instead,
 * and refreshSettings leaves it alone.
 */
#include "app/ui/PreferencesWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

#include "app/ui/ModelObserver.h"
#include "app/ui/ShortcutRecorderPanel.h"
#include "app/ui/ViewStyle.h"
#include "app/core/HotkeyManager.h"

namespace velmorand::ui {

namespace {

QString shownName(app::DoubleTapModifier modifier) {
    const std::string_view name = app::displayName(modifier);
    // A string_view need not end in a NUL, so its length is passed explicitly.
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

constexpr int kMargin = 14;
constexpr int kMinimumWidth = 400;

QVBoxLayout* addSection(QVBoxLayout* form) {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    // 400 - 2 × 14 = 372, so with the form's margins each section keeps the window at least 400
    // wide.
    frame->setMinimumWidth(kMinimumWidth - 2 * kMargin);
    auto* section = new QVBoxLayout(frame);
    section->setContentsMargins(10, 8, 10, 8);
    section->setSpacing(8);
    // The form layout reparents the frame into the window; only the frame's inner layout is
    // returned, to take rows.
    form->addWidget(frame);
    return section;
}

}  // namespace

PreferencesWindow::PreferencesWindow(app::AppModel& model, platform::desktop::LoginItem& loginItem, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      model_(model), loginItem_(loginItem) {
    setObjectName("preferencesWindow");
    setWindowTitle(QStringLiteral("Velmorand Preferences"));
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    form->setSpacing(12);
    // As large as its content, whatever the desktop's font: the window
    // follows the rows (also when the double-tap picker shows or hides) and
    // is never narrower than its usual 400.
    form->setSizeConstraint(QLayout::SetFixedSize);

    QVBoxLayout* first = addSection(form);
    auto* shortcutRow = new QHBoxLayout;
    shortcutRow->addWidget(new QLabel(QStringLiteral("Keyboard Shortcut")));
    shortcutRow->addStretch();
    shortcut_ = new QLabel;
    shortcut_->setObjectName("shortcut");
    shortcut_->setFont(style::captionMonospaced());
    shortcut_->setStyleSheet(style::kSecondary);
    auto* change = new QPushButton(QStringLiteral("Change…"));
    change->setObjectName("change");
    connect(change, &QPushButton::clicked, this, [this] {
        // Pressing the current shortcut in the recorder must reach it, not
        // start a dictation aimed at this dialog.
        model_.hotkeyManager().suspendHotKeys();
        // The panel's callback returns whatever setToggleHotkey returns for the recorded hotkey.
        recorder_ = ShortcutRecorderPanel::present([this](const app::Hotkey& hotkey) {
            // The row follows through the model's change announcement.
            return model_.setToggleHotkey(hotkey);
        });
        // Hot keys resume only when this panel object is destroyed. Each Change… click connects to
        // the panel it opened.
        connect(recorder_, &QObject::destroyed, this, [this] { model_.hotkeyManager().resumeHotKeys(); });
    });
    shortcutRow->addWidget(shortcut_);
    shortcutRow->addWidget(change);
    first->addLayout(shortcutRow);
    doubleTap_ = addToggle(first, "doubleTap", QStringLiteral("Double-tap to Dictate"),
                           QStringLiteral("Press a modifier key twice quickly to toggle recording"));
    pickerRow_ = new QWidget;
    pickerRow_->setObjectName("shortcutKeyRow");
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(20, 0, 0, 0);
    pickerLayout->addWidget(new QLabel(QStringLiteral("Shortcut Key")));
    pickerLayout->addStretch();
    picker_ = new QComboBox;
    picker_->setObjectName("shortcutKey");
    // Only the keys this desktop reports (X11 has no Function key), by the
    // names Linux users know; the stored values stay as they are.
    for (app::DoubleTapModifier modifier : app::kAllDoubleTapModifiers) {
        // Each item stores the modifier's enum value as its data, which findData and the activated
        // handler read back.
        if (model_.hotkeyManager().canDetect(modifier)) picker_->addItem(shownName(modifier), int(modifier));
    }
    pickerLayout->addWidget(picker_);
    first->addWidget(pickerRow_);
    pickerNote_ = new QLabel;
    pickerNote_->setObjectName("shortcutKeyNote");
    pickerNote_->setFont(style::caption());
    pickerNote_->setStyleSheet(style::kSecondary);
    pickerNote_->setContentsMargins(20, 0, 0, 0);
    first->addWidget(pickerNote_);
    // clicked and activated fire only on user action, not on setChecked or setCurrentIndex, so
    // refreshSettings filling the controls never writes back to the model. The picker row appears
    // or hides only after the model announces the change.
    connect(doubleTap_, &QCheckBox::clicked, this, [this](bool on) { model_.setDoubleTapEnabled(on); });
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        model_.setDoubleTapModifier(app::DoubleTapModifier(picker_->itemData(index).toInt()));
    });

    QVBoxLayout* second = addSection(form);
    clickToConfirm_ = addToggle(second, "clickToConfirm", QStringLiteral("Click to Confirm"),
                                QStringLiteral("Left-click anywhere to confirm recording"));
    ducking_ = addToggle(second, "pauseOtherAudio", QStringLiteral("Pause Other Audio"),
                         QStringLiteral("Mute system audio while recording"));
    silence_ = addToggle(second, "autoConfirmOnSilence", QStringLiteral("Auto-confirm on Silence"),
                         QStringLiteral("Automatically confirm after 8 seconds of silence"));
    connect(clickToConfirm_, &QCheckBox::clicked, this, [this](bool on) { model_.setClickToConfirmEnabled(on); });
    connect(ducking_, &QCheckBox::clicked, this, [this](bool on) { model_.setPlaybackDuckingEnabled(on); });
    connect(silence_, &QCheckBox::clicked, this, [this](bool on) { model_.setSilenceAutoConfirmEnabled(on); });

    QVBoxLayout* third = addSection(form);
    launchAtLogin_ = addToggle(third, "launchAtLogin", QStringLiteral("Launch at Login"),
                               QStringLiteral("Automatically start Velmorand when you log in"));
    // A change the desktop refused says why under the toggle, in the
    // recorder panel's error colour, until the next change or showing.
    launchAtLoginError_ = new QLabel;
    launchAtLoginError_->setObjectName("launchAtLoginError");
    launchAtLoginError_->setFont(style::caption());
    launchAtLoginError_->setStyleSheet(QStringLiteral("color: %1;").arg(style::kRed.name()));
    launchAtLoginError_->setWordWrap(true);
    // 400 - 28 - 20 = 352: a long error wraps inside its section instead of widening the
    // fixed-size window.
    launchAtLoginError_->setMaximumWidth(kMinimumWidth - 2 * kMargin - 20);
    launchAtLoginError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    launchAtLoginError_->hide();
    third->addWidget(launchAtLoginError_);
    showDockIcon_ = addToggle(third, "showDockIcon", QStringLiteral("Show in Task Bar"),
                              QStringLiteral("Display Velmorand in the task bar"));
    // Goes through the login item rather than the model, so a refusal can be reported and the
    // toggle corrected.
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) { changeLaunchAtLogin(on); });
    connect(showDockIcon_, &QCheckBox::clicked, this, [this](bool on) { model_.setShowDockIcon(on); });

    // Only the settings shown here, and only while shown: the model also
    // announces every level change of a recording, 20 times a second.
    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty property) {
        if (isVisible() && showsProperty(property)) refreshSettings();
    });
    // Fills the controls once at construction, so they never show their defaults before the first
    // showing.
    refreshSettings();
}

// Defined here, where ModelObserver is complete, so the unique_ptr can delete it; destroying
// observer_ removes the handler from the model.
PreferencesWindow::~PreferencesWindow() = default;

QCheckBox* PreferencesWindow::addToggle(QVBoxLayout* section, const QString& objectName, const QString& title,
                                        const QString& description) {
    auto* row = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    auto* titleLabel = new QLabel(title);
    // Names built from objectName, such as doubleTapTitle, let each toggle's title and description
    // be found by name.
    titleLabel->setObjectName(objectName + "Title");
    auto* descriptionLabel = new QLabel(description);
    descriptionLabel->setObjectName(objectName + "Description");
    descriptionLabel->setFont(style::caption());
    descriptionLabel->setStyleSheet(style::kSecondary);
    labels->addWidget(titleLabel);
    labels->addWidget(descriptionLabel);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(objectName);
    // The checkbox has no text of its own, so the title becomes its accessible name.
    toggle->setAccessibleName(title);
    // The labels take all spare width, which pushes the checkbox to the row's right edge.
    row->addLayout(labels, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    section->addLayout(row);
    return toggle;
}

void PreferencesWindow::present() {
    style::presentWindow(*this);
}

ShortcutRecorderPanel* PreferencesWindow::recorderPanel() const {
    // Null before the first Change… click and again once the panel is destroyed, since QPointer
    // clears itself.
    return recorder_.data();
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes made while hidden, and the login item, which may have been
    // changed outside, are read once per showing.
    refreshSettings();
    // Taken from the login item, because refreshSettings does not touch this toggle.
    launchAtLogin_->setChecked(loginItem_.isEnabled());
    // Drops a message left from the previous showing.
    launchAtLoginError_->hide();
}

bool PreferencesWindow::showsProperty(app::AppModelProperty property) {
    using P = app::AppModelProperty;
    // Any property not listed falls to default and is ignored. A new setting shown here must be
    // added, or it refreshes only on the next showing.
    switch (property) {
        case P::toggleHotkey:
        case P::doubleTapEnabled:
        case P::doubleTapModifier:
        case P::clickToConfirmEnabled:
        case P::playbackDuckingEnabled:
        case P::silenceAutoConfirmEnabled:
        case P::showDockIcon:
            return true;
        default:
            return false;
    }
}

void PreferencesWindow::refreshSettings() {
    // Counts every read, including those at construction and on each showing.
    ++settingsRefreshes_;
    shortcut_->setText(QString::fromStdString(model_.toggleHotkey().displayString()));
    doubleTap_->setChecked(model_.doubleTapEnabled());
    pickerRow_->setVisible(model_.doubleTapEnabled());
    // A stored modifier this desktop cannot see (the default "Function" on
    // X11) is not offered: the picker shows the one the double tap listens
    // to instead, and says why.
    const app::DoubleTapModifier stored = model_.doubleTapModifier();
    const std::optional<app::DoubleTapModifier> listened = model_.hotkeyManager().detectableModifier(stored);
    // -1 clears the picker's selection when nothing is detectable. findData also gives -1 if the
    // modifier has no item.
    picker_->setCurrentIndex(listened ? picker_->findData(int(*listened)) : -1);
    // The note's text is rewritten only in the cases where it will be shown; otherwise the old
    // text stays, hidden.
    if (!listened) {
        pickerNote_->setText(QStringLiteral("No modifier key can be seen on this desktop."));
    } else if (*listened != stored) {
        pickerNote_->setText(QStringLiteral("%1 cannot be seen on this desktop: %2 is used.")
                                 .arg(shownName(stored), shownName(*listened)));
    }
    // An empty optional never equals the stored value. The note therefore shows both when nothing
    // is detectable and when another key stands in, but only with double tap on.
    pickerNote_->setVisible(model_.doubleTapEnabled() && listened != stored);
    clickToConfirm_->setChecked(model_.clickToConfirmEnabled());
    ducking_->setChecked(model_.playbackDuckingEnabled());
    silence_->setChecked(model_.silenceAutoConfirmEnabled());
    showDockIcon_->setChecked(model_.showDockIcon());
}

void PreferencesWindow::changeLaunchAtLogin(bool enabled) {
    const std::string error = loginItem_.setEnabled(enabled);
    // An empty string means the desktop accepted the change; anything else is its reason for
    // refusing.
    if (!error.empty()) {
        std::fprintf(stderr, "Failed to %s launch at login: %s\n", enabled ? "enable" : "disable", error.c_str());
        launchAtLoginError_->setText(QStringLiteral("Launch at login could not be turned %1: %2")
                                         .arg(enabled ? QStringLiteral("on") : QStringLiteral("off"),
                                              QString::fromStdString(error)));
    }
    // A success also hides a message left from an earlier refusal.
    launchAtLoginError_->setVisible(!error.empty());
    // Always the real state, whatever happened.
    launchAtLogin_->setChecked(loginItem_.isEnabled());
}

}  // namespace velmorand::ui
