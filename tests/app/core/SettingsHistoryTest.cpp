#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Fakes.h"
#include "app/core/JsonSettingsStore.h"
#include "platform/base/Logger.h"
#include "platform/base/UserFolders.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

SettingsData dataOf(const std::string& text) { return SettingsData{std::vector<std::uint8_t>(text.begin(), text.end())}; }
std::string textOf(const SettingsValue& v) {
    auto& bytes = std::get<SettingsData>(v).bytes;
    return std::string(bytes.begin(), bytes.end());
}

TEST(Settings, AnEmptyStoreGivesTheDefaults) {
    Harness h;
    auto& m = h.make();
    EXPECT_FALSE(m.clickToConfirmEnabled());
    EXPECT_FALSE(m.showDockIcon());
    EXPECT_TRUE(m.playbackDuckingEnabled());
    EXPECT_TRUE(m.silenceAutoConfirmEnabled());
    EXPECT_FALSE(m.doubleTapEnabled());
    EXPECT_EQ(m.doubleTapModifier(), DoubleTapModifier::fn);
    EXPECT_TRUE(m.transcriptionHistory().empty());
    EXPECT_EQ(h.taskBar.calls, std::vector<bool>{false});
    EXPECT_TRUE(h.settings.writes.empty()) << "reading writes nothing";
    EXPECT_EQ(m.toggleHotkey(), (Hotkey{2, 768}));
}

TEST(Settings, AValueOfTheWrongTypeFallsBackPerKey) {
    Harness h;
    h.settings.values = {
        {kClickToConfirmKey, std::string("yes")},        // Boolean reading of a string
        {kShowDockIconKey, std::int64_t{1}},             // Boolean reading of a number
        {kPlaybackDuckingKey, std::int64_t{0}},          // not a Boolean: true
        {kAutoConfirmOnSilenceKey, std::string("false")},  // not a Boolean: true
        {kDoubleTapEnabledKey, std::string("true")},     // not a Boolean: the older key
        {kOlderDoubleTapKey, false},
        {kDoubleTapModifierKey, std::string("Hyper")},   // no such modifier: Function
    };
    auto before = h.settings.values;
    auto& m = h.ready();
    EXPECT_TRUE(m.clickToConfirmEnabled());
    EXPECT_TRUE(m.showDockIcon());
    EXPECT_TRUE(m.playbackDuckingEnabled());
    EXPECT_TRUE(m.silenceAutoConfirmEnabled());
    EXPECT_FALSE(m.doubleTapEnabled());
    EXPECT_EQ(m.doubleTapModifier(), DoubleTapModifier::fn);
    h.settings.values.erase(kModelNameKey);  // written by the model setup
    EXPECT_EQ(h.settings.values, before) << "stored data is not touched";
}

TEST(Settings, OnlyTheOlderDoubleTapKeyTurnsDoubleTapOnAndTurningItOffWritesTheNewKey) {
    Harness h;
    h.settings.values[kOlderDoubleTapKey] = true;
    h.settings.values[kDoubleTapModifierKey] = std::string("Control");
    auto& m = h.ready();
    EXPECT_TRUE(m.doubleTapEnabled());
    EXPECT_TRUE(h.modifiers.handler) << "the monitor runs";
    m.setDoubleTapEnabled(false);
    EXPECT_FALSE(h.modifiers.handler);
    EXPECT_EQ(h.settings.values[kDoubleTapEnabledKey], SettingsValue{false});
    EXPECT_EQ(h.settings.values[kOlderDoubleTapKey], SettingsValue{true}) << "the older key is only read";

    m.setDoubleTapModifier(DoubleTapModifier::rightCommand);
    EXPECT_EQ(h.settings.values[kDoubleTapModifierKey], SettingsValue{std::string("Right Command")});
    EXPECT_FALSE(h.modifiers.handler) << "changing the modifier while off starts nothing";

    Harness next;
    next.settings.values = h.settings.values;
    EXPECT_FALSE(next.ready().doubleTapEnabled()) << "the new key wins at the next start";
}

TEST(Settings, EverySetterWritesThroughAlsoWhenUnchanged) {
    Harness h;
    auto& m = h.ready();
    m.setShowDockIcon(false);
    m.setShowDockIcon(true);
    EXPECT_EQ(h.settings.writes[kShowDockIconKey], 2);
    EXPECT_EQ(h.taskBar.calls, (std::vector<bool>{false, false, true}));
    m.setSilenceAutoConfirmEnabled(false);
    m.setClickToConfirmEnabled(true);
    EXPECT_EQ(h.settings.values[kAutoConfirmOnSilenceKey], SettingsValue{false});
    EXPECT_EQ(h.settings.values[kClickToConfirmKey], SettingsValue{true});
}

