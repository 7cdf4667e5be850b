// The first dictation after the start beside the later ones, with the
// application binary on the private desktop of the test kit: the trained
// speech model (or the model folder given) served by the local hub, the
// fixture editor as the paste target, the shortcut pressed through XTest and
// the same sentence played into the virtual microphone for every dictation.
// The application is started several times over the same data folder: the
// first start downloads the model, the later ones find it on disk.
//
// Per dictation it prints the time from Return to the text in the editor and
// from "Transcribing..." to the status that ended it (the stamps of the
// application's status log). Each start ends with a quit (SIGTERM) right
// after its last dictation's text arrived, while the confirm sound still
// plays (the data folder holds the theme's three sounds as tones of 0.5, 1.5
// and 0.5 s), and one last start quits idle, a second after Ready: both
// times, from the signal to the process's end, are printed. Speech through the sound server is not the same
// samples every time, and a small model may hear nothing in some takes
// ("No speech", no text); those count in the status times only.
//
//   first_dictation_desktop_bench [--starts N] [--dictations K] [--binary velmorand] [model-folder] [audio-file]
//
// --binary runs another build of the application (the build's own by
// default), so two builds can be compared on the same machine in turn.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "bench/app/FirstDictationArguments.h"
#include "ApplicationLog.h"
#include "ChildProcess.h"
#include "DesktopTestKit.h"
#include "OutputRecording.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmorand_test::ChildOptions;
using velmorand_test::ChildProcess;
using velmorand_test::findStatus;
using velmorand_test::millisecondsSince;
using velmorand_test::readWritten;
using velmorand_test::DesktopTestKit;
using velmorand_test::FixtureEditor;
using velmorand_test::waitUntil;

constexpr const char* kModel = "openai_whisper-tiny.en";

struct Dictation {
    double returnToText = -1;  // no text reached the editor
    double transcribing = -1;  // "Transcribing..." to the end status
    std::string ended;
};

class Bench {
public:
    Bench(DesktopTestKit& kit, const fs::path& model, fs::path audio, fs::path binary)
        : kit_(kit),
          root_(kit.folder() / ("bench-" + std::to_string(std::random_device()()))),
          audio_(std::move(audio)),
          binary_(std::move(binary)) {
        fs::create_directories(root_ / "repo");
        fs::create_directory_symlink(fs::absolute(model), root_ / "repo" / kModel);
        ChildOptions options;
        options.captureOutput = true;
        hub_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand-local-hub", "--repo",
                                     "dorezirur/zaziziroda-coreml=" + (root_ / "repo").string()},
            options);
        const auto line = hub_->readLine(60s);
        if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("the local hub did not start");
        endpoint_ = "http://127.0.0.1:" + line->substr(5);
        app::JsonSettingsStore settings(root_ / "config/velmorand/settings.json");
        settings.setValue(app::kModelNameKey, std::string(kModel));
        const fs::path sounds = root_ / "data/sounds/freedesktop/stereo";
        fs::create_directories(sounds);
        velmorand_test::writeTone(sounds / "message-new-instant.wav", 0.5);
        velmorand_test::writeTone(sounds / "complete.wav", 1.5);
        velmorand_test::writeTone(sounds / "dialog-warning.wav", 0.5);
    }

    // Starts the application and answers the milliseconds to "Ready".
    double start(int number) {
        log_ = root_ / ("velmorand-" + std::to_string(number) + ".log");
        ChildOptions options;
        options.log = log_;
        options.environment = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                               "XDG_DATA_HOME=" + (root_ / "data").string(), "HF_ENDPOINT=" + endpoint_,
                               "QT_QPA_PLATFORM=xcb"};
        const auto started = Clock::now();
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{binary_.string()}, options);
        waitUntil([&] { return findStatus(readWritten(log_), 0, {"Ready", "Error"}).has_value(); }, 300s);
        const auto status = findStatus(readWritten(log_), 0, {"Ready", "Error"});
        if (!status || status->text != "Ready") throw std::runtime_error("no Ready: " + readWritten(log_));
        return millisecondsSince(started);
    }
    // Quits the application (SIGTERM) and answers the milliseconds until it
    // has exited.
    double quit() {
        const auto asked = Clock::now();
        ::kill(app_->pid(), SIGTERM);
        const int status = app_->wait(30s);
        const double ms = millisecondsSince(asked);
        app_.reset();
        if (status != 0) throw std::runtime_error("the quit ended with status " + std::to_string(status));
        return ms;
    }

    // `settle`: waits for the output's unmuting and the clipboard's restore
    // too, else answers as soon as the text and the end status are there.
    Dictation dictate(FixtureEditor& editor, bool settle = true) {
        if (!kit_.activate(editor)) throw std::runtime_error("the editor cannot be activated");
        std::size_t mark = readWritten(log_).size();
        kit_.typeKeys({"super+shift+d"});
        if (!waitUntil([&] { return findStatus(readWritten(log_), mark, {"Listening..."}).has_value(); }, 10s))
            throw std::runtime_error("no recording: " + readWritten(log_));
        waitUntil([&] { return kit_.outputMuted(); }, 10s);  // the recorder is on
        kit_.run({"paplay", "--device=" + std::string(DesktopTestKit::sinkName()), audio_.string()});
        std::this_thread::sleep_for(300ms);
        mark = readWritten(log_).size();
        const std::size_t textBefore = editor.text().size();
        const auto confirmed = Clock::now();
        kit_.typeKeys({"Return"});
        Dictation result;
        const std::vector<std::string> ends{"Ready", "No speech", "Paste may have failed"};
        // Until the dictation has ended and its text is in the editor, or a
        // few seconds have passed without text.
        waitUntil(
            [&] {
                editor.waitForText("\x01", 5ms);  // reads what the editor printed meanwhile
                if (result.returnToText < 0 && editor.text().size() > textBefore)
                    result.returnToText = millisecondsSince(confirmed);
                return findStatus(readWritten(log_), mark, ends).has_value() &&
                       (result.returnToText >= 0 || millisecondsSince(confirmed) > 5000);
            },
            300s);
        const std::string log = readWritten(log_);
        const auto transcribing = findStatus(log, mark, {"Transcribing..."});
        const auto ended = findStatus(log, mark, ends);
        if (!transcribing || !ended) throw std::runtime_error("the dictation did not end: " + log);
        result.ended = ended->text;
        result.transcribing = ended->stamp - transcribing->stamp;
        if (result.transcribing < -43200000.0) result.transcribing += 86400000.0;  // past midnight
        if (!settle) return result;
        waitUntil([&] { return !kit_.outputMuted(); }, 10s);
        std::this_thread::sleep_for(1s);  // the clipboard restore after the paste
        return result;
    }

