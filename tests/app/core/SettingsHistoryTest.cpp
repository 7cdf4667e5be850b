#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Fakes.h"
#include "app/core/JsonSettingsStore.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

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
    h.advance(150ms);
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
    h.advance(150ms);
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

TEST_F(JsonStore, AFileThatIsNotJsonIsSetAsideAndDefaultsApply) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "this is {not json";
    JsonSettingsStore store(file);
    EXPECT_FALSE(store.value("anything"));
    int asideCount = 0;
    for (auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind("settings.json.unreadable-", 0) != 0) continue;
        std::ifstream in(entry.path());
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), "this is {not json");
        ++asideCount;
    }
    EXPECT_EQ(asideCount, 1);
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