TEST(History, AnAdditionIsTrimmedIdentifiedStampedAndStoredAsData) {
    Harness h;
    h.provider.defaultAnswers = {"  \tDictated text\n"};
    h.wallNow = std::chrono::system_clock::from_time_t(978307200 + 1000);  // 2001-01-01 + 1000 s
    auto& m = h.ready();
    m.toggleRecording();
    h.settle();
    m.toggleRecording();
    h.advance(150ms);  // the tail
    h.advance(50ms);   // the target's activation poll: the keys, then the record
    ASSERT_EQ(m.transcriptionHistory().size(), 1u);
    const auto& r = m.transcriptionHistory()[0];
    EXPECT_EQ(r.text, "Dictated text");
    EXPECT_TRUE(std::regex_match(r.id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    auto json = nlohmann::json::parse(textOf(h.settings.values.at(kHistoryKey)));
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(json[0]["id"], r.id);
    EXPECT_EQ(json[0]["text"], "Dictated text");
    EXPECT_DOUBLE_EQ(json[0]["timestamp"].get<double>(), 1000.0);
}

// The store encodes the history later, on its writer: what it encodes is
// the history as it was when it was saved, whatever the model did since.
TEST(History, TheStoreEncodesTheHistoryAsItWasAtTheSave) {
    Harness h;
    h.provider.defaultAnswers = {"first", "second"};
    auto& m = h.ready();
    const auto dictate = [&] {
        m.toggleRecording();
        h.settle();
        m.toggleRecording();
        h.advance(150ms);  // the tail
        h.advance(50ms);   // the target's activation poll: the keys, then the record
        h.advance(2s);     // the clipboard's restore, before the next paste
    };
    dictate();
    ASSERT_EQ(m.transcriptionHistory().size(), 1u);
    const auto firstSave = h.settings.makers.at(kHistoryKey);
    dictate();
    ASSERT_EQ(m.transcriptionHistory().size(), 2u);
    m.setTranscriptionHistory({});  // the history window's "Clear", not saved yet
    const auto first = decodeHistory(textOf(firstSave()));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ(first->front().text, "first");
    const auto latest = decodeHistory(textOf(h.settings.makers.at(kHistoryKey)()));
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->size(), 2u);
    EXPECT_EQ(latest->front().text, "second");
}

TEST(History, PruningOnAdditionDropsThirtyOneDaysAndKeepsTwentyNine) {
    Harness h;
    auto now = std::chrono::system_clock::now();
    h.wallNow = now;
    std::vector<TranscriptionRecord> old = {
        {"00000000-0000-4000-8000-000000000029", "29 days", now - 29 * 24h},
        {"00000000-0000-4000-8000-000000000031", "31 days", now - 31 * 24h},
    };
    h.settings.values[kHistoryKey] = dataOf(encodeHistory(old));
    h.provider.defaultAnswers = {"new"};
    auto& m = h.ready();
    EXPECT_EQ(m.transcriptionHistory().size(), 2u) << "nothing is pruned at load";
    m.toggleRecording();
    h.settle();
    m.toggleRecording();
    h.advance(150ms);  // the tail
    h.advance(50ms);   // the target's activation poll: the keys, then the record
    ASSERT_EQ(m.transcriptionHistory().size(), 2u);
    EXPECT_EQ(m.transcriptionHistory()[0].text, "new");
    EXPECT_EQ(m.transcriptionHistory()[1].text, "29 days");
}

TEST(History, UndecodableHistoryIsKeptAsideBeforeANewOneStarts) {
    Harness h;
    h.settings.values[kHistoryKey] = dataOf("[{\"id\": 7}] not json");
    auto& m = h.ready();
    EXPECT_TRUE(m.transcriptionHistory().empty());
    EXPECT_EQ(textOf(h.settings.values[kHistoryKey]), "[{\"id\": 7}] not json") << "left alone until a save";
    bool found = false;
    for (auto& entry : std::filesystem::directory_iterator(h.modelStorage.parent_path())) {
        if (entry.path().filename().string().rfind("history-backup-", 0) != 0) continue;
        std::ifstream in(entry.path());
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), "[{\"id\": 7}] not json");
        found = true;
    }
    EXPECT_TRUE(found);
}

