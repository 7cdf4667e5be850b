// The real application binary on a private desktop: a model served by the
// local hub, a settings file prepared here, the fixture editor as the paste
// target, the shortcut pressed through XTest and speech played into the
// sound server's virtual microphone.
//
// The model is one whose decoder answers the same few words to any audio.
// Speech through the sound server is not the same samples from one run to
// the next, and a small trained model may answer nothing to some of them, so
// the paste path would run or not by chance; the trained model is tested on
// fixed audio where its answers repeat. The paste checks compare the editor
// with what the history recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <csignal>
#include <unistd.h>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/TranscriptionRecord.h"
#include "platform/desktop/linux/X11Pasteboard.h"
#include "ApplicationLog.h"
#include "ChildProcess.h"
#include "ClipboardManagerTestServer.h"
#include "DesktopTestKit.h"
#include "NotificationTestServer.h"
#include "OutputRecording.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmorand_test::ChildOptions;
using velmorand_test::millisecondsSince;
using velmorand_test::readWritten;
using velmorand_test::ChildProcess;
using velmorand_test::DesktopTestKit;
using velmorand_test::FixtureEditor;
using velmorand_test::waitUntil;

// The name the setup asks for: the settings name it below.
constexpr const char* kModel = "openai_whisper-tiny.en";
// A sanitizer build decodes slowly.
constexpr auto kTranscriptionTimeout = 300s;

std::string audio(const char* name) { return std::string(VELMORAND_TEST_DATA_DIR) + "/audio/" + name; }

// A line of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when unreadable.
long memoryKilobytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
}

