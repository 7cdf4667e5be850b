/*
 * Draws the recording indicator and keeps its X11 window shapes in step with it. setState stores
 * the state, animates the capsule between its two widths and runs a timer for the transcribing
 * dots. paintEvent renders through the static paint() and then overlays the dots at their current
 * phase. Over XCB, the bounding shape is removed when a compositor owns the compositing selection
 * and otherwise cut to the capsule's pixels, and the input shape is either the whole window or
 * empty. showEvent reads the compositor state and applies both shapes; every XCB step does nothing
 * when no X11 connection exists.
 */
#include "app/ui/IndicatorWindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>


namespace velmorand::ui {

namespace {

const QColor kOrange(0xFF, 0x95, 0x00);
const QColor kRed(0xFF, 0x3B, 0x30);

// A corner radius of half the height gives fully round ends: with a height of 26, a radius of 13.
QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    return path;
}

void paintMicrophone(QPainter& painter, QPointF centre) {
    // Capsule head, stand and base of a microphone, 8 by 13.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(centre.x() - 2.5, centre.y() - 6.5, 5, 8.5), 2.5, 2.5);
    QPen pen(Qt::white, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counterclockwise from three o'clock. Starting
    // at 180° and sweeping 180° draws the lower half, a cradle under the head that reaches
    // centre.y + 3.5, where the stand begins.
    painter.drawArc(QRectF(centre.x() - 4, centre.y() - 3.5, 8, 7), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(centre.x(), centre.y() + 3.5), QPointF(centre.x(), centre.y() + 5.5));
    painter.drawLine(QPointF(centre.x() - 2.5, centre.y() + 5.8), QPointF(centre.x() + 2.5, centre.y() + 5.8));
}

void paintRetryArrow(QPainter& painter, QPointF centre) {
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF circle(centre.x() - 5, centre.y() - 5, 10, 10);
    // Starts at 60° and sweeps 290° counterclockwise, leaving a 70° gap. On the radius of 5 the
    // start point is (2.5, -4.33) from the centre, which is where the arrowhead's tip sits.
    painter.drawArc(circle, 60 * 16, 290 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QPointF tip(centre.x() + 2.5, centre.y() - 4.3);
    painter.drawPolygon(QPolygonF({tip + QPointF(3.6, -2.2), tip + QPointF(3.2, 3.2), tip + QPointF(-1.6, -0.2)}));
}

void paintDots(QPainter& painter, QPointF centre, int phase) {
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        // The dots light up one after another, as an iterative pulse.
        QColor colour = Qt::white;
        // Phases 1, 2 and 3 (mod 4) light the left, middle and right dot. Phase 0 lights none, so
        // a phase of 0 draws all three dimmed, as paint() does.
        colour.setAlphaF(phase % 4 == i + 1 ? 1.0 : 0.45);
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(centre.x() + (i - 1) * 6, centre.y()), 1.8, 1.8);
    }
}

// Null when the application is not on X11 or no application exists, which makes every shape
// function below return early.
xcb_connection_t* xcbConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

IndicatorWindow::IndicatorWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      dotsTimer_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("Velmorand Indicator"));
    widthAnimation_.setDuration(200);
    widthAnimation_.setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step stores the new width, recuts the window so its shape follows the
    // capsule, and repaints.
    connect(&widthAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        capsuleWidth_ = value.toDouble();
        applyWindowShape();
        update();
    });
    dotsTimer_->setInterval(250);
    connect(dotsTimer_, &QTimer::timeout, this, [this] {
        ++dotsPhase_;
        update();
    });
}

// Removes the model observer first, so no announcement reaches a window being destroyed.
IndicatorWindow::~IndicatorWindow() {
    detach();
}

void IndicatorWindow::detach() {
    if (detach_) detach_();
    // Clearing retry_ as well means a click on the retry face does nothing after detaching until a
    // new action is set.
    detach_ = nullptr;
    retry_ = nullptr;
}

