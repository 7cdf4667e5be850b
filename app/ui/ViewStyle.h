#pragma once
// The few fonts, colours and symbols the shell's views share.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QMessageBox;
class QWidget;

namespace velmorand::ui::style {

inline const QColor kRed(0xFF, 0x3B, 0x30);
inline const QColor kOrange(0xFF, 0x95, 0x00);
inline const QColor kGreen(0x34, 0xC7, 0x59);
// A status that reports a failure.
inline const QColor kErrorColour = kRed;

// A plain button: no bezel, the label is the whole click target.
inline constexpr const char* kPlainButton =
    "QPushButton { text-align: left; border: none; padding: 2px 0px; background: transparent; }"
    "QPushButton:hover:enabled { color: palette(highlight); }"
    "QPushButton:disabled { color: palette(mid); }";
inline constexpr const char* kSecondary = "color: palette(placeholder-text);";

QFont callout(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2();
QFont captionMonospaced();
QFont headline();
// A filled circle with a white check mark (or a cross), `size` pixels wide.
QPixmap symbolCircle(const QColor& colour, bool check, int size);
// Small line symbols drawn for the views, in one colour.
enum class Symbol { magnifyingGlass, clock, copy, clearCircle };
QPixmap symbol(Symbol which, const QColor& colour, int size);
// Shows a reused top-level window (centred on its first showing), restores
// it when minimised, raises and activates it; a later call only brings it
// forward.
void presentWindow(QWidget& window);
// A modal alert with an accepting default button and a cancel button;
// answers whether the accepting one was chosen.
bool askWithTwoButtons(QWidget* parent, bool warning, const QString& text, const QString& informative,
                       const QString& acceptText);
// A modal message that needs no answer, with an OK button.
void inform(QWidget* parent, const QString& title, const QString& text);
// The text with a word joiner (U+2060, invisible) after each "://": the
// toolkit's line breaking may otherwise end a line after "http://" and put
// the rest of the address on the next one. Longer addresses still wrap at
// their "/", where a reader expects it. For text shown in dialogs.
QString keepUrlsWhole(const QString& text);
// Alerts hold fixed content: their window is not resizable, so window
// managers offer no maximise button, and an alert without an icon keeps no
// margin for one.
void fitAlert(QMessageBox& alert);
// Registers the bundled icons (":/velmorand/..."); safe to call repeatedly.
void registerResources();
// One of the bundled SVG symbols, tinted, `size` pixels square.
QPixmap tintedSymbol(const QString& resource, const QColor& colour, int size);

}  // namespace velmorand::ui::style