// Everything one run of the application needs: its folders, the model
// repository and the hub serving it.
class Session {
public:
    explicit Session(DesktopTestKit& kit)
        : kit_(kit), root_(kit.folder() / ("e2e-" + std::to_string(std::random_device()()))) {
        fs::create_directories(root_ / "repo");
        const fs::path variant = root_ / "repo" / kModel;
        ChildProcess generator({VELMORAND_FIXED_MODEL_TOOL,
                                std::string(VELMORAND_TEST_DATA_DIR) + "/tokenizers/whisper-english",
                                variant.string(), "hello", "world"},
                               ChildOptions{{}, false, root_ / "generator.log", {}});
        if (generator.wait(std::chrono::minutes(2)) != 0) {
            throw std::runtime_error("model generation failed: " + readWritten(root_ / "generator.log"));
        }
        ChildOptions options;
        options.captureOutput = true;
        hub_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand-local-hub", "--repo",
                                     "dorezirur/zaziziroda-coreml=" + (root_ / "repo").string()},
            options);
        const auto line = hub_->readLine(60s);  // a loaded machine starts Python slowly
        if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("the local hub did not start");
        endpoint_ = "http://127.0.0.1:" + line->substr(5);
        app::JsonSettingsStore settings(settingsFile());
        settings.setValue(app::kModelNameKey, std::string(kModel));
    }
    ~Session() { stopApplication(); }

    fs::path settingsFile() const { return root_ / "config/velmorand/settings.json"; }
    fs::path dataFolder() const { return root_ / "data"; }  // the application's XDG_DATA_HOME
    fs::path log() const { return root_ / "velmorand.log"; }
    pid_t pid() const { return app_ ? app_->pid() : -1; }

    // Ends the loopback hub: the application finds nothing at its address.
    void stopHub() {
        if (hub_) hub_->stop();
        hub_.reset();
    }

    // Starts the application and waits for "Ready" (or `readyStatus`);
    // answers how long that took.
    double startApplication(const std::string& readyStatus = "Ready") {
        const std::size_t mark = logSize();
        ChildOptions options;
        options.log = log();
        options.environment = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                               "XDG_DATA_HOME=" + (root_ / "data").string(), "HF_ENDPOINT=" + endpoint_,
                               "QT_QPA_PLATFORM=xcb"};
        const auto start = Clock::now();
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand"}, options);
        // A failed setup ends the wait at once.
        waitUntil(
            [&] {
                const std::string text = readWritten(log());
                return text.find("status: " + readyStatus + "\n", mark) != std::string::npos ||
                       text.find("status: Error", mark) != std::string::npos;
            },
            120s);
        if (!waitForStatus(readyStatus, mark, 0s)) throw std::runtime_error("no " + readyStatus + ": " + readWritten(log()));
        return millisecondsSince(start);
    }
    // Waits until the log holds `status: <text>` after position `from`.
    bool waitForStatus(const std::string& text, std::size_t from = 0, std::chrono::milliseconds timeout = 60s) {
        return waitUntil([&] { return readWritten(log()).find("status: " + text + "\n", from) != std::string::npos; },
                         timeout);
    }
    std::size_t logSize() const { return readWritten(log()).size(); }
    // The stamp of the first `status: <text>` line after `from`, in
    // milliseconds of its UTC day: "[Velmorand] 2026-12-13T03:38:56.522Z status: Ready".
    std::optional<double> statusTime(const std::string& text, std::size_t from) const {
        const auto status = velmorand_test::findStatus(readWritten(log()), from, {text});
        if (!status) return std::nullopt;
        return status->stamp;
    }
    // The stored history once it holds a record: the paste starts before the
    // text is recorded, so a status set by the paste may come first.
    std::vector<app::TranscriptionRecord> savedHistory(std::chrono::milliseconds timeout = 10s) const {
        std::vector<app::TranscriptionRecord> records;
        waitUntil([&] { return !(records = history()).empty(); }, timeout);
        return records;
    }
    std::vector<app::TranscriptionRecord> history() const {
        app::JsonSettingsStore settings(settingsFile());
        const auto stored = settings.value(app::kHistoryKey);
        if (!stored) return {};
        const auto& bytes = std::get<platform::desktop::SettingsData>(*stored).bytes;
        return app::decodeHistory(std::string(bytes.begin(), bytes.end())).value_or(std::vector<app::TranscriptionRecord>{});
    }
    // Starts the application with the editor in front, waits for "Ready",
    // presses the shortcut and waits for the recording, with the output
    // muted meanwhile; answers the log position after it started.
    std::size_t startDictation(FixtureEditor& editor) {
        if (!kit_.activate(editor.window())) throw std::runtime_error("the editor cannot be activated");
        if (!app_) startApplication();
        if (!kit_.activate(editor.window())) throw std::runtime_error("the editor lost the focus");
        const std::size_t mark = logSize();
        kit_.typeKeys({"super+shift+d"});
        if (!waitForStatus("Listening...", mark, 10s)) throw std::runtime_error("no recording: " + readWritten(log()));
        EXPECT_TRUE(waitUntil([&] { return kit_.outputMuted(); }, 10s)) << "the output was not muted while recording";
        return logSize();
    }
    // Waits for the end of a transcription begun after `mark`: "Ready",
    // "No speech" or "Paste may have failed"; the status it ended with.
    // `poll` runs at every look meanwhile.
    std::string waitForTranscription(std::size_t mark, const std::function<void()>& poll = {}) {
        std::string ended;
        waitUntil(
            [&] {
                if (poll) poll();
                const std::string text = readWritten(log());
                for (const char* status : {"Ready", app::kReadyFromCache, "No speech", "Paste may have failed"}) {
                    if (text.find("status: " + std::string(status) + "\n", mark) != std::string::npos) ended = status;
                }
                return !ended.empty();
            },
            kTranscriptionTimeout);
        return ended;
    }
    // Starts the program again while it runs, as a user would from the
    // launcher; answers its exit status and what it printed.
    std::pair<int, std::string> startAgain() {
        ChildOptions options;
        options.log = root_ / "second-start.log";
        options.environment = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                               "XDG_DATA_HOME=" + (root_ / "data").string(), "HF_ENDPOINT=" + endpoint_,
                               "QT_QPA_PLATFORM=xcb"};
        ChildProcess second({std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand"}, options);
        const int status = second.wait(30s);
        return {status, readWritten(*options.log)};
    }
    void stopApplication() {
        if (app_) app_->stop();
        app_.reset();
    }
    bool applicationRunning() { return app_ && !app_->exited(); }
    // Waits for the application to end on its own: its exit status (-1
    // when a signal ended it or it did not end in time).
    int waitForExit(std::chrono::milliseconds timeout) {
        const int status = app_->wait(timeout);
        app_.reset();
        return status;
    }
    // Asks the application alone to quit, as a logout does (SIGTERM; the
    // menu's Quit ends the same way), and waits for it to exit: its exit
    // status, and how long the quit took.
    std::pair<int, double> quitApplication() {
        const auto start = Clock::now();
        ::kill(app_->pid(), SIGTERM);
        const int status = app_->wait(30s);
        const double took = millisecondsSince(start);
        app_.reset();
        return {status, took};
    }

private:
    DesktopTestKit& kit_;
    fs::path root_;
    std::unique_ptr<ChildProcess> hub_;
    std::unique_ptr<ChildProcess> app_;
    std::string endpoint_;
};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELMORAND_NEEDS_DESKTOP_KIT();
        kit_ = std::make_unique<DesktopTestKit>();
        session_ = std::make_unique<Session>(*kit_);
    }
    void TearDown() override {
        session_.reset();
        kit_.reset();
    }
    // Plays a recording into the virtual microphone and waits until it has been played.
    void speak(const char* file) {
        kit_->run({"paplay", "--device=" + std::string(DesktopTestKit::sinkName()), audio(file)});
    }
    // Dictates into the editor (starting the application when it is not
    // running), confirms with Return past the tail, and waits for the
    // transcription: the status it ended with.
    std::string dictate(FixtureEditor& editor) {
        session_->startDictation(editor);
        speak("speech-16k-mono.wav");
        std::this_thread::sleep_for(300ms);
        const std::size_t mark = session_->logSize();
        kit_->typeKeys({"Return"});
        return session_->waitForTranscription(mark);
    }

    std::unique_ptr<DesktopTestKit> kit_;
    std::unique_ptr<Session> session_;
};