void IndicatorWindow::setState(const IndicatorState& state) {
    // The decision compares the recording flags of the new and previous state, not capsuleWidth_.
    // Repeated states with the same flag therefore leave a running animation alone.
    const double target = state.isRecording ? kRecordingCapsuleWidth : kCapsuleWidth;
    const double current = state_.isRecording ? kRecordingCapsuleWidth : kCapsuleWidth;
    if (target != current) {
        widthAnimation_.stop();
        // A running animation restarts from the width it has reached, so a quick toggle turns back
        // without jumping.
        widthAnimation_.setStartValue(capsuleWidth_);
        widthAnimation_.setEndValue(target);
        if (isVisible()) {
            widthAnimation_.start();
        } else {
            // A hidden window takes the final width at once, so the next showing starts at the
            // right size and shape.
            capsuleWidth_ = target;
            applyWindowShape();
        }
    }
    state_ = state;
    const bool dots = state.isTranscribing && !state.canRetry;
    // start() is skipped while the timer is active, so frequent state updates do not reset the
    // dots' rhythm.
    if (dots && !dotsTimer_->isActive()) dotsTimer_->start();
    if (!dots) dotsTimer_->stop();
    update();
}

double IndicatorWindow::levelBarHeight(float level) {
    // The square root lifts quiet levels. A level of 0.25 gives 0.5 × 1.4 = 0.7 of 14, which is
    // 9.8. A level of 0.01 gives 1.96. Anything from about 0.51 up, and the NaN from a negative
    // level, gives the full 14.
    const double scaled = std::sqrt(double(level)) * 1.4;
    if (std::isnan(scaled) || scaled >= 1) return kLevelBarHeight;
    // Silence still shows a stub of 1.4, a tenth of 14.
    return std::max(scaled, 0.1) * kLevelBarHeight;
}

void IndicatorWindow::paint(QPainter& painter, const IndicatorState& state, double capsuleWidth) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, kWidth, kHeight);
    // Centred in the 45-wide frame: a 35-wide capsule spans x 5 to 40, and a 45-wide one fills the
    // frame.
    const QRectF body(frame.center().x() - capsuleWidth / 2, 0, capsuleWidth, kHeight);
    painter.fillPath(capsule(body), state.canRetry ? kRed : kOrange);
    const QPointF centre = frame.center();
    if (state.canRetry) {
        paintRetryArrow(painter, centre);
    } else if (state.isTranscribing) {
        paintDots(painter, centre, 0);
    } else {
        // Microphone and level bar side by side, 4 apart, nudged 2 to the left.
        const double micWidth = 8, barWidth = 3, spacing = 4;
        // With the centre at 22.5, left is 13. The microphone is centred at 17 and the bar runs
        // from x 25 to 28.
        const double left = centre.x() - (micWidth + spacing + barWidth) / 2 - 2;
        paintMicrophone(painter, QPointF(left + micWidth / 2, centre.y()));
        const double height = levelBarHeight(state.audioLevel);
        // The bar's bottom stays at centre.y + 7, and the bar grows upward with the level.
        const QRectF bar(left + micWidth + spacing, centre.y() + kLevelBarHeight / 2 - height, barWidth, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(bar, 1.5, 1.5);
    }
}

void IndicatorWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, state_, capsuleWidth_);
    if (state_.isTranscribing && !state_.canRetry) {
        // Repaint the dots over the static ones with the current phase.
        const QRectF body(width() / 2.0 - capsuleWidth_ / 2, 0, capsuleWidth_, kHeight);
        // Refilling the capsule first covers the dimmed dots paint() drew, so they do not show
        // under the lit one.
        painter.fillPath(capsule(body), kOrange);
        paintDots(painter, QRectF(rect()).center(), dotsPhase_);
    }
}

