/*
 * Checks the built-in device-to-model table and the lookup, merge and JSON coding built on it.
 * Expected rows give supported models as 1-based positions into the known-model list, and each
 * row's disabled list must equal the known models minus the supported ones. Lookup takes the entry
 * with the longest identifier prefix of the device name, keeps the first of equal lengths, and
 * otherwise uses the default entry. A decoded file is merged with the built-in rows only when the
 * built-in name contains the file's name. The last test routes the log through LogCapture to check
 * the lookup messages.
 */
#include "ZazizirOda/core/ModelSupportConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/Logging.h"
#include "LogCapture.h"

namespace zaziziroda {
namespace {

// Returns a reference to the one built-in table, which every test reads and none changes.
const ModelSupportConfig& builtIn() {
    return Constants::fallbackModelSupportConfig();
}

// Turns a list into a set so lists can be compared without regard to order.
std::set<std::string> asSet(const std::vector<std::string>& list) {
    return {list.begin(), list.end()};
}

TEST(ModelSupportConfigTest, BuiltInTableRows) {
    struct Row {
        const char* chips;
        std::vector<std::string> identifiers;
        const char* defaultModel;
        std::vector<int> supported;  // 1-based positions in the known models
    };
    const Row expected[] = {
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         "openai_whisper-tiny",
         {1, 2, 3, 4}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         "openai_whisper-base",
         {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
          "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6",
          "iPad13,7", "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
         "openai_whisper-large-v3-v20240930_626MB",
         {3, 4, 1, 2, 5, 6, 15, 7, 16, 9, 17, 11, 13}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
          "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
         "openai_whisper-large-v3-v20240930",
         {3, 4, 1, 2, 5, 6, 15, 7, 18, 8, 16, 9, 19, 10, 17, 11, 20, 12, 21, 22, 13, 14}},
        {"A14", {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"}, "openai_whisper-base",
         {3, 4, 1, 2, 5, 6}},
        {"A15", {"iPhone14", "iPad14,1", "iPad14,2"}, "openai_whisper-base",
         {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    const auto& known = builtIn().knownModels;
    // The expected positions below index this exact list of 22, so reordering the known models
    // breaks them.
    ASSERT_EQ(known.size(), 22u);
    const auto& rows = builtIn().deviceSupports;
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& want = expected[i];
        EXPECT_EQ(rows[i].chips, want.chips);
        EXPECT_EQ(rows[i].identifiers, want.identifiers) << want.chips;
        EXPECT_EQ(rows[i].models.defaultModel, want.defaultModel);
        std::vector<std::string> supported;
        // Position 3 maps to known[2], "openai_whisper-tiny", which is why the first row's default
        // is among {1, 2, 3, 4}.
        for (int position : want.supported) supported.push_back(known[position - 1]);
        EXPECT_EQ(rows[i].models.supported, supported) << want.chips;
        // disabled = known - supported, in any order
        std::set<std::string> disabled = asSet(known);
        for (const auto& id : supported) disabled.erase(id);
        EXPECT_EQ(asSet(rows[i].models.disabled), disabled) << want.chips;
        // The set comparison alone would hide duplicates; the size check catches them.
        EXPECT_EQ(rows[i].models.disabled.size(), disabled.size()) << want.chips;
    }
    // The M2 row supports all 22 models, so it disables none. The first row supports 4, leaving 22
    // - 4 = 18 disabled.
    EXPECT_TRUE(rows[3].models.disabled.empty());
    EXPECT_EQ(rows[0].models.disabled.size(), 18u);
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
    // The default entry has no chips and no identifiers, defaults to base and supports every known
    // model.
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
        // A nullptr chips value means the device should fall through to the default entry.
        // Otherwise the expected row is found by its chips text.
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

    // "abc" matches "ab" in both rows at the same length, and the shorter "a" loses. The tie goes
    // to the first row, so its default "m1" is chosen.
    ModelSupportConfig ties("t", "1",
                            {DeviceSupport("first", {"ab"}, ModelSupport("m1", {"m1"})),
                             DeviceSupport("second", {"ab", "a"}, ModelSupport("m2", {"m2"}))},
                            false);
    EXPECT_EQ(ties.modelSupport("abc").defaultModel, "m1");
}

TEST(ModelSupportConfigTest, MergesOnlyWhenTheBuiltInNameContainsTheFileName) {
    // "%s" is a placeholder that the lambda replaces with the name, not a printf format.
    const char* file = R"({"name":"%s","version":"1","device_support":[)"
                       R"({"identifiers":["iPhone15"],"models":{"default":"openai_whisper-tiny","supported":["openai_whisper-tiny"]}}]})";
    auto decode = [&](const std::string& name) {
        std::string text(file);
        text.replace(text.find("%s"), 2, name);
        return ModelSupportConfig::fromJSONString(text);
    };

    // "zaziziroda-coreml" is contained in "zaziziroda-coreml-fallback", so the file merges. Its
    // row comes first without chips, and the built-in A16 row that shared "iPhone15" is dropped,
    // keeping 6 rows.
    ModelSupportConfig merged = decode("zaziziroda-coreml");
    ASSERT_EQ(merged.deviceSupports.size(), 6u);
    const DeviceSupport& first = merged.deviceSupports[0];
    EXPECT_FALSE(first.chips);
    EXPECT_EQ(first.identifiers, std::vector<std::string>{"iPhone15"});
    EXPECT_EQ(first.models.defaultModel, "openai_whisper-tiny");
    // The file's own list, then the rest of the built-in row that shares its identifier.
    std::vector<std::string> expected = {"openai_whisper-tiny"};
    // The merged supported list is the file's own list, then the dropped row's other entries: 1 +
    // 13 = 14.
    for (const auto& id : builtIn().deviceSupports[1].models.supported) {
        if (id != "openai_whisper-tiny") expected.push_back(id);
    }
    EXPECT_EQ(first.models.supported, expected);
    EXPECT_EQ(first.models.supported.size(), 14u);
    const char* keptChips[] = {"A12, A13, S9, S10", "M1", "M2, M3, M4", "A14", "A15"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(merged.deviceSupports[i + 1].chips, keptChips[i]);

    // With these names nothing merges. The table holds only the file's row, and an unknown device
    // gets base as default with only the file's listed model supported.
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
    // Encoding writes the file form: no disabled lists and no known-model list. Keys come in name,
    // version, device_support order, and rfind at 0 tests for that prefix.
    EXPECT_EQ(text.find("disabled"), std::string::npos);
    EXPECT_EQ(text.find("knownModels"), std::string::npos);
    EXPECT_EQ(text.rfind(R"({"name":"zaziziroda-coreml-fallback","version":"0.4","device_support":[{"chips":"A12, A13, S9, S10","identifiers":["iPhone11",)", 0), 0u);

    // Decoding the built-in text merges it with itself, because the name contains itself. Disabled
    // lists are rebuilt on decode. A second round trip must give the same rows and byte-identical
    // text.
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
    // A "disabled" key in the input is ignored, and the list stays empty.
    ModelSupport support = ModelSupport::fromJSON(
        OrderedJSON::parse(R"({"default":"a","supported":["a"],"disabled":["b"]})"));
    EXPECT_TRUE(support.disabled.empty());

    // In order, these texts lack name, version, device_support, models, identifiers, default or
    // supported, or have the wrong type for an identifier, version, device_support or chips.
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
    // A null chips value is accepted and read as absent.
    ModelSupportConfig nullChips = ModelSupportConfig::fromJSONString(
        R"({"name":"x","version":"1","device_support":[{"chips":null,"identifiers":["Z"],"models":{"default":"a","supported":["a"]}}]})");
    EXPECT_FALSE(nullChips.deviceSupports[0].chips);
}

TEST(ModelSupportConfigTest, EmptyTableGivesTheBaseModelWithNothingSupported) {
    ModelSupportConfig empty("x", "1", {}, false);
    // With no rows, the default entry still names base but supports nothing.
    EXPECT_EQ(empty.modelSupport("Mac14,7"), ModelSupport("openai_whisper-base", {}, {}));
}

TEST(ModelSupportConfigTest, LookupLogsAtItsLevels) {
    // At debug level, each lookup logs exactly one message: the matched row's identifiers, or a
    // note that the default was used.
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