TEST_F(EndToEndTest, ShortcutSpeechAndReturnPasteTheTextAndRestoreTheClipboardAndOutput) {
    platform::desktop::X11Pasteboard clipboard;
    clipboard.setString("the user's earlier clipboard");
    auto editor = kit_->startEditor("Dictation target");
    const double startToReady = session_->startApplication();
    const long idleKilobytes = memoryKilobytes(session_->pid(), "VmRSS");
    std::size_t mark = session_->startDictation(*editor);
    // About five seconds of speech, then past the 150 ms tail.
    speak("speech-44k1-stereo.wav");
    std::this_thread::sleep_for(300ms);
    mark = session_->logSize();
    const auto confirmed = Clock::now();
    kit_->typeKeys({"Return"});
    ASSERT_TRUE(session_->waitForStatus("Transcribing...", mark, 10s)) << readWritten(session_->log());
    long busyKilobytes = 0;
    const std::string ended = session_->waitForTranscription(
        mark, [&] { busyKilobytes = std::max(busyKilobytes, memoryKilobytes(session_->pid(), "VmRSS")); });
    // The figures first, so a model that hears nothing still reports them.
    const auto transcribing = session_->statusTime("Transcribing...", mark);
    const auto done = session_->statusTime(ended, mark);
    double logged = transcribing && done ? *done - *transcribing : -1;
    if (logged < -43200000.0) logged += 86400000.0;  // past midnight
    std::printf("[ figures  ] start to Ready %.0f ms (model downloaded from the local hub); 4.8 s of speech: "
                "\"Transcribing...\" to \"%s\" %.0f ms in the status log; VmRSS idle %ld kB, while transcribing "
                "%ld kB, VmHWM %ld kB\n",
                startToReady, ended.c_str(), logged, idleKilobytes, busyKilobytes,
                memoryKilobytes(session_->pid(), "VmHWM"));
    ASSERT_EQ(ended, "Ready") << readWritten(session_->log());
    const auto history = session_->savedHistory();
    ASSERT_FALSE(history.empty()) << "the model transcribed nothing: " << readWritten(session_->log());
    EXPECT_TRUE(editor->waitForText(history.front().text + " ")) << editor->text();
    // What was said stays out of the log unless debug logging is asked for.
    const std::string logText = readWritten(session_->log());
    EXPECT_EQ(logText.find("] debug: "), std::string::npos);
    if (history.front().text.size() >= 10 && history.front().text.find(' ') != std::string::npos) {
        EXPECT_EQ(logText.find(history.front().text), std::string::npos) << logText;
    }
    std::printf("[ figures  ] Return to the text in the editor %.0f ms\n", millisecondsSince(confirmed));
    EXPECT_TRUE(waitUntil([&] { return !kit_->outputMuted(); }, 10s)) << "the output stayed muted";
    // The earlier clipboard is back once the paste is done.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& item : clipboard.snapshot()) {
                for (const auto& [type, bytes] : item.representations) {
                    if (std::string(bytes.begin(), bytes.end()) == "the user's earlier clipboard") return true;
                }
            }
            return false;
        },
        10s));
}