// Whatever shape the stored history has, when it cannot be read as one it is
// copied aside before the first new entry replaces it.
TEST(History, EveryUnreadableStoredFormIsBackedUpBeforeItIsReplaced) {
    const std::string record = R"([{"id":"0A1B2C3D-0000-4000-8000-000000000001","text":"kept","timestamp":1.5}])";
    const std::vector<std::uint8_t> recordBytes(record.begin(), record.end());
    const std::string entries[] = {
        R"({"$data": "!!!!"})",                                           // bad base64
        record,                                                           // a plain JSON array
        R"({"$data": 5})",                                                // $data not a string
        R"({"$data": ")" + encodeBase64(recordBytes) + R"(", "x": 1})",  // an extra key
        "true",                                                           // not data at all
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry);
        std::unique_ptr<JsonSettingsStore> store;  // outlives the model
        Harness h;
        const auto file = h.root / "settings.json";
        std::filesystem::create_directories(h.root);
        std::ofstream(file) << R"({"VelmorandTranscriptionHistory": )" << entry << "}";
        store = std::make_unique<JsonSettingsStore>(file);
        h.settingsOverride = store.get();
        auto& m = h.ready();
        EXPECT_TRUE(m.transcriptionHistory().empty());
        m.toggleRecording();
        h.settle();
        m.toggleRecording();
        h.advance(150ms);  // the tail
        h.advance(50ms);   // the target's activation poll: the keys, then the record
        ASSERT_EQ(m.transcriptionHistory().size(), 1u);
        std::vector<std::filesystem::path> backups;
        for (auto& e : std::filesystem::directory_iterator(h.modelStorage.parent_path()))
            if (e.path().filename().string().rfind("history-backup-", 0) == 0) backups.push_back(e.path());
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(readWhole(backups[0])), nlohmann::json::parse(entry));
    }
}

TEST(History, TenMegabytesOfRecordsLoad) {
    Harness h;
    std::vector<TranscriptionRecord> many;
    auto now = std::chrono::system_clock::now();
    std::string text(100, 'w');
    for (int i = 0; i < 70000; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        many.push_back({id, text, now - std::chrono::seconds(i)});
    }
    std::string json = encodeHistory(many);
    ASSERT_GT(json.size(), 10u * 1000 * 1000);
    h.settings.values[kHistoryKey] = dataOf(json);
    auto& m = h.ready();
    ASSERT_EQ(m.transcriptionHistory().size(), many.size());
    EXPECT_EQ(m.transcriptionHistory().back().id, many.back().id);
}

TEST(HistoryCoding, RejectsMalformedRecordsAndIgnoresUnknownKeys) {
    EXPECT_TRUE(decodeHistory(R"([{"id":"0a1b2c3d-0000-4000-8000-000000000001","text":"t","timestamp":1.5,"x":1}])"));
    const char* bad[] = {
        R"({"id":"x"})",
        R"([{"text":"t","timestamp":1}])",
        R"([{"id":"not-a-uuid","text":"t","timestamp":1}])",
        R"([{"id":"0a1b2c3d-0000-4000-8000-000000000001","text":5,"timestamp":1}])",
        R"([{"id":"0a1b2c3d-0000-4000-8000-000000000001","text":"t","timestamp":"1"}])",
        // Beyond what the clock can hold (about the years 1677 to 2262).
        R"([{"id":"0a1b2c3d-0000-4000-8000-000000000001","text":"t","timestamp":10000000001.5}])",
        R"([{"id":"0a1b2c3d-0000-4000-8000-000000000001","text":"t","timestamp":-1e300}])",
    };
    for (auto* text : bad) EXPECT_FALSE(decodeHistory(text)) << text;
}

class JsonStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("velmorand-settings-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        file = dir / "velmorand" / "settings.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir, file;
};

