#include "app/ui/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <vector>

// The icons are compiled into this static library; a program that links
// it must register them before the first use.
static void registerShellResources() {
    Q_INIT_RESOURCE(ui);
}

namespace velmorand::ui::style {

void registerResources() {
    static const bool registered = (registerShellResources(), true);
    (void)registered;
}

namespace {

QFont scaled(double factor, QFont::Weight weight) {
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont callout(QFont::Weight weight) { return scaled(0.95, weight); }
QFont caption(QFont::Weight weight) { return scaled(0.85, weight); }
QFont caption2() { return scaled(0.8, QFont::Normal); }
QFont headline() { return scaled(1.0, QFont::DemiBold); }

QFont captionMonospaced() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont base = caption();
    if (base.pointSizeF() > 0) font.setPointSizeF(base.pointSizeF());
    return font;
}

QPixmap symbolCircle(const QColor& colour, bool check, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    QPen pen(Qt::white, size / 8.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double s = size;
    if (check) {
        painter.drawPolyline(QPolygonF({{s * 0.28, s * 0.52}, {s * 0.44, s * 0.68}, {s * 0.72, s * 0.36}}));
    } else {
        painter.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
        painter.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
    }
    return pixmap;
}

QPixmap symbol(Symbol which, const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(colour, std::max(1.2, s / 12));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    switch (which) {
        case Symbol::magnifyingGlass:
            painter.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.52, s * 0.52));
            painter.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.88, s * 0.88));
            break;
        case Symbol::clock:
            painter.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
            painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.25));
            painter.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.68, s * 0.6));
            break;
        case Symbol::copy:
            painter.drawRoundedRect(QRectF(s * 0.3, s * 0.1, s * 0.55, s * 0.62), s * 0.1, s * 0.1);
            painter.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.55, s * 0.62), s * 0.1, s * 0.1);
            break;
        case Symbol::clearCircle:
            return symbolCircle(colour, false, size);
    }
    return pixmap;
}

void presentWindow(QWidget& window) {
    if (window.isHidden()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && !window.property("placed").toBool()) {
            window.move(screen->availableGeometry().center() - window.rect().center());
            window.setProperty("placed", true);
        }
        window.show();
    }
    // Raising and activating leave a minimised window minimised, and mapping
    // it again does not bring it back under every window manager (not for a
    // window that takes no focus): withdrawn and shown anew, it comes back.
    if (window.isMinimized()) {
        window.hide();
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
    }
    window.raise();
    if (!(window.windowFlags() & Qt::WindowDoesNotAcceptFocus)) window.activateWindow();
}

bool askWithTwoButtons(QWidget* parent, bool warning, const QString& text, const QString& informative,
                       const QString& acceptText) {
    QMessageBox alert(parent);
    alert.setIcon(warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    alert.setText(text);
    alert.setInformativeText(informative);
    QPushButton* accept = alert.addButton(acceptText, QMessageBox::AcceptRole);
    alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(accept);
    fitAlert(alert);
    alert.exec();
    return alert.clickedButton() == accept;
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox alert(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    alert.setTextFormat(Qt::PlainText);
    fitAlert(alert);
    alert.exec();
}

QString keepUrlsWhole(const QString& text) {
    static const QString scheme = QStringLiteral("://");
    const QChar joiner(0x2060);
    QString kept = text;
    for (qsizetype at = kept.indexOf(scheme); at >= 0; at = kept.indexOf(scheme, at + 1)) {
        const qsizetype after = at + scheme.size();
        if (after < kept.size() && kept[after] != joiner) kept.insert(after, joiner);
    }
    return kept;
}

void fitAlert(QMessageBox& alert) {
    // Fixed in size (the message box sets its own minimum and maximum once
    // laid out) and without a maximise hint for window managers that read it.
    alert.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (alert.icon() != QMessageBox::NoIcon) return;
    // Without an icon the message box still keeps the icon's column (an
    // empty spacer), which shows as a wide blank margin on the left: the
    // texts take the whole width instead, in line with the buttons.
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    if (!grid) return;
    struct Placed {
        QLayoutItem* item;
        int row, rowSpan;
    };
    std::vector<Placed> texts;
    bool iconColumn = false;
    for (int i = grid->count() - 1; i >= 0; --i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (column == 0 && columnSpan == 1 && grid->itemAt(i)->spacerItem()) {
            delete grid->takeAt(i);
            iconColumn = true;
        } else if (column == 1 && columnSpan == 1) {
            texts.push_back({grid->takeAt(i), row, rowSpan});
        }
    }
    for (const Placed& text : texts) grid->addItem(text.item, text.row, iconColumn ? 0 : 1, text.rowSpan, iconColumn ? 2 : 1);
}

QPixmap tintedSymbol(const QString& resource, const QColor& colour, int size) {
    registerResources();
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(resource).render(&painter);
    // The symbols are drawn in one colour; paint that colour over them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

}  // namespace velmorand::ui::style