TEST_F(EndToEndTest, EscapeCancelsWithoutPasting) {
    auto editor = kit_->startEditor("Dictation target");
    const std::size_t mark = session_->startDictation(*editor);
    kit_->typeKeys({"Escape"});
    ASSERT_TRUE(session_->waitForStatus("Cancelled", mark, 10s)) << readWritten(session_->log());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(editor->text(), "");
    EXPECT_EQ(editor->keyCount("Escape"), 0);  // the hot key took it
    EXPECT_TRUE(session_->history().empty());
    EXPECT_TRUE(waitUntil([&] { return !kit_->outputMuted(); }, 10s)) << "the output stayed muted";
}

TEST_F(EndToEndTest, EightSecondsOfSilenceAfterSpeechConfirmOnTheirOwn) {
    auto editor = kit_->startEditor("Dictation target");
    const std::size_t mark = session_->startDictation(*editor);
    speak("speech-16k-mono.wav");
    const auto speechEnded = Clock::now();
    // No key: the silence after the speech ends the recording.
    ASSERT_TRUE(session_->waitForStatus("Transcribing...", mark, 20s)) << readWritten(session_->log());
    const double waited = millisecondsSince(speechEnded);
    EXPECT_GE(waited, 7000.0) << "confirmed before eight seconds of silence";
    ASSERT_EQ(session_->waitForTranscription(mark), "Ready") << readWritten(session_->log());
    const auto history = session_->savedHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_TRUE(editor->waitForText(history.front().text + " ")) << editor->text();
}

TEST_F(EndToEndTest, AnEditorThatEndedBeforeThePasteGivesTheFailureNotification) {
    velmorand_test::NotificationTestServer notifications;
    auto editor = kit_->startEditor("Dictation target");
    std::size_t mark = session_->startDictation(*editor);
    speak("speech-16k-mono.wav");
    std::this_thread::sleep_for(300ms);
    editor.reset();  // the paste target is gone
    mark = session_->logSize();
    kit_->typeKeys({"Return"});
    ASSERT_EQ(session_->waitForTranscription(mark), "Paste may have failed") << readWritten(session_->log());
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& notification : notifications.received()) {
                if (notification.summary == "Paste may have failed") return true;
            }
            return false;
        },
        10s));
    EXPECT_FALSE(session_->savedHistory().empty());  // the text is kept for the user to copy
}

TEST_F(EndToEndTest, EndingTheApplicationWhileRecordingUnmutesTheOutputFirst) {
    auto editor = kit_->startEditor("Dictation target");
    session_->startDictation(*editor);
    session_->stopApplication();  // SIGTERM, as at a logout
    EXPECT_FALSE(kit_->outputMuted());
}

