/*
 * Records a keyboard shortcut in a small stay-on-top dialog. Every key press reaches keyPressed,
 * through keyPressEvent or, for Tab and Backtab, through event. keyPressed ignores lone modifiers,
 * turns plain Escape into cancel and plain Enter into save, and otherwise converts the Qt key into
 * an X key code and the modifiers into platform flags before passing both to recorder_. refresh
 * then redraws the capture box, the error line and the Save button from recorder_ and refusal_.
 * save hands the captured hotkey to onSave_, and a refusal keeps the dialog open with a message.
 */
#include "app/ui/ShortcutRecorderPanel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/ViewStyle.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/linux/X11KeyTable.h"

namespace velmorand::ui {

namespace {

// X key symbols of the keys Qt reports by its own codes.
std::optional<std::uint32_t> keysymOfQtKey(int key) {
    // Letters come out lowercase: Qt::Key_C is Key_A + 2, so it gives 'a' + 2, that is 'c'. Digits
    // and F1 to F12 are offset from their first key in the same way.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::uint32_t('a' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::uint32_t('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return std::uint32_t(0xFFBE + (key - Qt::Key_F1));
    // Return and Enter give one symbol, as do Tab and Backtab, and Meta and Super_L, so either key
    // of a pair records the same shortcut.
    switch (key) {
        case Qt::Key_Space: return 0x20;
        case Qt::Key_Return: return 0xFF0D;
        case Qt::Key_Enter: return 0xFF0D;
        case Qt::Key_Tab: return 0xFF09;
        case Qt::Key_Backtab: return 0xFF09;
        case Qt::Key_Backspace: return 0xFF08;
        case Qt::Key_Escape: return 0xFF1B;
        case Qt::Key_Shift: return 0xFFE1;
        case Qt::Key_Control: return 0xFFE3;
        case Qt::Key_Meta: return 0xFFEB;
        case Qt::Key_Super_L: return 0xFFEB;
        case Qt::Key_Super_R: return 0xFFEC;
        case Qt::Key_Alt: return 0xFFE9;
        case Qt::Key_CapsLock: return 0xFFE5;
        default: return std::nullopt;
    }
}

// keyPressed ignores these keys, so holding Ctrl before the letter records nothing until the
// letter arrives. AltGr and the Hyper keys are listed here but have no symbol in keysymOfQtKey.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::uint32_t> virtualKeyCode(int qtKey, std::uint32_t nativeKeysym) {
    // The X symbol of a shifted key is its shifted form ("exclam" for 1);
    // the table wants the unshifted one, which Qt's key code gives.
    const std::optional<std::uint32_t> keysym = keysymOfQtKey(qtKey);
    // A symbol from Qt's key code wins over the native one. The native symbol is used only when
    // Qt's code is unknown, and with neither there is no code, so keyPressed drops the key.
    if (keysym) return platform::desktop::x11::keyCodeForKeysym(*keysym);
    if (nativeKeysym != 0) return platform::desktop::x11::keyCodeForKeysym(nativeKeysym);
    return std::nullopt;
}

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers) {
    using namespace platform::desktop;
    std::uint64_t flags = 0;
    // Meta maps to kFlagCommand and Alt to kFlagOption; other Qt modifiers add nothing. For
    // example, Ctrl+Shift gives kFlagShift | kFlagControl.
    if (modifiers & Qt::MetaModifier) flags |= kFlagCommand;
    if (modifiers & Qt::ShiftModifier) flags |= kFlagShift;
    if (modifiers & Qt::AltModifier) flags |= kFlagOption;
    if (modifiers & Qt::ControlModifier) flags |= kFlagControl;
    return flags;
}