void IndicatorWindow::mousePressEvent(QMouseEvent* event) {
    const QRectF body(width() / 2.0 - capsuleWidth_ / 2, 0, capsuleWidth_, kHeight);
    // Clicks in the transparent corners outside the rounded path are ignored.
    if (event->button() == Qt::LeftButton && capsule(body).contains(event->position()) && state_.canRetry && retry_) {
        retry_();
    }
}

void IndicatorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Looked up anew on each showing, since a compositor may have started or stopped while the
    // window was hidden.
    composited_ = compositorRuns();
    // Applied here because both shape functions return early until the native window exists.
    applyWindowShape();
    applyInputShape();
}

platform::desktop::Size IndicatorWindow::size() const {
    return {double(kWidth), double(kHeight)};
}

void IndicatorWindow::setOrigin(platform::desktop::Point origin) {
    // Rounds to the nearest pixel, with halves going away from zero: 10.5 becomes 11.
    move(int(std::lround(origin.x)), int(std::lround(origin.y)));
}

void IndicatorWindow::orderFront() {
    show();
    raise();
}

void IndicatorWindow::orderOut() {
    hide();
}

void IndicatorWindow::setIgnoresMouseEvents(bool ignores) {
    ignoresMouse_ = ignores;
    applyInputShape();
}

bool IndicatorWindow::compositorRuns() {
    xcb_connection_t* connection = xcbConnection();
    if (!connection) return false;
    // A compositing manager owns _NET_WM_CM_S<screen>; the first screen is
    // the one a usual desktop has.
    static constexpr char kName[] = "_NET_WM_CM_S0";
    // only_if_exists is 0, so the atom is created if needed. A failed reply counts as no
    // compositor.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool runs = owner && owner->owner != XCB_WINDOW_NONE;
    // XCB replies are malloc'd and must be freed here; free also accepts the null owner reply.
    free(owner);
    free(atom);
    return runs;
}

void IndicatorWindow::applyWindowShape() {
    xcb_connection_t* connection = xcbConnection();
    if (!connection || !testAttribute(Qt::WA_WState_Created)) return;
    const auto window = static_cast<xcb_window_t>(winId());
    if (composited_) {
        // The compositor blends the transparent corners: no shape.
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_PIXMAP_NONE);
        xcb_flush(connection);
        return;
    }
    // Without one the corners would show black: the window is cut to the
    // capsule, the pixels it covers at least half.
    QImage mask(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF body(kWidth / 2.0 - capsuleWidth_ / 2, 0, capsuleWidth_, kHeight);
        painter.fillPath(capsule(body), Qt::black);
    }
    std::vector<xcb_rectangle_t> rectangles;
    for (int y = 0; y < kHeight; ++y) {
        int start = -1;
        // x runs one past the last column, where inside is false, so a run touching the right edge
        // is still closed into a rectangle.
        for (int x = 0; x <= kWidth; ++x) {
            const bool inside = x < kWidth && qAlpha(mask.pixel(x, y)) >= 128;
            if (inside && start < 0) start = x;
            if (!inside && start >= 0) {
                // Each run becomes a one-row rectangle. Rows go top to bottom and runs left to
                // right, which fits the YX-banded ordering declared below.
                rectangles.push_back({int16_t(start), int16_t(y), uint16_t(x - start), 1});
                start = -1;
            }
        }
    }
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, window, 0,
                         0, uint32_t(rectangles.size()), rectangles.data());
    xcb_flush(connection);
}

void IndicatorWindow::applyInputShape() {
    xcb_connection_t* connection = xcbConnection();
    if (!connection || !testAttribute(Qt::WA_WState_Created)) return;
    const auto window = static_cast<xcb_window_t>(winId());
    // An empty input region lets every click through to the window below.
    const xcb_rectangle_t whole{0, 0, static_cast<uint16_t>(kWidth), static_cast<uint16_t>(kHeight)};
    // A count of 0 sets an empty input region; 1 sets the whole 45 by 26 window.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         ignoresMouse_ ? 0 : 1, &whole);
    xcb_flush(connection);
}

}  // namespace velmorand::ui