// Quitting exits at once with status 0, and writes the settings still due
// first: the record of a dictation that ended just before is in the file.
TEST_F(EndToEndTest, QuittingRightAfterADictationKeepsItsRecord) {
    auto editor = kit_->startEditor("Dictation target");
    session_->startApplication();
    std::this_thread::sleep_for(1s);  // settled: nothing runs
    const auto [idleStatus, idleMs] = session_->quitApplication();
    EXPECT_EQ(idleStatus, 0);
    ASSERT_EQ(dictate(*editor), "Ready") << readWritten(session_->log());
    const auto [status, quitMs] = session_->quitApplication();
    std::printf("[ figures  ] SIGTERM to exit: %.0f ms idle, %.0f ms right after a dictation\n", idleMs, quitMs);
    EXPECT_EQ(status, 0) << readWritten(session_->log());
    const auto history = session_->history();
    ASSERT_EQ(history.size(), 1u) << readWritten(session_->log());
    EXPECT_TRUE(editor->waitForText(history.front().text + " ")) << editor->text();
}

// Launched at login before any hub is up: the model downloaded by a first
// run starts from the cache, says so, and dictates.
TEST_F(EndToEndTest, WithTheHubDownAfterAFirstRunTheCachedModelStartsAndDictates) {
    session_->startApplication();
    session_->stopApplication();
    session_->stopHub();
    auto editor = kit_->startEditor("Dictation target");
    ASSERT_TRUE(kit_->activate(editor->window()));
    const double startToReady = session_->startApplication(app::kReadyFromCache);
    std::printf("[ figures  ] start to Ready with the hub down and the model cached %.0f ms\n", startToReady);
    // The model still came from the cache, and the status keeps saying so.
    ASSERT_EQ(dictate(*editor), app::kReadyFromCache) << readWritten(session_->log());
    const auto history = session_->savedHistory();
    ASSERT_FALSE(history.empty()) << readWritten(session_->log());
    EXPECT_TRUE(editor->waitForText(history.front().text + " ")) << editor->text();
}

TEST_F(EndToEndTest, StartingItAgainBringsTheRunningOneForward) {
    session_->startApplication();
    const std::size_t mark = session_->logSize();
    const auto [status, output] = session_->startAgain();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Velmorand is already running: its menu was brought forward."), std::string::npos) << output;
    EXPECT_TRUE(waitUntil(
        [&] {
            return readWritten(session_->log()).find("Started again: bringing the menu forward.", mark) != std::string::npos;
        },
        10s));
}