// The rounded box that shows the captured shortcut, outlined in the accent
// colour while recording.
class CaptureBox : public QWidget {
public:
    CaptureBox() {
        setObjectName("captureBox");
        setFixedHeight(50);
    }
    void setText(const QString& text, bool placeholder) {
        text_ = text;
        placeholder_ = placeholder;
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(path);
        QFont font = style::headline();
        if (!placeholder_) {
            font.setPointSizeF(font.pointSizeF() * 1.4);
            font.setWeight(QFont::Medium);
        }
        // A long shortcut ("Ctrl+Alt+Shift+Super+F12") is drawn smaller
        // rather than cut.
        const double room = box.width() - 16;
        // The font shrinks by 0.9 at most 12 times, to about 0.28 of its starting size, so very
        // long text can still overflow after the last step.
        for (int step = 0; step < 12 && QFontMetricsF(font).horizontalAdvance(text_) > room; ++step) {
            font.setPointSizeF(font.pointSizeF() * 0.9);
        }
        painter.setFont(font);
        painter.setPen(placeholder_ ? palette().color(QPalette::PlaceholderText) : palette().color(QPalette::Text));
        painter.drawText(box, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    bool placeholder_ = true;
};

ShortcutRecorderPanel::ShortcutRecorderPanel(SaveAction onSave, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
      onSave_(std::move(onSave)) {
    setObjectName("shortcutRecorder");
    setWindowTitle(QStringLiteral("Change Shortcut"));
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Press your new shortcut"));
    title->setObjectName("title");
    title->setFont(style::headline());
    title->setAlignment(Qt::AlignCenter);
    capture_ = new CaptureBox;
    error_ = new QLabel;
    error_->setObjectName("error");
    error_->setFont(style::caption());
    error_->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    auto* hint = new QLabel(QStringLiteral("Use Ctrl, Alt, Shift or Super with a letter or number"));
    hint->setObjectName("hint");
    hint->setFont(style::caption());
    hint->setStyleSheet(style::kSecondary);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    saveButton_ = new QPushButton(QStringLiteral("Save"));
    saveButton_->setObjectName("save");
    // Without this, Return or Space would press a focused button instead of reaching keyPressed as
    // part of the shortcut.
    for (QPushButton* button : {cancel, saveButton_}) {
        // Keys belong to the capture area; the buttons never take the focus.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton_);
    buttons->addStretch();
    layout->addWidget(title);
    layout->addWidget(capture_);
    layout->addWidget(error_);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    // The dialog takes the focus itself, so key presses come to its keyPressEvent and not to a
    // child widget.
    setFocusPolicy(Qt::StrongFocus);
    // The first refresh makes the box text, the error line and the Save button match the
    // recorder's starting state.
    refresh();
}

ShortcutRecorderPanel* ShortcutRecorderPanel::present(SaveAction onSave) {
    auto* panel = new ShortcutRecorderPanel(std::move(onSave));
    // The panel has no parent and deletes itself once closed, so the returned pointer is usable
    // only while the panel is open.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Moves the panel so its centre lands on the centre of the primary screen's available
        // area.
        panel->move(screen->availableGeometry().center() - panel->rect().center());
    }
    // show, not exec: the panel is modeless and present returns at once, so the result arrives
    // only through onSave.
    panel->QDialog::show();
    panel->raise();
    panel->activateWindow();
    panel->setFocus();
    return panel;
}

void ShortcutRecorderPanel::keyPressed(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeKeysym) {
    if (isModifierKey(qtKey)) return;
    const std::uint64_t flags = modifierFlags(modifiers);
    // Only a plain Escape cancels; Ctrl+Escape goes on and is recorded like any other key.
    if (flags == 0 && qtKey == Qt::Key_Escape) {
        reject();
        return;
    }
    // A plain Enter saves only when the recorder allows it. Otherwise it falls through and is
    // recorded as an Enter key.
    if (flags == 0 && (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) && recorder_.canSave()) {
        save();
        return;
    }
    const std::optional<std::uint32_t> code = virtualKeyCode(qtKey, nativeKeysym);
    if (!code) return;
    // A new key clears an earlier desktop refusal, so refresh shows the recorder's own message
    // again.
    refusal_.reset();
    recorder_.keyDown(*code, flags);
    refresh();
}

bool ShortcutRecorderPanel::event(QEvent* event) {
    // Tab and Backtab would move the focus before keyPressEvent sees them.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab and Backtab are sent straight to keyPressEvent and reported as handled, so they
        // become part of the shortcut and do not move the focus.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::event(event);
}

void ShortcutRecorderPanel::keyPressEvent(QKeyEvent* event) {
    keyPressed(event->key(), event->modifiers(), event->nativeVirtualKey());
    event->accept();
}

void ShortcutRecorderPanel::save() {
    const auto& captured = recorder_.capturedHotkey();
    if (!captured) return;
    // With no onSave_, the shortcut is accepted at once. A false answer keeps the dialog open and
    // shows kRefusedByDesktopMessage until the next key.
    if (onSave_ && !onSave_(*captured)) {
        refusal_ = kRefusedByDesktopMessage;
        refresh();
        return;
    }
    accept();
}

void ShortcutRecorderPanel::refresh() {
    const bool captured = recorder_.capturedHotkey().has_value();
    capture_->setText(QString::fromStdString(recorder_.captureText()), !captured);
    // A refusal from onSave_ comes before the recorder's own error, and the error line is hidden
    // when neither exists.
    const auto& message = refusal_ ? refusal_ : recorder_.errorMessage();
    error_->setVisible(message.has_value());
    error_->setText(message ? QString::fromStdString(*message) : QString());
    saveButton_->setEnabled(recorder_.canSave());
}

}  // namespace velmorand::ui
