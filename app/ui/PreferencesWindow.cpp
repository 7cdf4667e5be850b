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

namespace velmorand::ui {

namespace {

QVBoxLayout* addSection(QVBoxLayout* form) {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto* section = new QVBoxLayout(frame);
    section->setContentsMargins(10, 8, 10, 8);
    section->setSpacing(8);
    form->addWidget(frame);
    return section;
}

}  // namespace

PreferencesWindow::PreferencesWindow(app::AppModel& model, platform::desktop::LoginItem& loginItem, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      model_(model), loginItem_(loginItem) {
    setObjectName("preferencesWindow");
    setWindowTitle(QStringLiteral("Velmorand Preferences"));
    setFixedSize(400, 340);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(14, 14, 14, 14);
    form->setSpacing(12);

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
        recorder_ = ShortcutRecorderPanel::present([this](const app::Hotkey& hotkey) {
            // The row follows through the model's change announcement.
            return model_.setToggleHotkey(hotkey);
        });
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
    for (app::DoubleTapModifier modifier : app::kAllDoubleTapModifiers) {
        const QString raw = QString::fromUtf8(app::rawValue(modifier).data(), int(app::rawValue(modifier).size()));
        picker_->addItem(raw, int(modifier));
    }
    pickerLayout->addWidget(picker_);
    first->addWidget(pickerRow_);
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
    showDockIcon_ = addToggle(third, "showDockIcon", QStringLiteral("Show Dock Icon"),
                              QStringLiteral("Display Velmorand icon in the Dock"));
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) { changeLaunchAtLogin(on); });
    connect(showDockIcon_, &QCheckBox::clicked, this, [this](bool on) { model_.setShowDockIcon(on); });
    form->addStretch();

    observer_ = std::make_unique<ModelObserver>(model_, [this](app::AppModelProperty) { refresh(); });
    refresh();
}

PreferencesWindow::~PreferencesWindow() = default;

QCheckBox* PreferencesWindow::addToggle(QVBoxLayout* section, const QString& objectName, const QString& title,
                                        const QString& description) {
    auto* row = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    labels->setSpacing(2);
    auto* titleLabel = new QLabel(title);
    titleLabel->setObjectName(objectName + "Title");
    auto* descriptionLabel = new QLabel(description);
    descriptionLabel->setObjectName(objectName + "Description");
    descriptionLabel->setFont(style::caption());
    descriptionLabel->setStyleSheet(style::kSecondary);
    labels->addWidget(titleLabel);
    labels->addWidget(descriptionLabel);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(objectName);
    toggle->setAccessibleName(title);
    row->addLayout(labels, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    section->addLayout(row);
    return toggle;
}

void PreferencesWindow::present() {
    style::presentWindow(*this);
}

ShortcutRecorderPanel* PreferencesWindow::recorderPanel() const {
    return recorder_.data();
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();  // the login item may have changed outside
}

void PreferencesWindow::refresh() {
    shortcut_->setText(QString::fromStdString(model_.toggleHotkey().displayString()));
    doubleTap_->setChecked(model_.doubleTapEnabled());
    pickerRow_->setVisible(model_.doubleTapEnabled());
    picker_->setCurrentIndex(picker_->findData(int(model_.doubleTapModifier())));
    clickToConfirm_->setChecked(model_.clickToConfirmEnabled());
    ducking_->setChecked(model_.playbackDuckingEnabled());
    silence_->setChecked(model_.silenceAutoConfirmEnabled());
    launchAtLogin_->setChecked(loginItem_.isEnabled());
    showDockIcon_->setChecked(model_.showDockIcon());
}

void PreferencesWindow::changeLaunchAtLogin(bool enabled) {
    const std::string error = loginItem_.setEnabled(enabled);
    if (!error.empty()) {
        std::fprintf(stderr, "Failed to %s launch at login: %s\n", enabled ? "enable" : "disable", error.c_str());
    }
    // Always the real state, whatever happened.
    launchAtLogin_->setChecked(loginItem_.isEnabled());
}

}  // namespace velmorand::ui
