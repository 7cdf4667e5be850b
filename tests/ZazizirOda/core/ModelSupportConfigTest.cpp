#include "ZazizirOda/core/ModelSupportConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"

namespace zaziziroda {
namespace {

const ModelSupportConfig& builtIn() {
    return Constants::fallbackModelSupportConfig();
}

std::set<std::string> asSet(const std::vector<std::string>& list) {
    return {list.begin(), list.end()};
}

TEST(ModelSupportConfigTest, BuiltInTableRows) {
    const auto& rows = builtIn().deviceSupports;
    ASSERT_EQ(rows.size(), 6u);
    const char* chips[] = {"A12, A13, S9, S10", "A16, A17 Pro, A18", "M1", "M2, M3, M4", "A14", "A15"};
    const char* defaults[] = {"openai_whisper-tiny",
                              "openai_whisper-base",
                              "openai_whisper-large-v3-v20240930_626MB",
                              "openai_whisper-large-v3-v20240930",
                              "openai_whisper-base",
                              "openai_whisper-base"};
    const std::size_t supportedCounts[] = {4, 14, 13, 22, 6, 14};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].chips, chips[i]);
        EXPECT_EQ(rows[i].models.defaultModel, defaults[i]);
        EXPECT_EQ(rows[i].models.supported.size(), supportedCounts[i]);
        EXPECT_EQ(rows[i].models.disabled.size(), 22 - supportedCounts[i]);
        // disabled = known - supported
        std::set<std::string> expected = asSet(builtIn().knownModels);
        for (const auto& id : rows[i].models.supported) expected.erase(id);
        EXPECT_EQ(asSet(rows[i].models.disabled), expected);
    }
    EXPECT_EQ(rows[2].identifiers.size(), 20u);
    EXPECT_EQ(rows[2].models.supported[6], "openai_whisper-large-v2");
    EXPECT_EQ(rows[3].models.supported.back(), "openai_whisper-large-v3-v20240930_turbo_632MB");
    EXPECT_EQ(builtIn().repoName(), "zaziziroda-coreml-fallback");
    EXPECT_EQ(builtIn().repoVersion(), "0.4");
}

TEST(ModelSupportConfigTest, KnownModelsAndDefaultSupport) {
    const auto& known = Constants::knownModels();
    ASSERT_EQ(known.size(), 22u);
    EXPECT_EQ(known[0], "openai_whisper-base");
    EXPECT_EQ(known[1], "openai_whisper-base.en");
    EXPECT_EQ(known[2], "openai_whisper-tiny");
    EXPECT_EQ(known[14], "openai_whisper-large-v2");
    EXPECT_EQ(known[21], "openai_whisper-large-v3-v20240930_turbo");
    const DeviceSupport& fallback = builtIn().defaultSupport;
    EXPECT_FALSE(fallback.chips);
    EXPECT_TRUE(fallback.identifiers.empty());
    EXPECT_EQ(fallback.models, ModelSupport("openai_whisper-base", known, {}));
}

