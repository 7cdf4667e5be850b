// A dictation that finishes while the history window is open over a long
// history: 2,000 records of 200 to 1,000 words (fixed seed), one record added
// per iteration through the whole flow (shortcut, 150 ms tail, transcription,
// paste, history), without a target process (second argument 0) and with one
// in front (1), as when dictating into an editor. Figures per iteration, from
// the moment the finished text reaches the main thread:
//   paste_ms   until the paste keys are sent (the mean; paste_max_ms the
//              longest). Without a target the paste needs no activation poll,
//              so anything above nothing is waiting on other work; with one
//              it includes the 50 ms activation poll;
//   row_ms     until the window shows the new record;
//   busy_ms    until the main thread is free again (history saved included);
//   window_ms  the history window's own handling of the new record;
//   longest_job_ms  the longest the main thread spent on one event (a
//              queued job, a timer, a paint: what delays an answer to the
//              window manager's ping) from the shortcut to the clipboard's
//              restore (the mean over iterations; longest_job_max_ms the
//              longest of all);
//   clipboard_ms  from the paste keys until the clipboard is restored;
//   first_show_ms  showing the window over the whole history (once).
// The iteration time is paste_ms. BM_ThreeLinePreview times the cut of one
// record to three lines at growing lengths. Runs on the offscreen platform.
//
//   build/bench/app/ui/app_ui_bench --benchmark_filter=records:2000
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/ui/HistoryWindow.h"
#include "app/ui/ModelObserver.h"
#include "tests/app/ui/FakeDesktop.h"

namespace {

using velmorand::ui::HistoryWindow;
using velmorand::ui::ModelObserver;
using velmorand::ui::testing::FakeDesktop;

// Times each event the main thread handles from its own loop: nested
// deliveries (an event sent from a handler) count with their outer one.
class TimingApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        longestNs = std::max(longestNs, timer.nsecsElapsed());
        --depth_;
        return handled;
    }
    qint64 longestNs = 0;

private:
    int depth_ = 0;
};

TimingApplication& application() {
    static int argc = 1;
    static char name[] = "app_ui_bench";
    static char* argv[] = {name, nullptr};
    static TimingApplication* const app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new TimingApplication(argc, argv);
    }();
    return *app;
}