TEST(Startup, ADisplayThatCannotBeOpenedIsReportedWithExitStatusOne) {
    // The first display number no X server of this machine uses.
    int number = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    const fs::path log = fs::temp_directory_path() / ("velmorand-no-display-" + std::to_string(::getpid()) + ".log");
    ChildOptions options;
    options.log = log;
    options.environment = {"DISPLAY=:" + std::to_string(number), "QT_QPA_PLATFORM=xcb"};
    ChildProcess program({std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand"}, options);
    EXPECT_EQ(program.wait(30s), 1);
    EXPECT_EQ(readWritten(log), "velmorand: cannot open the X display \":" + std::to_string(number) +
                                 "\"; Velmorand needs a running X11 desktop.\n");
    fs::remove(log);
}

// The statuses the log shows after `from`, in order.
std::vector<std::string> statusesAfter(const std::string& log, std::size_t from) {
    std::vector<std::string> statuses;
    for (std::size_t at = log.find("status: ", from); at != std::string::npos; at = log.find("status: ", at + 1)) {
        const std::size_t end = log.find('\n', at);
        statuses.push_back(log.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
    }
    return statuses;
}

// Control+A and Control+C pressed quickly are chords, not a double tap of
// Control; two clean taps start a recording. The monitor sees the keys in
// the order they were typed, so the recording the taps start is the first.
TEST_F(EndToEndTest, ChordsOfTheDoubleTapModifierNeverStartADictation) {
    {
        app::JsonSettingsStore settings(session_->settingsFile());
        settings.setValue(app::kDoubleTapEnabledKey, true);
        settings.setValue(app::kDoubleTapModifierKey, std::string("Control"));
    }
    auto editor = kit_->startEditor("Dictation target");
    ASSERT_TRUE(kit_->activate(editor->window()));
    session_->startApplication();
    ASSERT_TRUE(kit_->activate(editor->window()));
    kit_->resetKeyboard();
    const std::size_t mark = session_->logSize();
    kit_->typeKeys({"ctrl+a", "ctrl+c", "ctrl+a", "ctrl+c", "ctrl+z", "ctrl+a"});
    kit_->typeKeys({"ctrl", "ctrl"});
    ASSERT_TRUE(session_->waitForStatus("Listening...", mark, 10s)) << readWritten(session_->log());
    // Muting follows the start, once Escape is registered.
    ASSERT_TRUE(waitUntil([&] { return kit_->outputMuted(); }, 10s));
    kit_->typeKeys({"Escape"});
    ASSERT_TRUE(session_->waitForStatus("Cancelled", mark, 10s)) << readWritten(session_->log());
    EXPECT_EQ(statusesAfter(readWritten(session_->log()), mark), (std::vector<std::string>{"Listening...", "Cancelled"}));
}

// With "Pause Other Audio" on, the start sound still plays whole: the
// output is muted only after it.
TEST_F(EndToEndTest, TheStartSoundPlaysWholeBeforeTheOutputIsMuted) {
    const fs::path sounds = session_->dataFolder() / "sounds/freedesktop/stereo";
    fs::create_directories(sounds);
    velmorand_test::writeTone(sounds / "message-new-instant.wav", 0.6);
    auto editor = kit_->startEditor("Dictation target");
    session_->startApplication();
    velmorand_test::OutputRecording output(*kit_);
    session_->startDictation(*editor);  // waits until the output is muted
    ASSERT_TRUE(output.recordFor(0.3));
    const double heard = output.loudSeconds();
    std::printf("[ figures  ] the 0.60 s start sound was heard for %.2f s before the muting\n", heard);
    EXPECT_GE(heard, 0.55) << "the muting cut the start sound";
    kit_->typeKeys({"Escape"});
    EXPECT_TRUE(waitUntil([&] { return !kit_->outputMuted(); }, 10s));
}

// A clipboard manager takes the clipboard over after every change, offering
// the same content. The dictated text it took over is still ours: the
// user's earlier clipboard comes back. A client that puts new text on the
// clipboard once the paste is done, before the restore, keeps it.
TEST_F(EndToEndTest, TheClipboardComesBackUnderAClipboardManagerAndNewerContentStays) {
    platform::desktop::X11Pasteboard user;
    auto editor = kit_->startEditor("Dictation target");
    session_->startApplication();
    const auto dictate = [&] {
        const std::size_t recordsBefore = session_->history().size();
        std::size_t mark = session_->startDictation(*editor);
        speak("speech-16k-mono.wav");
        std::this_thread::sleep_for(300ms);
        mark = session_->logSize();
        kit_->typeKeys({"Return"});
        EXPECT_EQ(session_->waitForTranscription(mark), "Ready") << readWritten(session_->log());
        // The history is saved after the paste keys are sent.
        std::vector<app::TranscriptionRecord> records;
        waitUntil([&] { return (records = session_->history()).size() > recordsBefore; }, 10s);
        return records.size() > recordsBefore ? records.front().text + " " : std::string();
    };
    {
        SCOPED_TRACE("a clipboard manager");
        user.setString("the user's earlier clipboard");
        // The manager reacts to every change of owner that is not its own.
        std::mutex mutex;
        std::vector<std::string> tookOver;
        std::jthread manager([&](std::stop_token stop) {
            platform::desktop::X11Pasteboard own;
            std::uint64_t handled = own.changeCount();
            while (!stop.stop_requested()) {
                if (own.changeCount() == handled) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                const auto text = own.plainText().value_or("");
                own.restore(own.snapshot());
                handled = own.changeCount();
                std::lock_guard lock(mutex);
                tookOver.push_back(text);
            }
        });
        const std::string dictated = dictate();
        ASSERT_FALSE(dictated.empty());
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return std::find(tookOver.begin(), tookOver.end(), dictated) != tookOver.end();
            },
            10s))
            << "the manager never took the dictated text over";
        EXPECT_TRUE(waitUntil([&] { return user.plainText() == "the user's earlier clipboard"; }, 10s))
            << user.plainText().value_or("<none>");
    }
    {
        SCOPED_TRACE("new content before the restore");
        user.setString("the user's earlier clipboard");
        ASSERT_FALSE(dictate().empty());
        // "Ready" comes with the paste's check; the restore is due half a second later.
        user.setString("copied meanwhile");
        std::this_thread::sleep_for(1s);  // past the restore
        EXPECT_EQ(user.plainText(), "copied meanwhile");
    }
}

