#pragma once
// The status menu: the state of dictation in one line with a coloured dot,
// the dictation toggle with its shortcut, a retry after a failed
// transcription, the history and preferences windows, a model update when
// one is offered, the update check, the permission rows while a permission
// is missing, and Quit. Everything is recomputed from the model (and the
// updater's check status) on each of their changes; a status change of the
// model dismisses what the last update check said. The only thing it
// remembers is whether the Accessibility row
// was clicked before, kept in a StatusMenuMemory that outlives the views (the
// tray popup builds a new view at each opening).
//
// 220 wide (wider only where a larger desktop font needs it); hosted by the
// tray popup or, without a tray, by a small window.
// GUI thread only.
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/core/AppModel.h"

class QLabel;
class QPushButton;

namespace velmorand::ui {

class ModelObserver;
class UpdaterManager;

struct StatusLine {
    QString text;
    QColor dot;
    QString detail;  // the technical text behind a failure, for the tooltip; empty when the text says all
};
struct UpdateCheckStatus;

// The status line and dot as the model's state gives them, and what the
// update check the user started says while the model has nothing newer.
// Failures get the error colour.
StatusLine statusLineFor(const app::AppModel& model, const UpdateCheckStatus& updateCheck);
bool needsPermissions(const app::AppModel& model);

// What the status menu remembers across its rebuilds; owned by the
// application and shared by every menu view.
struct StatusMenuMemory {
    bool accessibilityGrantClicked = false;
};

// Where a popup of `popup` size opens for a tray icon at `icon` (invalid:
// unknown, then at `cursor`), inside the screen's `available` area: below
// an icon on a top panel, above one on a bottom panel, beside one on a side
// panel; never over the icon, never off the screen.
QPoint popupPosition(const QRect& icon, const QPoint& cursor, const QSize& popup, const QRect& available);

class StatusMenuView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showHistory;
        std::function<void()> showPreferences;
        std::function<void()> quit;
        // Shows the key-input help; answers whether "Check Again" was chosen.
        std::function<bool()> accessibilityHelp;
        // Tells the user something that needs no answer.
        std::function<void(const QString&)> inform;
    };
    static constexpr int kWidth = 220;

    // `memory` null: the view remembers for itself, as long as it lives.
    StatusMenuView(app::AppModel& model, UpdaterManager& updater, Actions actions,
                   StatusMenuMemory* memory = nullptr, QWidget* parent = nullptr);
    ~StatusMenuView() override;

    // The default help alert: what sending keys needs on X11 (the XTest
    // extension), with "Check Again" and "Cancel".
    static bool showAccessibilityHelpAlert(QWidget* parent);
    // What "Grant" for the microphone says when this desktop has no sound
    // settings to open.
    static const QString kNoSoundSettingsMessage;
    // What it says when no sound server answers at all: how to start one.
    static const QString kNoSoundServerMessage;

signals:
    // An item that ends the menu's use was chosen (the popup closes).
    void itemChosen();

private:
    void refresh();
    QPushButton* addButton(const QString& objectName);
    void choose(const std::function<void()>& action);

    app::AppModel& model_;
    UpdaterManager& updater_;
    Actions actions_;
    StatusMenuMemory ownMemory_;
    StatusMenuMemory& memory_;
    std::unique_ptr<ModelObserver> observer_;

    class StatusDot* dot_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* dictation_ = nullptr;
    QLabel* dictationText_ = nullptr;
    QLabel* shortcutText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* history_ = nullptr;
    QPushButton* preferences_ = nullptr;
    QPushButton* updateModel_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
    QWidget* permissions_ = nullptr;
    QWidget* permissionsDivider_ = nullptr;
    class PermissionRow* microphoneRow_ = nullptr;
    class PermissionRow* accessibilityRow_ = nullptr;
    QPushButton* quit_ = nullptr;
};

}  // namespace velmorand::ui