TEST_F(JsonStore, KeepsEveryTypeAcrossARestart) {
    {
        JsonSettingsStore store(file);
        store.setValue("b", true);
        store.setValue("i", std::int64_t{-7});
        store.setValue("d", 0.25);
        store.setValue("s", std::string("text"));
        store.setValue("data", SettingsData{{0, 255, 'x'}});
        store.setValue("looks like data", std::string("AP94"));
    }
    JsonSettingsStore store(file);
    EXPECT_EQ(store.value("b"), SettingsValue{true});
    EXPECT_EQ(store.value("i"), SettingsValue{std::int64_t{-7}});
    EXPECT_EQ(store.value("d"), SettingsValue{0.25});
    EXPECT_EQ(store.value("s"), SettingsValue{std::string("text")});
    EXPECT_EQ(store.value("data"), SettingsValue{(SettingsData{{0, 255, 'x'}})});
    EXPECT_EQ(store.value("looks like data"), SettingsValue{std::string("AP94")});
    EXPECT_FALSE(store.value("absent"));
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// Every file the store cannot take is set aside (the name itself, never what
// a link points to) and the store starts empty at once: without blocking on
// a FIFO, reading a device or a huge file whole, or recursing through a deep
// nesting when it copies or writes. A change afterwards writes a fresh file.
TEST_F(JsonStore, FilesItCannotTakeAreSetAsideAndDefaultsApply) {
    auto nested = [](int depth) {
        return "{\"unknown\": " + std::string(std::size_t(depth - 1), '[') + std::string(std::size_t(depth - 1), ']') + "}";
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"not JSON", [](const auto& f) { std::ofstream(f) << "this is {not json"; }},
        {"a JSON array", [](const auto& f) { std::ofstream(f) << "[1, 2]"; }},
        {"nested 100,000 deep", [&](const auto& f) { std::ofstream(f) << nested(100000); }},
        {"nested 20,000 deep", [&](const auto& f) { std::ofstream(f) << nested(20000); }},
        {"one level past the bound", [&](const auto& f) { std::ofstream(f) << nested(JsonSettingsStore::kMaxDepth + 1); }},
        {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); }},
        {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }},
        {"a JSON object one byte past the size bound",
         [](const auto& f) {
             const std::string head = "{\"unknown\": \"", tail = "\"}";
             std::ofstream(f) << head << std::string(JsonSettingsStore::kMaxFileBytes + 1 - head.size() - tail.size(), 'x')
                              << tail;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file.parent_path());
        std::filesystem::create_directories(file.parent_path());
        c.make(file);
        const auto kindBefore = std::filesystem::symlink_status(file).type();
        {
            JsonSettingsStore store(file);
            EXPECT_FALSE(store.value("unknown"));
            store.setValue(kModelNameKey, std::string("openai_whisper-base"));
            EXPECT_TRUE(store.persists());
        }
        int asideCount = 0;
        for (auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) != 0) continue;
            EXPECT_EQ(entry.symlink_status().type(), kindBefore) << "the entry itself was moved";
            ++asideCount;
        }
        EXPECT_EQ(asideCount, 1);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), std::filesystem::file_type::regular);
        EXPECT_LT(std::filesystem::file_size(file), 100u);
        EXPECT_EQ(JsonSettingsStore(file).value(kModelNameKey), SettingsValue{std::string("openai_whisper-base")});
    }
}

// At the bounds a file is taken, and writing it back costs no more than the
// file itself: values are written compact, so a deep value is not indented
// line by line.
TEST_F(JsonStore, AFileAtTheBoundsIsKeptAndRewrittenAtItsOwnSize) {
    std::filesystem::create_directories(file.parent_path());
    // The top-level object and the list take two levels.
    const auto inner = std::size_t(JsonSettingsStore::kMaxDepth - 2);
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += (i ? "," : "") + std::string(inner, '[') + "0" + std::string(inner, ']');
    std::ofstream(file) << "{\"deep\": [" << deep << "]}";
    const auto before = std::filesystem::file_size(file);
    JsonSettingsStore store(file);
    store.setValue("b", true);
    store.flush();
    EXPECT_LT(std::filesystem::file_size(file), before + 64);
    auto json = nlohmann::json::parse(readWhole(file));
    EXPECT_EQ(json["deep"].size(), 2000u);
    EXPECT_EQ(json["b"], true);
}