// Quick start/stop cycles, as someone who keeps changing their mind makes
// them: the hot key or a double tap of Control starts a recording, and
// Escape, Return, the hot key or the double tap ends it after a moment;
// the next cycle starts 0.15 s after the last one ended. Each start looks
// up the caret over the accessibility bus while the application's main
// loop runs; the application lives through all of them, each ends the way
// its key asks, and the output is not left muted.
TEST_F(EndToEndTest, QuickStartStopCyclesAllEndAsAskedAndTheApplicationLives) {
    {
        app::JsonSettingsStore settings(session_->settingsFile());
        settings.setValue(app::kDoubleTapEnabledKey, true);
        settings.setValue(app::kDoubleTapModifierKey, std::string("Control"));
    }
    auto editor = kit_->startEditor("Dictation target");
    ASSERT_TRUE(editor->waitForAccessible());
    ASSERT_TRUE(kit_->activate(editor->window()));
    session_->startApplication();
    ASSERT_TRUE(kit_->activate(editor->window()));
    kit_->resetKeyboard();
    struct Cycle {
        std::vector<std::string> start;
        std::vector<std::string> stop;
        std::chrono::milliseconds recording;
    };
    const std::vector<std::string> hotKey{"super+shift+d"}, doubleTap{"ctrl", "ctrl"}, escape{"Escape"},
        enter{"Return"};
    // The double taps first, as when the crash was seen; then every way of
    // ending a recording, each after a short and a longer moment. A double
    // tap that ends a recording is never followed by one that starts the
    // next: four quick taps are two double taps or three, as anyone reads them.
    const std::vector<Cycle> cycles{
        {doubleTap, escape, 50ms},   {doubleTap, hotKey, 300ms},    {doubleTap, enter, 100ms},
        {doubleTap, escape, 600ms},  {hotKey, escape, 50ms},        {hotKey, hotKey, 150ms},
        {hotKey, enter, 50ms},       {hotKey, escape, 400ms},       {hotKey, hotKey, 800ms},
        {hotKey, enter, 1000ms},     {doubleTap, hotKey, 200ms},    {hotKey, doubleTap, 250ms},
        {hotKey, escape, 100ms},     {hotKey, enter, 300ms},        {doubleTap, escape, 1600ms},
        {hotKey, hotKey, 50ms},      {hotKey, escape, 200ms},       {doubleTap, enter, 700ms},
        {hotKey, escape, 50ms},      {hotKey, hotKey, 400ms},       {doubleTap, escape, 150ms},
    };
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const Cycle& cycle = cycles[i];
        const std::size_t mark = session_->logSize();
        kit_->typeKeys(cycle.start);
        ASSERT_TRUE(session_->waitForStatus("Listening...", mark, 10s)) << readWritten(session_->log());
        // The recording keys (Escape, Return) are registered with the muting.
        ASSERT_TRUE(waitUntil([&] { return kit_->outputMuted(); }, 10s)) << readWritten(session_->log());
        std::this_thread::sleep_for(cycle.recording);  // how long this recording is
        const std::size_t stopped = session_->logSize();
        kit_->typeKeys(cycle.stop);
        if (cycle.stop == escape) {
            ASSERT_TRUE(session_->waitForStatus("Cancelled", stopped, 10s)) << readWritten(session_->log());
        } else {
            ASSERT_FALSE(session_->waitForTranscription(stopped).empty()) << readWritten(session_->log());
        }
        ASSERT_TRUE(session_->applicationRunning()) << readWritten(session_->log());
        std::this_thread::sleep_for(150ms);  // the pause before the next cycle
    }
    EXPECT_TRUE(waitUntil([&] { return !kit_->outputMuted(); }, 10s)) << "the output stayed muted";
    EXPECT_TRUE(session_->applicationRunning());
    EXPECT_EQ(editor->keyCount("Escape"), 0) << "an Escape of a recording reached the editor";
}