private:
    DesktopTestKit& kit_;
    fs::path root_;
    fs::path audio_;
    fs::path binary_;
    fs::path log_;
    std::unique_ptr<ChildProcess> hub_;
    std::unique_ptr<ChildProcess> app_;
    std::string endpoint_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = velmorand_bench::parseFirstDictationArguments(argc, argv);
    if (!arguments) return 2;
    const fs::path& model = arguments->model;
    const fs::path& audio = arguments->audio;
    const fs::path& binary = arguments->binary;
    const int starts = arguments->starts;
    const int dictations = arguments->dictations;
    if (auto reason = DesktopTestKit::unavailableReason()) {
        std::fprintf(stderr, "the desktop kit cannot run here: %s\n", reason->c_str());
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    DesktopTestKit kit;
    Bench bench(kit, model, audio, binary);
    auto editor = kit.startEditor("Dictation target");
    std::printf("%s; model %s, audio %s, %d starts of %d dictations each (start 1 downloads the model)\n",
                binary.string().c_str(), model.string().c_str(), audio.filename().string().c_str(), starts,
                dictations);
    std::printf("%5s %10s  %s\n", "start", "Ready (ms)",
                "per dictation: Return to text ms / Transcribing... to end status ms [status if not Ready]");
    using velmorand_bench::median;
    std::vector<double> ready, firstText, laterText, firstStatus, laterStatus, quitAfter;
    for (int s = 1; s <= starts; ++s) {
        const double readyMs = bench.start(s);
        if (s > 1) ready.push_back(readyMs);
        std::printf("%5d %10.0f ", s, readyMs);
        for (int d = 0; d < dictations; ++d) {
            const Dictation result = bench.dictate(*editor, d + 1 < dictations);
            std::printf(" %.0f/%.0f%s", result.returnToText, result.transcribing,
                        result.ended == "Ready" ? "" : (" [" + result.ended + "]").c_str());
            (d == 0 ? firstStatus : laterStatus).push_back(result.transcribing);
            if (result.returnToText >= 0) (d == 0 ? firstText : laterText).push_back(result.returnToText);
        }
        quitAfter.push_back(bench.quit());
        std::printf("  quit %.0f ms\n", quitAfter.back());
    }
    bench.start(starts + 1);
    std::this_thread::sleep_for(1s);
    const double quitIdle = bench.quit();
    std::printf("median: Ready %.0f ms (starts 2 on); Return to text: first %.0f ms (%zu), later %.0f ms (%zu); "
                "Transcribing... to end: first %.0f ms, later %.0f ms\n",
                median(ready), median(firstText), firstText.size(), median(laterText), laterText.size(),
                median(firstStatus), median(laterStatus));
    std::printf("quit: right after a dictation %.0f ms (median of %zu, longest %.0f ms), idle %.0f ms\n",
                median(quitAfter), quitAfter.size(), *std::max_element(quitAfter.begin(), quitAfter.end()), quitIdle);
    return 0;
}