// Only a missing file means "no settings yet". One that exists and cannot be
// read is left exactly as it is; changes stay in memory, and it says so.
TEST_F(JsonStore, AFileThatCannotBeReadIsLeftAloneAndChangesStayInMemory) {
    std::filesystem::create_directories(file.parent_path());
    const std::string userSettings = R"({"VelmorandClickToConfirm": true, "VelmorandModelName": "mine"})";
    std::ofstream(file) << userSettings;
    ::chmod(file.c_str(), 0);
    ::chmod(file.parent_path().c_str(), 0777);  // a writer could replace it
    EXPECT_EXIT(
        {
            // Root reads anything: run as nobody.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            std::vector<std::string> errors;
            platform::setLogCallback([&](const platform::LogRecord& r) {
                if (r.type == platform::LogType::error) errors.emplace_back(r.message);
            });
            JsonSettingsStore store(file);
            store.setValue(kModelNameKey, std::string("openai_whisper-base"));
            bool kept = store.value(kModelNameKey) == SettingsValue{std::string("openai_whisper-base")};
            platform::setLogCallback(nullptr);
            bool logged = !errors.empty() && errors[0].find("cannot be read") != std::string::npos;
            std::_Exit(kept && logged && !store.persists() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(readWhole(file), userSettings);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    // A link that loops cannot be read either, whoever reads it.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(file.filename(), file);
    JsonSettingsStore looped(file);
    looped.setValue("b", true);
    EXPECT_FALSE(looped.persists());
    EXPECT_EQ(std::filesystem::read_symlink(file), file.filename());
}

// The temporary file is created afresh: a link planted at its name is
// never written through.
TEST_F(JsonStore, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
    std::filesystem::create_directories(file.parent_path());
    const auto victim = dir / "victim";
    std::ofstream(victim) << "precious";
    auto temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_symlink(victim, temporary);
    JsonSettingsStore store(file);
    store.setValue("b", true);
    store.flush();
    EXPECT_EQ(readWhole(victim), "precious");
    EXPECT_EQ(JsonSettingsStore(file).value("b"), SettingsValue{true});
    EXPECT_TRUE(std::filesystem::is_symlink(temporary)) << "the planted link is left where it was";
}

// How often the file at `file` was replaced (renamed into place) since the
// watch began, read once the writes are over.
class ReplacementWatch {
public:
    explicit ReplacementWatch(const std::filesystem::path& file)
        : name_(file.filename()), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        std::filesystem::create_directories(file.parent_path());
        // The creations of temporary files between two renames keep the
        // queue from folding consecutive renames into one event.
        ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CREATE);
    }
    ~ReplacementWatch() { ::close(fd_); }
    int count() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_;
    int count_ = 0;
};

// Changes are held at once and written on the store's own thread, never
// the caller's: a write that fails (a folder has taken the file's place) is
// logged from that thread. What is due is written when the store ends.
TEST_F(JsonStore, TheFileIsWrittenOnTheStoresOwnThread) {
    std::mutex mutex;
    std::vector<std::thread::id> failedWriters;
    platform::setLogCallback([&](const platform::LogRecord& r) {
        if (r.message.find("Cannot save settings") == std::string::npos) return;
        std::lock_guard lock(mutex);
        failedWriters.push_back(std::this_thread::get_id());
    });
    {
        JsonSettingsStore store(file);
        std::filesystem::create_directories(file);
        store.setValue("b", true);
        EXPECT_EQ(store.value("b"), SettingsValue{true});
    }
    platform::setLogCallback(nullptr);
    std::filesystem::remove(file);
    ASSERT_EQ(failedWriters.size(), 1u);
    EXPECT_NE(failedWriters[0], std::this_thread::get_id());

    // The end of the store, or a flush, writes what is due at once.
    {
        JsonSettingsStore store(file);
        store.setValue("s", std::string("at the end"));
    }
    EXPECT_EQ(JsonSettingsStore(file).value("s"), SettingsValue{std::string("at the end")});
    JsonSettingsStore store(file);
    store.setValue("s", std::string("flushed"));
    store.flush();
    EXPECT_EQ(JsonSettingsStore(file).value("s"), SettingsValue{std::string("flushed")});
}

// A burst of changes is one write (not one per change) of the latest state,
// data made on demand included.
TEST_F(JsonStore, ABurstOfChangesIsOneWriteOfTheLatestState) {
    ReplacementWatch watch(file);
    constexpr int kChanges = 200;
    {
        JsonSettingsStore store(file);
        for (int i = 1; i <= kChanges; ++i) {
            store.setValue("count", std::int64_t{i});
            store.setData("made", [i] { return dataOf("made " + std::to_string(i)); });
            store.removeValue("gone");
            store.setValue("gone", true);
            store.removeValue("gone");
        }
        EXPECT_EQ(store.value("made"), SettingsValue{dataOf("made 200")});
        EXPECT_EQ(store.storedText("made"), R"({"$data":")" + encodeBase64(std::get<SettingsData>(*store.value("made")).bytes) + "\"}");
    }
    // A pause of a whole write delay between two changes of the loop is
    // what it would take to split the burst: a few splits under load, never
    // one per change.
    EXPECT_GE(watch.count(), 1);
    EXPECT_LT(watch.count(), kChanges / 4);
    JsonSettingsStore store(file);
    EXPECT_EQ(store.value("count"), SettingsValue{std::int64_t{kChanges}});
    EXPECT_EQ(store.value("made"), SettingsValue{dataOf("made 200")});
    EXPECT_FALSE(store.value("gone"));
}