template <typename Done>
void spinUntil(Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A text of `words` words from a small vocabulary of plain English words.
std::string words(std::mt19937& random, int count) {
    static const char* const vocabulary[] = {"the",     "meeting", "tomorrow", "about",   "project", "please",
                                             "send",    "report",  "before",   "morning", "budget",  "review",
                                             "with",    "design",  "team",     "notes",   "and",     "schedule",
                                             "quarter", "numbers", "client",   "call",    "later",   "today"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += vocabulary[pick(random)];
    }
    return text;
}

std::vector<app::TranscriptionRecord> longHistory(std::mt19937& random, int count) {
    std::uniform_int_distribution<int> length(200, 1000);
    std::vector<app::TranscriptionRecord> history;
    for (int i = 0; i < count; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        history.push_back(velmorand::ui::testing::record(id, words(random, length(random)),
                                                         std::chrono::seconds(60 + i * 60)));
    }
    return history;
}

void BM_DictationWithHistoryWindowOpen(benchmark::State& state) {
    application();
    std::mt19937 random(27);
    const auto history = longHistory(random, int(state.range(0)));
    FakeDesktop desktop(false, [&](auto& settings) { velmorand::ui::testing::storeHistory(settings, history); });
    desktop.engine.scripted.defaultAnswers = {words(random, 600)};
    if (state.range(1) != 0) {
        // An editor in front: the paste activates it and polls until it is.
        constexpr platform::desktop::ProcessId kEditor = 4242;
        desktop.windowSystem.running.insert(kEditor);
        desktop.windowSystem.frontmost = kEditor;
    }
    desktop.releaseEngine();
    app::AppModel& model = desktop.model();
    spinUntil([&] { return model.isEngineLoaded() && model.allPermissionsGranted(); });

    // Handlers run in the order they were added: one before the window's
    // and one after it time the window's own share of the news.
    QElapsedTimer clock;
    qint64 historyNews = -1, windowDone = -1;
    ModelObserver before(model, [&](app::AppModelProperty property) {
        if (property == app::AppModelProperty::transcriptionHistory) historyNews = clock.nsecsElapsed();
    });
    HistoryWindow window(model);
    clock.start();
    window.present();
    auto* list = window.findChild<QListView*>("historyList")->model();
    spinUntil([&] { return window.isVisible() && list->rowCount() == int(history.size()); });
    QCoreApplication::processEvents();
    state.counters["first_show_ms"] = double(clock.nsecsElapsed()) / 1e6;

    qint64 finished = -1, pasted = -1;
    ModelObserver observer(model, [&](app::AppModelProperty property) {
        if (property == app::AppModelProperty::transcriptionHistory) windowDone = clock.nsecsElapsed();
        if (property == app::AppModelProperty::isTranscribing && !model.isTranscribing()) finished = clock.nsecsElapsed();
    });
    desktop.pasteKeys.onPaste = [&] { pasted = clock.nsecsElapsed(); };
    double pasteTotal = 0, pasteMax = 0, rowTotal = 0, busyTotal = 0, windowTotal = 0;
    double jobTotal = 0, jobMax = 0, clipboardTotal = 0;
    int restores = desktop.pasteboard.restores;
    for (auto _ : state) {
        const int rowsBefore = list->rowCount();
        finished = pasted = -1;
        clock.start();
        application().longestNs = 0;
        model.toggleRecording();
        spinUntil([&] { return model.isRecording(); });
        model.toggleRecording();  // confirm: the tail, then the transcription
        spinUntil([&] { return finished >= 0 && pasted >= 0 && list->rowCount() == rowsBefore + 1; });
        const double row = double(clock.nsecsElapsed() - finished) / 1e6;
        QCoreApplication::processEvents();  // whatever the flow left queued
        const double busy = double(clock.nsecsElapsed() - finished) / 1e6;
        // One paste at a time: let this one give the clipboard back first.
        spinUntil([&] { return desktop.pasteboard.restores == restores + 1; });
        ++restores;
        const double clipboard = double(clock.nsecsElapsed() - pasted) / 1e6;
        const double job = double(application().longestNs) / 1e6;
        clipboardTotal += clipboard;
        jobTotal += job;
        jobMax = std::max(jobMax, job);
        const double paste = double(pasted - finished) / 1e6;
        state.SetIterationTime(paste / 1e3);
        pasteTotal += paste;
        pasteMax = std::max(pasteMax, paste);
        windowTotal += double(windowDone - historyNews) / 1e6;
        rowTotal += row;
        busyTotal += busy;
    }
    const double n = double(state.iterations());
    state.counters["paste_ms"] = pasteTotal / n;
    state.counters["paste_max_ms"] = pasteMax;
    state.counters["row_ms"] = rowTotal / n;
    state.counters["busy_ms"] = busyTotal / n;
    state.counters["window_ms"] = windowTotal / n;
    state.counters["longest_job_ms"] = jobTotal / n;
    state.counters["longest_job_max_ms"] = jobMax;
    state.counters["clipboard_ms"] = clipboardTotal / n;
    state.counters["records"] = double(model.transcriptionHistory().size());
}
BENCHMARK(BM_DictationWithHistoryWindowOpen)
    ->ArgNames({"records", "target"})
    ->ArgsProduct({{10, 2000}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The three-line preview of one record against the length of its text: the
// time stays flat, since only what three lines can hold is read.
void BM_ThreeLinePreview(benchmark::State& state) {
    application();
    std::mt19937 random(27);
    const QString text = QString::fromStdString(words(random, int(state.range(0))));
    const QFont font = QApplication::font();
    for (auto _ : state) benchmark::DoNotOptimize(velmorand::ui::threeLinePreview(text, font, 320));
    state.counters["words"] = double(state.range(0));
}
BENCHMARK(BM_ThreeLinePreview)->Arg(200)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
