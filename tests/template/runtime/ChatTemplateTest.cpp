// Renders every fixture chat template with the conversations an independent
// engine rendered, and compares the texts exactly.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace jinja