// A settings file kept elsewhere (a folder of dotfiles) through a symbolic
// link stays a link: the link's target is replaced, in its own folder.
TEST_F(JsonStore, ALinkedSettingsFileStaysALinkAndItsTargetIsReplaced) {
    const auto dotfiles = dir / "dotfiles";
    struct Case {
        const char* name;
        std::filesystem::path link;    // what the settings name links to
        std::filesystem::path target;  // the file that holds the settings
        std::filesystem::path hop;     // a link between the two, or empty
    };
    const Case cases[] = {
        {"an absolute link", dotfiles / "settings.json", dotfiles / "settings.json", {}},
        {"a relative link", "../dotfiles/settings.json", dotfiles / "settings.json", {}},
        {"a link to a link", dotfiles / "current", dotfiles / "velmorand.json", dotfiles / "current"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::create_directories(dotfiles);
        std::ofstream(c.target) << R"({"VelmorandModelName": "mine"})";
        if (!c.hop.empty()) std::filesystem::create_symlink(c.target.filename(), c.hop);
        std::filesystem::create_symlink(c.link, file);
        {
            JsonSettingsStore store(file);
            EXPECT_EQ(store.value(kModelNameKey), SettingsValue{std::string("mine")});
            store.setValue("b", true);
        }
        EXPECT_TRUE(std::filesystem::is_symlink(file));
        EXPECT_EQ(std::filesystem::read_symlink(file), c.link);
        if (!c.hop.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(c.hop));
        }
        auto json = nlohmann::json::parse(readWhole(c.target));
        EXPECT_EQ(json[kModelNameKey], "mine");
        EXPECT_EQ(json["b"], true);
        // Nothing left beside the link or the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dotfiles), {}), c.hop.empty() ? 1 : 2);
    }
    // A link to a file still to be made: the first change makes it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(dotfiles / "new.json", file);
    JsonSettingsStore(file).setValue("b", true);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(JsonSettingsStore(dotfiles / "new.json").value("b"), SettingsValue{true});
}

// Text that is not UTF-8 (a key, a value, a record of the history) reaches
// the file with replacement characters, and every other change with it.
TEST_F(JsonStore, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    {
        JsonSettingsStore store(file);
        store.setValue("kept", true);
        store.setValue("text", std::string("caf\xe9"));
        store.setValue("key \xff", true);
        store.setData(kHistoryKey, [] {
            return dataOf(encodeHistory({{"0A1B2C3D-0000-4000-8000-000000000001", "half \xe2\x82", {}}}));
        });
    }
    JsonSettingsStore store(file);
    EXPECT_EQ(store.value("kept"), SettingsValue{true});
    EXPECT_EQ(store.value("text"), SettingsValue{std::string("caf\uFFFD")});
    EXPECT_EQ(store.value("key \uFFFD"), SettingsValue{true});
    const auto history = decodeHistory(textOf(*store.value(kHistoryKey)));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->at(0).text, "half \uFFFD");
}

TEST_F(JsonStore, EntriesOfUnknownShapeSurviveAWrite) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"list": [1, 2], "obj": {"k": "v"}, "bad data": {"$data": "!!"}})";
    {
        JsonSettingsStore store(file);
        EXPECT_FALSE(store.value("list"));
        EXPECT_FALSE(store.value("bad data"));
        store.setValue("new", true);
    }
    std::ifstream in(file);
    auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["list"], nlohmann::json::parse("[1, 2]"));
    EXPECT_EQ(json["obj"]["k"], "v");
    EXPECT_EQ(json["bad data"]["$data"], "!!");
    EXPECT_EQ(json["new"], true);
}

// {"k0":0,"k1":1,...}: the form a value's own JSON text takes.
std::string manyKeys(int count, const std::string& prefix = "k") {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        text.append(i ? ",\"" : "\"").append(prefix).append(number).append("\":").append(number);
    }
    return text + "}";
}

// The keys of the store's file in their order: one entry per line.
std::vector<std::string> fileKeys(const std::filesystem::path& file) {
    std::vector<std::string> keys;
    std::istringstream lines(readWhole(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  \"", 0) == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    }
    return keys;
}

// Many keys, at the top and in one entry's object, load in the file's order
// and are written back in it; a repeated key keeps its first place with the
// later value, as a parse into an ordered value keeps it.
TEST_F(JsonStore, ManyKeysKeepTheirOrderAndARepeatedKeyItsFirstPlace) {
    constexpr int kKeys = 200000;
    std::filesystem::create_directories(file.parent_path());
    const std::string nested = manyKeys(kKeys, "n");
    {
        std::string top = manyKeys(kKeys);
        top.back() = ',';
        std::ofstream(file) << top << "\"k7\":\"again\",\"nested\":" << nested << ",\"twice\":{\"a\":1,\"b\":2,\"a\":3}}";
    }
    {
        JsonSettingsStore store(file);
        EXPECT_EQ(store.value("k0"), SettingsValue{std::int64_t{0}});
        EXPECT_EQ(store.value("k7"), SettingsValue{std::string("again")});
        EXPECT_EQ(store.value("k199999"), SettingsValue{std::int64_t{199999}});
        EXPECT_EQ(store.storedText("nested"), nested);
        EXPECT_EQ(store.storedText("twice"), R"({"a":3,"b":2})");
        store.setValue("added", true);
        store.removeValue("k1");
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kKeys; ++i)
        if (i != 1) expected.push_back(std::string("k").append(std::to_string(i)));
    for (const char* key : {"nested", "twice", "added"}) expected.emplace_back(key);
    EXPECT_EQ(fileKeys(file), expected);
    JsonSettingsStore again(file);
    EXPECT_EQ(again.storedText("nested"), nested);
    EXPECT_EQ(again.value("k7"), SettingsValue{std::string("again")});
}

