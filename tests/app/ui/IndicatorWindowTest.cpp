/*
 * Tests the recording indicator in two ways: through its static paint and levelBarHeight functions
 * on off-screen images, and as a real X11 window whose input and bounding shapes are read back
 * from the X server through the XCB SHAPE extension and whose pixels are sampled from the screen.
 * Window tests begin with VELMORAND_NEEDS_SHELL_DESKTOP. One test connects the window to a
 * FakeDesktop model so that the model's recording, failure and retry reach the indicator, and a
 * tap retries.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <limits>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "FakeDesktop.h"
#include "ShellTestApplication.h"
#include "app/core/AppModel.h"
#include "app/ui/IndicatorWindow.h"

namespace velmorand::ui {
namespace {

// Paints a state into a transparent image of the window's size, using the capsule width that state
// gets, with no window created.
QImage render(const IndicatorState& state) {
    QImage image(IndicatorWindow::kWidth, IndicatorWindow::kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    IndicatorWindow::paint(painter, state,
                           state.isRecording ? IndicatorWindow::kRecordingCapsuleWidth : IndicatorWindow::kCapsuleWidth);
    return image;
}

bool isOrange(QColor c) { return c.alpha() == 255 && c.red() == 0xFF && c.green() == 0x95 && c.blue() == 0; }
bool isRed(QColor c) { return c.alpha() == 255 && c.red() == 0xFF && c.green() == 0x3B && c.blue() == 0x30; }
// White uses thresholds rather than an exact value so anti-aliased pixels of the face and bar
// count.
bool isWhite(QColor c) { return c.alpha() > 200 && c.red() > 240 && c.green() > 240 && c.blue() > 240; }

// The drawn height of the level bar: white over the orange capsule, read
// from the blue channel (0 in orange, 255 in white) down the bar's middle.
double barHeight(const QImage& image) {
    double height = 0;
    // Column 26 runs down the bar's middle; fractional blue from partly covered pixels adds up to
    // a height below one pixel's precision.
    for (int y = 0; y < image.height(); ++y) height += image.pixelColor(26, y).blue() / 255.0;
    return height;
}

TEST(IndicatorWindowTest, LevelBarFollowsTheSquareRootOfTheLevel) {
    struct Case {
        float level;
        double height;
    };
    // The values fit 19.6 times the square root of the level, kept between 1.4 and 14: 0.25 gives
    // 19.6 × 0.5 = 9.8, 0.5102 gives about 14, and 0.001 gives about 0.62, raised to 1.4. Negative
    // and NaN levels are expected at 14.
    const Case cases[] = {{0.0f, 1.4}, {0.25f, 9.8}, {0.5102f, 14.0}, {0.9f, 14.0}, {-1.0f, 14.0},
                          {std::numeric_limits<float>::quiet_NaN(), 14.0}, {0.001f, 1.4}};
    for (const Case& c : cases) {
        EXPECT_NEAR(IndicatorWindow::levelBarHeight(c.level), c.height, 0.01) << c.level;
    }
    // As drawn (the rounded ends lose a little).
    EXPECT_NEAR(barHeight(render({true, false, false, 1.0f})), 14, 0.6);
    EXPECT_NEAR(barHeight(render({true, false, false, 0.0f})), 1.4, 0.6);
    EXPECT_NEAR(barHeight(render({true, false, false, 0.25f})), 9.8, 0.6);
}

TEST(IndicatorWindowTest, CapsuleSizeAndColourFollowTheState) {
    // The fields are set in the order isRecording, isTranscribing, canRetry, audio level.
    const QImage recording = render({true, false, false, 0.3f});
    const QImage transcribing = render({false, true, false, 0});
    const QImage failed = render({false, true, true, 0});  // retry wins over transcribing
    // 45 wide while recording: its left end reaches x = 2; 35 wide otherwise (x from 5).
    EXPECT_TRUE(isOrange(recording.pixelColor(3, 13)));
    EXPECT_EQ(transcribing.pixelColor(3, 13).alpha(), 0);
    EXPECT_TRUE(isOrange(transcribing.pixelColor(8, 13)));
    EXPECT_TRUE(isRed(failed.pixelColor(8, 13)));
    EXPECT_EQ(failed.pixelColor(3, 13).alpha(), 0);
    // The microphone face is white on orange in the capsule's left half.
    EXPECT_TRUE(isWhite(recording.pixelColor(15, 10)));
    testing::shellApplication();
    recording.save(QString::fromStdString((testing::screenshotFolder() / "indicator-recording.png").string()));
    failed.save(QString::fromStdString((testing::screenshotFolder() / "indicator-retry.png").string()));
}

// Asks the X server for the window's input shape: 0 rectangles means an empty input region, so
// clicks reach the windows below; -1 when no reply came.
int inputRectangles(IndicatorWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const auto cookie = xcb_shape_get_rectangles(connection, xcb_window_t(window.winId()), XCB_SHAPE_SK_INPUT);
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(connection, cookie, nullptr);
    const int count = reply ? int(reply->rectangles_len) : -1;
    // XCB replies are allocated with malloc and are the caller's to free.
    free(reply);
    return count;
}

TEST(IndicatorWindowTest, ClicksPassThroughUntilARetryIsOffered) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    IndicatorWindow window;
    int retries = 0;
    window.setRetryAction([&] { ++retries; });
    window.setState({true, false, false, 0.4f});
    window.setOrigin({120, 80});
    window.orderFront();
    // Waits for the window to be mapped at the requested origin.
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible() && window.pos() == QPoint(120, 80); }));
    EXPECT_EQ(window.size(), (platform::desktop::Size{45, 26}));
    // Shown without taking focus from the window the user is typing in.
    EXPECT_FALSE(window.isActiveWindow());
    EXPECT_EQ(inputRectangles(window), 0);
    testing::saveScreenshot(window, "indicator-window-recording");

    // QTest delivers the click to the widget itself, not through the X server, so this checks that
    // the window ignores a tap while recording regardless of its input shape.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(22, 13));
    EXPECT_EQ(retries, 0);  // a tap while recording does nothing

    window.setState({false, false, true, 0});
    // Accepting clicks is a separate call from setState; it gives the window one input rectangle.
    window.setIgnoresMouseEvents(false);
    EXPECT_EQ(inputRectangles(window), 1);
    EXPECT_TRUE(window.isVisible());  // changing the input shape never hides it
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(22, 13));
    EXPECT_EQ(retries, 1);

    window.setIgnoresMouseEvents(true);
    EXPECT_EQ(inputRectangles(window), 0);
    window.orderOut();
    EXPECT_FALSE(window.isVisible());
}

// The window's bounding shape as the X server has it: its rectangles'
// count and extent, and whether a point lies inside.
struct BoundingShape {
    int rectangles = 0;
    QRect extent;
    QRegion region;
};

// Collects the bounding shape's rectangles into a region, so the tests can check its extent and
// whether single points are inside.
BoundingShape boundingShape(IndicatorWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const auto cookie = xcb_shape_get_rectangles(connection, xcb_window_t(window.winId()), XCB_SHAPE_SK_BOUNDING);
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(connection, cookie, nullptr);
    BoundingShape shape;
    if (reply) {
        const xcb_rectangle_t* rectangles = xcb_shape_get_rectangles_rectangles(reply);
        shape.rectangles = int(reply->rectangles_len);
        for (std::uint32_t i = 0; i < reply->rectangles_len; ++i) {
            shape.region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
        }
        shape.extent = shape.region.boundingRect();
    }
    free(reply);
    return shape;
}

// What the screen shows at a window-relative point of the indicator.
QColor onScreen(IndicatorWindow& window, QPoint point) {
    const QPoint at = window.pos() + point;
    // Grabs one pixel of the root window, which shows the windows stacked there, not only the
    // indicator.
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

TEST(IndicatorWindowTest, WithoutACompositorTheWindowIsCutToTheCapsule) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    // A light window below the indicator, as a text editor would be.
    QWidget below(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.setStyleSheet("background: white;");
    below.setAutoFillBackground(true);
    below.setGeometry(100, 100, 200, 100);
    below.show();
    IndicatorWindow window;
    window.setState({true, false, false, 0.3f});
    window.setOrigin({150, 130});
    window.orderFront();
    // Orange at the capsule's centre on screen means the indicator has been drawn.
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible() && onScreen(window, {22, 13}) == QColor(0xFF, 0x95, 0); }));

    BoundingShape shape = boundingShape(window);
    // More than one rectangle: the rounded ends are cut in steps, so the corner (0, 0) lies
    // outside.
    EXPECT_GT(shape.rectangles, 1);
    EXPECT_EQ(shape.extent, QRect(0, 0, 45, 26));
    EXPECT_FALSE(shape.region.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.region.contains(QPoint(22, 13)));
    // The user sees the window below at the corners, not black squares.
    EXPECT_TRUE(testing::spinUntil([&] { return onScreen(window, {0, 0}) == QColor(Qt::white); }))
        << onScreen(window, {0, 0}).name().toStdString();
    // A 10-pixel margin around the 45 by 26 window gives 65 by 46, scaled four times to 260 by
    // 184.
    const QPoint at = window.pos() - QPoint(10, 10);
    // Four times larger, pixel for pixel, for a person to look at.
    QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 65, 46).scaled(260, 184)
        .save(QString::fromStdString((testing::screenshotFolder() / "indicator-on-screen-no-compositor.png").string()));

    // The shape follows the capsule down to 35 wide.
    window.setState({false, true, false, 0});
    // The width animates from 45 to 35, so the test waits up to 2000 ms.
    ASSERT_TRUE(testing::spinUntil([&] { return window.capsuleWidth() == 35; }, 2000));
    shape = boundingShape(window);
    // The 35-pixel capsule sits centred in the 45-pixel window, 5 pixels in from each side.
    EXPECT_EQ(shape.extent, QRect(5, 0, 35, 26));
    EXPECT_TRUE(testing::spinUntil([&] { return onScreen(window, {3, 13}) == QColor(Qt::white); }));
    window.orderOut();

    // Under a compositor the transparent corners are blended: no cut.
    testing::SelectionClaim compositor("_NET_WM_CM_S0");
    window.orderFront();
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible(); }));
    shape = boundingShape(window);
    EXPECT_EQ(shape.rectangles, 1);
    EXPECT_EQ(shape.extent, QRect(0, 0, 45, 26));
}

TEST(IndicatorWindowTest, TheModelsStateReachesTheIndicatorAndATapRetries) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    // The engine is held while its answers are scripted: the first transcription fails and the
    // second returns "Hello again".
    testing::FakeDesktop desktop(false);
    desktop.engine.scripted.defaultAnswers = {"throw:the engine failed", "Hello again"};
    desktop.releaseEngine();
    app::AppModel& model = desktop.model();
    ASSERT_TRUE(testing::spinUntil([&] { return model.isEngineLoaded() && model.allPermissionsGranted(); }));
    IndicatorWindow window;
    window.attach(model);
    // attach makes the window follow the model's state, and setIndicatorPanel lets the model show
    // and hide it.
    model.setIndicatorPanel(&window);
    const auto state = [&] {
        const IndicatorState s = window.state();
        return std::tuple(s.isRecording, s.isTranscribing, s.canRetry);
    };

    model.toggleRecording();
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(state(), std::tuple(true, false, false));
    ASSERT_TRUE(testing::spinUntil([&] { return desktop.capture.running(); }));
    // Sound until the level monitor has seen it (the first buffer is dropped).
    EXPECT_TRUE(testing::spinUntil([&] {
        // 1600 samples at 0.5 are fed on each check until the level reaches the window's state.
        desktop.capture.feed(std::vector<float>(1600, 0.5f));
        return window.state().audioLevel > 0;
    })) << "the level reaches the bar";
    // Stopping sends the recording to the engine, whose first answer fails, so the model offers a
    // retry and the window takes clicks.
    model.toggleRecording();
    ASSERT_TRUE(testing::spinUntil([&] { return model.canRetry(); }));
    EXPECT_EQ(state(), std::tuple(false, false, true));
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible() && !window.ignoresMouseEvents(); }));
    EXPECT_EQ(inputRectangles(window), 1);
    testing::saveScreenshot(window, "indicator-window-retry");

    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(22, 13));
    // The tap retries at once: status and state switch to transcribing before the second answer
    // arrives.
    EXPECT_EQ(model.status(), "Retrying...");
    EXPECT_EQ(state(), std::tuple(false, true, false));
    ASSERT_TRUE(testing::spinUntil([&] { return model.status() == "Ready"; }));
    // rfind at position 0 checks that the pasted text begins with "Hello again".
    EXPECT_EQ(desktop.pasteboard.text().rfind("Hello again", 0), 0u);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(state(), std::tuple(false, false, false));

    window.detach();  // no longer follows
    model.setIndicatorPanel(nullptr);
    model.toggleRecording();
    ASSERT_TRUE(testing::spinUntil([&] { return model.isRecording(); }));
    // After detach the window's state stays as it was while the model records.
    EXPECT_FALSE(window.state().isRecording);
    model.toggleRecording();
    // Lets the last recording and its transcription finish before the desktop is destroyed; its
    // result is not checked.
    testing::spinUntil([&] { return !model.isTranscribing() && !model.isRecording(); });
}

TEST(IndicatorWindowTest, TheCapsuleAnimatesFromRecordingToTranscribing) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    IndicatorWindow window;
    window.setState({true, false, false, 0});
    window.orderFront();
    ASSERT_TRUE(testing::spinUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(window.capsuleWidth(), 45);
    window.setState({false, true, false, 0});
    // After 60 ms the width lies strictly between 45 and 35, so it changes gradually rather than
    // in one step.
    QTest::qWait(60);
    EXPECT_GT(window.capsuleWidth(), 35);
    EXPECT_LT(window.capsuleWidth(), 45);
    EXPECT_TRUE(testing::spinUntil([&] { return window.capsuleWidth() == 35; }, 2000));
}

}  // namespace
}  // namespace velmorand::ui