// Quitting within the half second before the clipboard's restore runs it
// first, and a clipboard manager then takes over what the application
// owns: the user's earlier clipboard outlives the application, and the
// dictated text never reaches the manager.
TEST_F(EndToEndTest, QuittingRightAfterAPasteLeavesTheUsersClipboardWithTheClipboardManager) {
    velmorand_test::ClipboardManagerTestServer manager;
    platform::desktop::X11Pasteboard user;
    auto editor = kit_->startEditor("Dictation target");
    std::string pastes;  // what the editor holds after each paste
    for (const bool duringTheCheck : {false, true}) {
        SCOPED_TRACE(duringTheCheck ? "quit as the text lands" : "quit once the paste is done");
        user.setString("the user's earlier clipboard");
        const std::size_t savesBefore = manager.savedTexts().size();
        std::size_t mark = session_->startDictation(*editor);
        pastes += "hello world ";
        speak("speech-16k-mono.wav");
        std::this_thread::sleep_for(300ms);
        mark = session_->logSize();
        kit_->typeKeys({"Return"});
        if (duringTheCheck) {
            // The quit comes while the paste is still being checked.
            ASSERT_TRUE(editor->waitForText(pastes, kTranscriptionTimeout)) << readWritten(session_->log());
        } else {
            // "Ready" comes with the check; the restore is due half a second later.
            ASSERT_EQ(session_->waitForTranscription(mark), "Ready") << readWritten(session_->log());
        }
        const auto [status, took] = session_->quitApplication();
        EXPECT_EQ(status, 0) << readWritten(session_->log());
        ASSERT_TRUE(manager.waitForSaves(savesBefore + 1, 10s))
            << "no hand-over to the clipboard manager: " << readWritten(session_->log());
        EXPECT_EQ(manager.savedTexts().back(), "the user's earlier clipboard");
        EXPECT_EQ(user.plainText(), "the user's earlier clipboard");
        std::printf("[ figures  ] SIGTERM right after a paste to exit, the clipboard handed over: %.0f ms\n", took);
    }
}

// The X server ends under the running application (a display server that
// crashed, a logout that ends it before its clients) while every helper
// connection is open: the pasteboard's and the hot keys' threads, the
// double tap's input monitor, accessibility and the indicator after a
// dictation. The application quits once, from its main thread: exit status
// 1, one line in the log, no signal, and the record of the dictation that
// ended just before is written.
TEST_F(EndToEndTest, LosingTheXServerQuitsOnceWithStatusOneAndKeepsTheSettings) {
    {
        app::JsonSettingsStore settings(session_->settingsFile());
        settings.setValue(app::kDoubleTapEnabledKey, true);
        settings.setValue(app::kDoubleTapModifierKey, std::string("Control"));
    }
    auto editor = kit_->startEditor("Dictation target");
    ASSERT_EQ(dictate(*editor), "Ready") << readWritten(session_->log());
    const std::size_t mark = session_->logSize();
    kit_->stopXServer();
    const int status = session_->waitForExit(60s);
    const std::string log = readWritten(session_->log());
    const std::string after = log.substr(std::min(mark, log.size()));
    EXPECT_EQ(status, 1) << after;
    std::size_t reports = 0;
    for (std::size_t at = after.find("The X server connection was lost"); at != std::string::npos;
         at = after.find("The X server connection was lost", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 1u) << after;
    EXPECT_EQ(after.find("Timers cannot be stopped from another thread"), std::string::npos) << after;
    EXPECT_EQ(session_->history().size(), 1u) << after;
}

TEST_F(EndToEndTest, ASecondStartReachesReadyFromTheCachedModel) {
    session_->startApplication();
    session_->stopApplication();
    const double startToReady = session_->startApplication();
    std::this_thread::sleep_for(1s);  // settled
    std::printf("[ figures  ] start to Ready with the model cached %.0f ms; VmRSS idle %ld kB\n", startToReady,
                memoryKilobytes(session_->pid(), "VmRSS"));
}

}  // namespace