// {"VelmorandModelName":"mine","unknown":"xx…x"} of `bytes`, in the store's
// form (one entry a line) or compact.
std::string settingsFileOf(std::size_t bytes, bool storeForm) {
    const std::string head = storeForm ? "{\n  \"VelmorandModelName\": \"mine\",\n  \"unknown\": \""
                                       : "{\"VelmorandModelName\":\"mine\",\"unknown\":\"";
    const std::string tail = storeForm ? "\"\n}\n" : "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// A file is measured as the store writes it, at load and at save, so what
// loaded can be saved. A compact file that fills the size a settings file
// may hold still takes the next history entries, and says that the
// settings are nearly full; what it saved loads again.
TEST_F(JsonStore, AFileOfTheFullSizeTakesTheNextHistoryEntries) {
    const std::string entry = R"([{"id":"0A1B2C3D-0000-4000-8000-000000000001","text":"one more","timestamp":1.5}])";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << settingsFileOf(JsonSettingsStore::kFullFileBytes, false);
    {
        JsonSettingsStore store(file);
        EXPECT_EQ(store.value(kModelNameKey), SettingsValue{std::string("mine")});
        store.setData(kHistoryKey, [&] { return dataOf(entry); });
        store.flush();
        ASSERT_TRUE(store.saveProblem());
        EXPECT_NE(store.saveProblem()->find("nearly full"), std::string::npos) << *store.saveProblem();
    }
    JsonSettingsStore again(file);
    EXPECT_EQ(again.value(kHistoryKey), SettingsValue{dataOf(entry)});
    EXPECT_EQ(again.value(kModelNameKey), SettingsValue{std::string("mine")});
}

// At the last byte of the bound a change that does not grow the file is
// saved; one that grows it is refused and says so, the file keeping its
// last state and memory the change. A compact file that would be larger
// than the bound written out is set aside at load, as a larger file is.
TEST_F(JsonStore, AtTheBoundOnlyChangesThatDoNotGrowTheFileAreSaved) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << settingsFileOf(JsonSettingsStore::kMaxFileBytes, true);
    {
        JsonSettingsStore store(file);
        store.setValue(kModelNameKey, std::string("four"));  // as long as "mine"
        store.flush();
        EXPECT_EQ(std::filesystem::file_size(file), JsonSettingsStore::kMaxFileBytes);

        store.setValue(kModelNameKey, std::string("fives"));
        store.flush();
        ASSERT_TRUE(store.saveProblem());
        EXPECT_NE(store.saveProblem()->find("not saved"), std::string::npos) << *store.saveProblem();
        EXPECT_EQ(store.value(kModelNameKey), SettingsValue{std::string("fives")}) << "memory keeps the change";
        const std::string kept = readWhole(file);
        EXPECT_EQ(kept.size(), JsonSettingsStore::kMaxFileBytes);
        EXPECT_EQ(kept.find("\"fives\""), std::string::npos) << "the file keeps the last save";
        EXPECT_NE(kept.find("\"VelmorandModelName\": \"four\""), std::string::npos);
    }

    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << settingsFileOf(JsonSettingsStore::kMaxFileBytes, false);
    JsonSettingsStore store(file);
    EXPECT_FALSE(store.value(kModelNameKey));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1) << "set aside";
}

// A save that fails reaches the model, on its main queue, and a later save
// that succeeds takes the problem away again.
TEST(SettingsProblem, AFailedSaveReachesTheModelAndASuccessfulOneClearsIt) {
    std::unique_ptr<JsonSettingsStore> held;  // outlives the model
    int published = 0;  // so does the observer's counter: the model's shutdown still publishes
    Harness h;
    std::filesystem::create_directories(h.root);
    const auto file = h.root / "settings.json";
    held = std::make_unique<JsonSettingsStore>(file);
    JsonSettingsStore& store = *held;
    h.settingsOverride = &store;
    auto& m = h.ready();
    m.addObserver([&](AppModelProperty p) { published += p == AppModelProperty::settingsProblem; });
    store.flush();  // the model name of the setup
    EXPECT_FALSE(m.settingsProblem());

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // no file can replace a folder
    m.setClickToConfirmEnabled(true);
    store.flush();
    for (int i = 0; i < 100 && !m.settingsProblem(); ++i) h.queue.waitAndRun(std::chrono::milliseconds(100));
    ASSERT_TRUE(m.settingsProblem());
    EXPECT_NE(m.settingsProblem()->find("not saved"), std::string::npos) << *m.settingsProblem();
    EXPECT_EQ(published, 1);

    std::filesystem::remove(file);
    m.setClickToConfirmEnabled(false);
    store.flush();
    for (int i = 0; i < 100 && m.settingsProblem(); ++i) h.queue.waitAndRun(std::chrono::milliseconds(100));
    EXPECT_FALSE(m.settingsProblem());
    EXPECT_EQ(JsonSettingsStore(file).value(kClickToConfirmKey), SettingsValue{false});
}

