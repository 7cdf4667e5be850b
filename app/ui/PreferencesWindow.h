#pragma once
// The preferences window: the dictation shortcut with a button to record a
// new one, the modifier double tap and its key, click to confirm, muting of
// other audio, confirmation after silence, launch at login and the task-bar
// entry. It holds no settings of its own: every control writes through the
// model at once, and launch at login is read back from the desktop each time
// the window is shown and after each change (a change the desktop refused is
// explained under its toggle). Built once and reused; sized to its content.
//
// GUI thread only.
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/ui/ShortcutRecorderPanel.h"

#include "app/core/AppModel.h"
#include "platform/desktop/LoginItem.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace velmorand::ui {

class ModelObserver;

class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    PreferencesWindow(app::AppModel& model, platform::desktop::LoginItem& loginItem, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    void present();
    // The recorder panel opened by the last "Change…", while it is open.
    ShortcutRecorderPanel* recorderPanel() const;
    // How often the settings were read into the controls (for tests of the
    // work done while hidden or for unrelated changes).
    int settingsRefreshes() const { return settingsRefreshes_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static bool showsProperty(app::AppModelProperty property);
    void refreshSettings();
    void changeLaunchAtLogin(bool enabled);
    QCheckBox* addToggle(QVBoxLayout* section, const QString& objectName, const QString& title,
                         const QString& description);

    app::AppModel& model_;
    platform::desktop::LoginItem& loginItem_;
    std::unique_ptr<ModelObserver> observer_;
    QLabel* shortcut_ = nullptr;
    QCheckBox* doubleTap_ = nullptr;
    QWidget* pickerRow_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLabel* pickerNote_ = nullptr;
    QCheckBox* clickToConfirm_ = nullptr;
    QCheckBox* ducking_ = nullptr;
    QCheckBox* silence_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* launchAtLoginError_ = nullptr;
    QCheckBox* showDockIcon_ = nullptr;
    QPointer<ShortcutRecorderPanel> recorder_;
    int settingsRefreshes_ = 0;
};

}  // namespace velmorand::ui
