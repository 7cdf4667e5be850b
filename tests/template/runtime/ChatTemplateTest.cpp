// Renders every fixture chat template with the conversations an independent
// engine rendered, and compares the texts exactly.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "template/runtime/RenderLimits.h"
#include "template/runtime/Template.h"
#include "template/runtime/TemplateException.h"
#include "tests/template/runtime/JsonContext.h"

namespace jinja {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dataPath(const std::string& folder, const std::string& name) {
    return std::string(VELMORAND_TEST_DATA_DIR) + "/template/" + folder + "/" + name;
}

// Templates of a folder of the fixtures ("llama/...") sit among the renders.
std::string templateFile(std::string name) {
    const bool nested = name.find('/') != std::string::npos;
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    return dataPath(nested ? "chat-renders" : "chat-templates", name + ".jinja");
}

void checkRenders(const std::string& file) {
    const auto reference = nlohmann::ordered_json::parse(readFile(dataPath("chat-renders", file)));
    int checked = 0;
    for (const auto& item : reference.at("cases")) {
        const std::string name = item.at("template").get<std::string>() + " / " +
                                 item.at("case").get<std::string>();
        SCOPED_TRACE(name);
        const Template compiled(readFile(templateFile(item.at("template").get<std::string>())));
        const Variables context = contextFromJson(item.at("context"));
        if (item.value("fails", false)) {
            EXPECT_THROW(compiled.render(context), TemplateException);
        } else {
            EXPECT_EQ(compiled.render(context), item.at("output").get<std::string>());
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// What an independent engine renders for two conversations per template.
TEST(ChatTemplateReference, EveryFixtureRendersAsTheReference) { checkRenders("reference-renders.json"); }

// Generation prompts, tool descriptions, tool calls and tool results.
TEST(ChatTemplateReference, GenerationPromptsAndToolConversations) { checkRenders("extra-renders.json"); }

// The render budget is meant for runaway templates, never for real ones: a
// conversation of a thousand messages takes a small part of it in every
// fixture template.
TEST(ChatTemplateReference, LongConversationsStayFarInsideTheRenderBudget) {
    ValueList messages;
    for (int i = 0; i < 1000; ++i) {
        messages.push_back(Value::object({{"role", Value(i % 2 == 0 ? "user" : "assistant")},
                                          {"content", Value("Message number " + std::to_string(i))}}));
    }
    const Variables context{{"messages", Value(std::move(messages))},
                            {"bos_token", Value("<s>")},
                            {"eos_token", Value("</s>")},
                            {"add_generation_prompt", Value(true)}};
    const ScopedRenderBudget tenth({.steps = limits::maxRenderSteps / 10});
    for (const auto& entry : std::filesystem::directory_iterator(dataPath("chat-templates", ""))) {
        SCOPED_TRACE(entry.path().filename().string());
        const Template compiled(readFile(entry.path().string()));
        EXPECT_GT(compiled.render(context).size(), 1000u * 16);
    }
}

}  // namespace
}  // namespace jinja