// A copy of the settings that a write killed half-way left beside the file
// (named as the store names them, by a process that no longer runs) is
// removed when the store loads; the platform's tests go through what is
// kept.
TEST_F(JsonStore, ALeftoverOfACrashedWriteIsRemovedAtLoad) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({"b": true})";
    const pid_t gone = ::fork();
    if (gone == 0) std::_Exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    auto leftover = file;
    leftover += ".tmp-" + std::to_string(gone);
    std::ofstream(leftover) << R"({"b": tr)";
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(leftover, old);

    JsonSettingsStore store(file);
    EXPECT_EQ(store.value("b"), SettingsValue{true});
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

// Without HOME the folders come from the password database, and a settings
// file planted in the shared temporary folder is never read; without any
// home folder the settings stay in memory, and the store says so.
TEST_F(JsonStore, WithoutHomeTheUserDatabaseGivesTheFoldersAndNoSharedFolderIsUsed) {
    const auto shared = dir / "shared";
    std::filesystem::create_directories(shared / "velmorand");
    std::ofstream(shared / "velmorand" / "settings.json") << R"({"VelmorandModelName": "planted"})";
    const auto home = platform::passwordDatabaseHome();
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", shared.c_str(), 1);
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
            const bool settingsAtHome =
                home ? JsonSettingsStore::defaultPath() == std::filesystem::path(*home) / ".config/velmorand/settings.json"
                     : JsonSettingsStore::defaultPath().empty();
            Harness h;
            h.modelStorage.clear();
            const bool modelsAtHome =
                home ? h.make().modelStorageURL() == std::filesystem::path(*home) / ".local/share/velmorand/Models"
                     : h.make().modelStorageURL().empty();
            std::_Exit(settingsAtHome && modelsAtHome ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    platform::setLogCallback([](const platform::LogRecord&) {});
    JsonSettingsStore store(JsonSettingsStore::defaultPath(platform::UserFolders{}));
    platform::setLogCallback(nullptr);
    EXPECT_TRUE(store.path().empty());
    EXPECT_FALSE(store.persists());
    ASSERT_TRUE(store.saveProblem());
    EXPECT_NE(store.saveProblem()->find("HOME"), std::string::npos) << *store.saveProblem();
    store.setValue(kModelNameKey, std::string("mine"));
    EXPECT_EQ(store.value(kModelNameKey), SettingsValue{std::string("mine")});
    store.flush();
    EXPECT_EQ(readWhole(shared / "velmorand" / "settings.json"), R"({"VelmorandModelName": "planted"})");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared / "velmorand"), {}), 1);

    // The model shows it from the start.
    Harness h;
    h.settingsOverride = &store;
    EXPECT_EQ(h.ready().settingsProblem(), store.saveProblem());
}

// With no home folder at all (no HOME, and a user the password database
// does not know) the model setup downloads nothing, into no shared folder,
// and says what to set.
TEST(ModelStorage, WithNoHomeFolderAtAllNothingIsDownloadedAndTheSetupSaysSo) {
    if (::geteuid() != 0) GTEST_SKIP() << "a user the database does not know needs root to become";
    EXPECT_EXIT(
        {
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) ::unsetenv(name);
            uid_t unknown = 54321;
            while (::getpwuid(unknown) != nullptr) ++unknown;
            if (::setuid(unknown) != 0) std::_Exit(3);
            Harness alone;
            alone.modelStorage.clear();
            auto& model = alone.ready();
            const bool told = model.status().starts_with("Error: There is no folder to keep speech models in") &&
                              model.status().find("HOME") != std::string::npos;
            std::_Exit(told && alone.provider.downloads.empty() && model.modelStorageURL().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Base64, RoundTripsEveryLengthAndRejectsGarbage) {
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 97 + 3));
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(decodeBase64(encodeBase64(bytes), back));
        EXPECT_EQ(back, bytes);
    }
    std::vector<std::uint8_t> out;
    EXPECT_EQ(encodeBase64({'M', 'a', 'n'}), "TWFu");
    for (auto* bad : {"TWF", "TW=u", "T!Fu", "====", "TQ==TWFu"}) EXPECT_FALSE(decodeBase64(bad, out)) << bad;
}

}  // namespace
}  // namespace app::testing
