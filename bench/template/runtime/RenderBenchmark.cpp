// Render time of the fixture chat templates: the four-message conversation
// "b_system_multi" of the reference renders (gemma-2, which refuses a system
// message, renders its one-message case) and a 200-message conversation.
// Compiling is excluded; "Render" starts from a converted context, "Convert"
// converts the caller's dynamic data (std::any) to values in every iteration
// as well. Time per render is reported in microseconds.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <any>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "template/runtime/Template.h"

namespace {

// The test data folder is fixed at build time; the reference renders and every `.jinja` source are
// read below it.
const std::filesystem::path dataDir = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "template";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The caller's dynamic data, as the tokenizer library hands it over.
std::any toAny(const nlohmann::ordered_json& json) {
    // Each JSON type maps onto the std::any shape the templates receive. Integers of either sign
    // become int64_t, arrays become vector<any>, and objects become map<string, any>, so keys come
    // out sorted rather than in the JSON's order. Null and any other type become an empty any.
    switch (json.type()) {
        case nlohmann::ordered_json::value_t::boolean: return json.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer:
        case nlohmann::ordered_json::value_t::number_unsigned: return json.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_float: return json.get<double>();
        case nlohmann::ordered_json::value_t::string: return json.get<std::string>();
        case nlohmann::ordered_json::value_t::array: {
            std::vector<std::any> items;
            for (const auto& item : json) items.push_back(toAny(item));
            return items;
        }
        case nlohmann::ordered_json::value_t::object: {
            std::map<std::string, std::any> entries;
            for (const auto& [key, value] : json.items()) entries[key] = toAny(value);
            return entries;
        }
        default: return {};
    }
}

// Only the top-level entries are passed through Value::fromAny here. This is the work that
// Convert+Render repeats in every iteration.
jinja::Variables convert(const std::map<std::string, std::any>& context) {
    jinja::Variables variables;
    for (const auto& [key, value] : context) variables[key] = jinja::Value::fromAny(value);
    return variables;
}

struct Case {
    std::string name;
    std::string source;
    std::map<std::string, std::any> context;
};

// The reference context, or the same conversation repeated to 200 messages.
std::map<std::string, std::any> contextOf(nlohmann::ordered_json context, std::size_t messages) {
    // With messages == 0 the reference conversation is kept unchanged. Otherwise a leading system
    // message is kept, and user and assistant turns are copied in alternation until the list holds
    // `messages` entries.
    if (messages > 0) {
        const nlohmann::ordered_json original = context["messages"];
        nlohmann::ordered_json longer = nlohmann::ordered_json::array();
        std::size_t k = 0;
        // Example: [system, user, assistant, user] gives k = 1 and turns = 3. Even i copies
        // original[1] and odd i copies original[2]. For 200 the result is the system message plus
        // 199 turns ending on a user turn.
        if (original.front()["role"] == "system") longer.push_back(original.front()), k = 1;
        const std::size_t turns = original.size() - k;
        // Alternate user and assistant turns as the templates demand.
        for (std::size_t i = 0; longer.size() < messages; ++i) {
            // With a single turn, min(1, 0) picks index 0 for both roles, so only the role differs
            // between the copies.
            nlohmann::ordered_json message = original[k + (i % 2 == 0 ? 0 : std::min<std::size_t>(1, turns - 1))];
            message["role"] = i % 2 == 0 ? "user" : "assistant";
            longer.push_back(message);
        }
        // Without a system message, 200 entries end on an assistant turn. It is dropped, leaving
        // 199 that end on a user turn.
        if (longer.back()["role"] == "assistant") longer.erase(longer.size() - 1);
        context["messages"] = longer;
    }
    // any_cast throws std::bad_any_cast if the context is not a JSON object.
    return std::any_cast<std::map<std::string, std::any>>(toAny(context));
}

std::vector<Case> loadCases(std::size_t messages) {
    const auto reference = nlohmann::ordered_json::parse(readFile(dataDir / "chat-renders" / "reference-renders.json"));
    std::vector<Case> cases;
    for (const auto& item : reference.at("cases")) {
        std::string name = item.at("template").get<std::string>();
        const bool gemma = name.starts_with("gemma");
        // Gemma templates use the single-user case and all others use b_system_multi; any other
        // case is skipped.
        if (item.at("case") != (gemma ? "a_single_user" : "b_system_multi")) continue;
        // A name containing '/' is read from chat-renders with the slash turned into '-'. For
        // example, "x/y" becomes chat-renders/x-y.jinja.
        const char* folder = name.find('/') != std::string::npos ? "chat-renders" : "chat-templates";
        for (char& c : name) {
            if (c == '/') c = '-';
        }
        cases.push_back({name, readFile(dataDir / folder / (name + ".jinja")), contextOf(item.at("context"), messages)});
    }
    return cases;
}

void renderConverted(benchmark::State& state, const Case& c) {
    // Compiling the template and converting the context happen before the timed loop, so each
    // iteration measures render alone.
    const jinja::Template compiled(c.source);
    const jinja::Variables context = convert(c.context);
    for (auto _ : state) benchmark::DoNotOptimize(compiled.render(context));
}

void renderWithConversion(benchmark::State& state, const Case& c) {
    const jinja::Template compiled(c.source);
    for (auto _ : state) benchmark::DoNotOptimize(compiled.render(convert(c.context)));
}

// Registration runs during static initialisation, before BENCHMARK_MAIN's main parses its
// arguments. Every case is registered twice for each length, short and 200.
const bool registered = [] {
    for (const std::size_t messages : {std::size_t{0}, std::size_t{200}}) {
        const std::string suffix = messages == 0 ? "/short" : "/200";
        for (const Case& c : loadCases(messages)) {
            benchmark::RegisterBenchmark(("Render/" + c.name + suffix).c_str(), renderConverted, c)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Convert+Render/" + c.name + suffix).c_str(), renderWithConversion, c)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