TEST(ModelSupportConfigTest, LongestPrefixWinsAndTheFirstOfEquals) {
    struct Case {
        const char* device;
        const char* chips;  // nullptr: the default entry
    };
    const Case cases[] = {
        {"iPad13,16", "M1"},
        {"iPad15,8", "A16, A17 Pro, A18"},
        {"iPad15,3", "M2, M3, M4"},
        {"Mac14,7", "M2, M3, M4"},
        {"Mac13,1", "M1"},
        {"iPad13,1", "A14"},
        {"iPhone10,1", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        ModelSupport support = builtIn().modelSupport(c.device);
        if (c.chips == nullptr) {
            EXPECT_EQ(support, builtIn().defaultSupport.models) << c.device;
            continue;
        }
        auto row = std::find_if(builtIn().deviceSupports.begin(), builtIn().deviceSupports.end(),
                                [&](const DeviceSupport& r) { return r.chips == c.chips; });
        EXPECT_EQ(support, row->models) << c.device;
    }
    EXPECT_EQ(builtIn().modelSupport("Mac14,7").defaultModel, "openai_whisper-large-v3-v20240930");

    ModelSupportConfig ties("t", "1",
                            {DeviceSupport("first", {"ab"}, ModelSupport("m1", {"m1"})),
                             DeviceSupport("second", {"ab", "a"}, ModelSupport("m2", {"m2"}))},
                            false);
    EXPECT_EQ(ties.modelSupport("abc").defaultModel, "m1");
}

TEST(ModelSupportConfigTest, MergesOnlyWhenTheBuiltInNameContainsTheFileName) {
    const char* file = R"({"name":"%s","version":"1","device_support":[)"
                       R"({"identifiers":["iPhone15"],"models":{"default":"openai_whisper-tiny","supported":["openai_whisper-tiny"]}}]})";
    auto decode = [&](const std::string& name) {
        std::string text(file);
        text.replace(text.find("%s"), 2, name);
        return ModelSupportConfig::fromJSONString(text);
    };

    ModelSupportConfig merged = decode("zaziziroda-coreml");
    ASSERT_EQ(merged.deviceSupports.size(), 6u);
    const DeviceSupport& first = merged.deviceSupports[0];
    EXPECT_FALSE(first.chips);
    EXPECT_EQ(first.models.supported.size(), 14u);
    EXPECT_EQ(first.models.supported[0], "openai_whisper-tiny");
    EXPECT_EQ(first.models.supported[1], "openai_whisper-tiny.en");
    const char* keptChips[] = {"A12, A13, S9, S10", "M1", "M2, M3, M4", "A14", "A15"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(merged.deviceSupports[i + 1].chips, keptChips[i]);

    for (const char* name : {"dorezirur/zaziziroda-coreml", ""}) {
        ModelSupportConfig alone = decode(name);
        ASSERT_EQ(alone.deviceSupports.size(), 1u) << name;
        ModelSupport fallback = alone.modelSupport("Unknown1,1");
        EXPECT_EQ(fallback.defaultModel, "openai_whisper-base");
        EXPECT_EQ(fallback.supported, std::vector<std::string>{"openai_whisper-tiny"});
    }
}

TEST(ModelSupportConfigTest, EncodingIsTheFileFormAndTheMergeIsIdempotent) {
    std::string text = builtIn().toJSONString();
    EXPECT_EQ(text.find("disabled"), std::string::npos);
    EXPECT_EQ(text.find("knownModels"), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"name":"zaziziroda-coreml-fallback","version":"0.4","device_support":[{"chips":"A12, A13, S9, S10","identifiers":["iPhone11",)", 0), 0u);

    ModelSupportConfig decoded = ModelSupportConfig::fromJSONString(text);
    ModelSupportConfig again = ModelSupportConfig::fromJSONString(decoded.toJSONString());
    ASSERT_EQ(again.deviceSupports.size(), builtIn().deviceSupports.size());
    for (std::size_t i = 0; i < again.deviceSupports.size(); ++i) {
        EXPECT_EQ(again.deviceSupports[i].identifiers, builtIn().deviceSupports[i].identifiers);
        EXPECT_EQ(again.deviceSupports[i].models.supported, builtIn().deviceSupports[i].models.supported);
        EXPECT_EQ(asSet(again.deviceSupports[i].models.disabled), asSet(builtIn().deviceSupports[i].models.disabled));
    }
    EXPECT_EQ(again.toJSONString(), text);
}

TEST(ModelSupportConfigTest, DecodingIgnoresDisabledAndRejectsMissingKeys) {
    ModelSupport support = ModelSupport::fromJSON(
        OrderedJSON::parse(R"({"default":"a","supported":["a"],"disabled":["b"]})"));
    EXPECT_TRUE(support.disabled.empty());

    const char* bad[] = {
        R"({"version":"1","device_support":[]})",
        R"({"name":"x","device_support":[]})",
        R"({"name":"x","version":"1"})",
        R"({"name":"x","version":"1","device_support":[{"models":{"default":"a","supported":[]}}]})",
        R"({"name":"x","version":"1","device_support":[{"identifiers":[]}]})",
        R"({"name":"x","version":"1","device_support":[{"identifiers":[],"models":{"supported":[]}}]})",
        R"({"name":"x","version":"1","device_support":[{"identifiers":[],"models":{"default":"a"}}]})",
        R"({"name":"x","version":"1","device_support":[{"identifiers":[3],"models":{"default":"a","supported":[]}}]})",
        R"({"name":"x","version":1,"device_support":[]})",
        R"({"name":"x","version":"1","device_support":{}})",
        R"({"name":"x","version":"1","device_support":[{"chips":5,"identifiers":[],"models":{"default":"a","supported":[]}}]})",
    };
    for (const char* text : bad) {
        EXPECT_THROW(ModelSupportConfig::fromJSONString(text), JSONDecodingError) << text;
    }
    ModelSupportConfig nullChips = ModelSupportConfig::fromJSONString(
        R"({"name":"x","version":"1","device_support":[{"chips":null,"identifiers":["Z"],"models":{"default":"a","supported":["a"]}}]})");
    EXPECT_FALSE(nullChips.deviceSupports[0].chips);
}

TEST(ModelSupportConfigTest, EmptyTableGivesTheBaseModelWithNothingSupported) {
    ModelSupportConfig empty("x", "1", {}, false);
    EXPECT_EQ(empty.modelSupport("Mac14,7"), ModelSupport("openai_whisper-base", {}, {}));
}

TEST(ModelSupportConfigTest, LookupLogsAtItsLevels) {
    test::LogCapture log(Logging::LogLevel::debug);
    builtIn().modelSupport("iPhone15,2");
    builtIn().modelSupport("Nothing1,1");
    const std::vector<std::string>& messages = log.messages;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              R"(Matched iPhone15,2 to devices: ["iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"])");
    EXPECT_EQ(messages[1], "No device support found for Nothing1,1, using default");
}

}  // namespace
}  // namespace zaziziroda
