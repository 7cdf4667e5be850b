#pragma once
// The shortcut recorder: a small floating panel, made anew for every
// request, in which the user presses a new toggle shortcut. Presses without
// a modifier and reserved combinations are refused with a message; an
// accepted one shows as its display text and enables Save.
//
// Keys: a modifier pressed alone does nothing. Escape and Return without a
// modifier act as the panel's Cancel and Save; with a modifier they are
// recorded like any key. Tab is recorded too (it never moves the focus).
// Save hands the shortcut to the caller; when the caller answers that the
// desktop refused it, the panel says so and stays open.
//
// GUI thread only.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>

#include "app/core/ShortcutRecorder.h"

class QLabel;
class QPushButton;

namespace velmorand::ui {

// The stored virtual key code of a key press, from its X key symbol (or,
// for synthetic events without one, from the Qt key); none for keys that
// cannot be a shortcut.
std::optional<std::uint32_t> virtualKeyCode(int qtKey, std::uint32_t nativeKeysym);
// The event modifier flags (KeyCodes.h) of Qt's modifiers; Meta is Super,
// stored as the Command bit.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

class ShortcutRecorderPanel : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kRefusedByDesktopMessage = "This shortcut is in use by another application";
    // Answers false when the shortcut could not be registered.
    using SaveAction = std::function<bool(const app::Hotkey&)>;

    explicit ShortcutRecorderPanel(SaveAction onSave, QWidget* parent = nullptr);

    // Opens a new panel, centred, in front; it deletes itself when closed.
    static ShortcutRecorderPanel* present(SaveAction onSave);

    const app::ShortcutRecorder& recorder() const { return recorder_; }
    // Feeds one key press as the capture area receives it.
    void keyPressed(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeKeysym);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void save();
    void refresh();

    app::ShortcutRecorder recorder_;
    SaveAction onSave_;
    std::optional<std::string> refusal_;
    class CaptureBox* capture_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

}  // namespace velmorand::ui
