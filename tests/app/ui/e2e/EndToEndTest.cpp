// The real application binary on a private desktop: a model served by the
// local hub, a settings file prepared here, the fixture editor as the paste
// target, the shortcut pressed through XTest and speech played into the
// sound server's virtual microphone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/core/AppModel.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/TranscriptionRecord.h"
#include "ChildProcess.h"
#include "DesktopTestKit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmorand_test::ChildOptions;
using velmorand_test::ChildProcess;
using velmorand_test::DesktopTestKit;
using velmorand_test::waitUntil;

constexpr const char* kModel = "openai_whisper-tiny";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Everything one run of the application needs: its folders, the model
// repository and the hub serving it.
class Session {
public:
    explicit Session(DesktopTestKit& kit)
        : kit_(kit), root_(kit.folder() / ("e2e-" + std::to_string(std::random_device()()))) {
        fs::create_directories(root_);
        const fs::path variant = root_ / "repo" / kModel;
        const std::string bin = std::string(VELMORAND_BINARY_DIR) + "/bin/";
        // Slow under the sanitizers: wait longer than the kit's own runs do.
        ChildProcess generator({bin + "make-whisper-model", "--size", "tiny", variant.string()},
                               ChildOptions{{}, false, root_ / "generator.log", {}});
        if (generator.wait(std::chrono::minutes(4)) != 0) throw std::runtime_error("model generation failed");
        for (const char* file : {"tokenizer.json", "tokenizer_config.json", "config.json"}) {
            fs::copy_file(fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers/whisper-multilingual" / file, variant / file);
        }
        ChildOptions options;
        options.captureOutput = true;
        hub_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{bin + "velmorand-local-hub", "--repo",
                                     "dorezirur/zaziziroda-coreml=" + (root_ / "repo").string()},
            options);
        const auto line = hub_->readLine(10s);
        if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("the local hub did not start");
        endpoint_ = "http://127.0.0.1:" + line->substr(5);
        app::JsonSettingsStore settings(settingsFile());
        settings.setValue(app::kModelNameKey, std::string(kModel));
    }
    fs::path settingsFile() const { return root_ / "config/velmorand/settings.json"; }
    fs::path log() const { return root_ / "velmorand.log"; }

    void startApplication() {
        ChildOptions options;
        options.log = log();
        options.environment = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                               "XDG_DATA_HOME=" + (root_ / "data").string(), "HF_ENDPOINT=" + endpoint_,
                               "QT_QPA_PLATFORM=xcb"};
        app_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand"}, options);
    }
    // Waits until the log holds `status: <text>` after position `from`.
    bool waitForStatus(const std::string& text, std::size_t from = 0, std::chrono::milliseconds timeout = 60s) {
        return waitUntil([&] { return readFile(log()).find("status: " + text + "\n", from) != std::string::npos; },
                         timeout);
    }
    std::size_t logSize() const { return readFile(log()).size(); }
    std::vector<app::TranscriptionRecord> history() const {
        app::JsonSettingsStore settings(settingsFile());
        const auto stored = settings.value(app::kHistoryKey);
        if (!stored) return {};
        const auto& bytes = std::get<platform::desktop::SettingsData>(*stored).bytes;
        return app::decodeHistory(std::string(bytes.begin(), bytes.end())).value_or(std::vector<app::TranscriptionRecord>{});
    }
    // Starts the application with the editor in front, waits for "Ready",
    // presses the shortcut and waits for the recording; answers the log
    // position after it started.
    std::size_t startDictation(velmorand_test::FixtureEditor& editor) {
        if (!kit_.activate(editor.window())) throw std::runtime_error("the editor cannot be activated");
        startApplication();
        if (!waitForStatus("Ready", 0, 120s)) throw std::runtime_error("no Ready: " + readFile(log()));
        if (!kit_.activate(editor.window())) throw std::runtime_error("the editor lost the focus");
        const std::size_t mark = logSize();
        kit_.typeKeys({"super+shift+d"});
        if (!waitForStatus("Listening...", mark, 10s)) throw std::runtime_error("no recording: " + readFile(log()));
        return logSize();
    }
    void stopApplication() {
        if (app_) app_->stop();
    }

private:
    DesktopTestKit& kit_;
    fs::path root_;
    std::unique_ptr<ChildProcess> hub_;
    std::unique_ptr<ChildProcess> app_;
    std::string endpoint_;
};

TEST(EndToEndTest, ShortcutSpeechAndReturnPasteTheTextIntoTheFocusedEditor) {
    VELMORAND_NEEDS_DESKTOP_KIT();
    DesktopTestKit kit;
    Session session(kit);
    auto editor = kit.startEditor("Dictation target");
    std::size_t mark = session.startDictation(*editor);
    kit.run({"paplay", "--device=" + std::string(DesktopTestKit::sinkName()),
             std::string(VELMORAND_TEST_DATA_DIR) + "/audio/speech-16k-mono.wav"});
    std::this_thread::sleep_for(300ms);  // past the 150 ms tail
    mark = session.logSize();
    kit.typeKeys({"Return"});
    ASSERT_TRUE(session.waitForStatus("Transcribing...", mark, 10s)) << readFile(session.log());
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string log = readFile(session.log());
            return log.find("status: Ready\n", mark) != std::string::npos ||
                   log.find("status: No speech\n", mark) != std::string::npos;
        },
        300s))  // a sanitizer build decodes slowly
        << readFile(session.log());
    const auto history = session.history();
    if (history.empty()) {
        // The generated model heard nothing: nothing may have been pasted.
        EXPECT_EQ(editor->text(), "");
        GTEST_SKIP() << "the generated model transcribed nothing; the paste path was not exercised";
    }
    EXPECT_TRUE(editor->waitForText(history.front().text + " ")) << editor->text();
    session.stopApplication();
}

TEST(EndToEndTest, EscapeCancelsWithoutPasting) {
    VELMORAND_NEEDS_DESKTOP_KIT();
    DesktopTestKit kit;
    Session session(kit);
    auto editor = kit.startEditor("Dictation target");
    const std::size_t mark = session.startDictation(*editor);
    kit.typeKeys({"Escape"});
    ASSERT_TRUE(session.waitForStatus("Cancelled", mark, 10s)) << readFile(session.log());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(editor->text(), "");
    EXPECT_EQ(editor->keyCount("Escape"), 0);  // the hot key took it
    EXPECT_TRUE(session.history().empty());
    session.stopApplication();
}

}  // namespace
