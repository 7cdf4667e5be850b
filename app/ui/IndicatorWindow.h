#pragma once
// The recording indicator: a small capsule beside the text caret. Orange
// with a microphone and a level bar while recording (45 wide), orange with
// dots while transcribing, red with a retry arrow after a failed
// transcription (35 wide); a click on the retry face retries.
//
// The window is frameless and override-redirect, so the window manager
// neither places nor focuses it; the core moves, shows and hides it through
// app::IndicatorPanel. Clicks pass through it (an empty X input shape)
// except while the core makes it clickable for a retry. Qt's own
// transparent-for-input flag is not used: toggling it unmaps a shown window.
// Where no compositor runs, transparent pixels show black, so the window is
// cut to the capsule (an X bounding shape that follows the capsule's width).
//
// GUI thread only.
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

#include "app/core/IndicatorPanel.h"

namespace app {
class AppModel;
}

namespace velmorand::ui {

struct IndicatorState {
    bool isRecording = false;
    bool isTranscribing = false;
    bool canRetry = false;
    float audioLevel = 0;
};

class IndicatorWindow : public QWidget, public app::IndicatorPanel {
    Q_OBJECT
public:
    static constexpr int kWidth = 45;
    static constexpr int kHeight = 26;
    static constexpr int kRecordingCapsuleWidth = 45;
    static constexpr int kCapsuleWidth = 35;
    static constexpr double kLevelBarHeight = 14;

    IndicatorWindow();
    ~IndicatorWindow() override;

    // Follows the model's state and retries through it; without a model the
    // window shows whatever setState() gives it.
    void attach(app::AppModel& model);
    // Ends following the model (before the model goes away).
    void detach();
    void setState(const IndicatorState& state);
    const IndicatorState& state() const { return state_; }
    void setRetryAction(std::function<void()> retry) { retry_ = std::move(retry); }

    // The level bar's height for a level: sqrt(level) × 1.4 of the full
    // height, at least a tenth, at most all of it (also for NaN).
    static double levelBarHeight(float level);
    // Draws the indicator for a state with a capsule of the given width.
    static void paint(QPainter& painter, const IndicatorState& state, double capsuleWidth);
    double capsuleWidth() const { return capsuleWidth_; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }

    // app::IndicatorPanel
    platform::desktop::Size size() const override;
    void setOrigin(platform::desktop::Point origin) override;
    void orderFront() override;
    void orderOut() override;
    void setIgnoresMouseEvents(bool ignores) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static bool compositorRuns();
    void applyWindowShape();
    void applyInputShape();

    std::function<void()> detach_;  // ends the model observation
    IndicatorState state_;
    double capsuleWidth_ = kCapsuleWidth;
    QVariantAnimation widthAnimation_;
    QTimer* dotsTimer_ = nullptr;
    int dotsPhase_ = 0;
    bool ignoresMouse_ = true;
    bool composited_ = false;  // as found at the last showing
    std::function<void()> retry_;
};

}  // namespace velmorand::ui
