// Chooses and renders a chat template from arbitrary tokenizer_config.json
// bytes: "chat_template" as a string, as a list of named templates or
// anything else, with the special-token values the template sees. The first
// byte picks how the template is asked for (the configured one, a name, with
// tools). It must fail with the library's errors, the template errors or the
// hub's JSON error, never crash or hang.

#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "template/front/JinjaError.h"
#include "template/runtime/ControlFlow.h"
#include "template/runtime/TemplateException.h"

namespace {

hub::Config tokenizerData() {
    return hub::JsonReader::read(
        R"({"model": {"type": "BPE", "vocab": {"<s>": 0, "a": 1, "b": 2, " ": 3}, "merges": []}})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const hub::Config fixedData = tokenizerData();
    const std::uint8_t mode = data[0];
    const std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        hub::Config config = hub::JsonReader::read(json);
        const hub::Config::Dictionary* read = config.dictionary();
        if (read == nullptr) return 0;
        hub::Config::Dictionary entries = *read;
        entries.insert_or_assign(hub::BinaryDistinctString("tokenizer_class"), hub::Config("GPT2Tokenizer"));
        const auto tokenizer = tokenizers::AutoTokenizer::from(hub::Config(std::move(entries)), fixedData, true);
        const std::vector<tokenizers::ChatMessage> messages = {
            {{"role", std::string("user")}, {"content", std::string("ab")}},
            {{"role", std::string("assistant")}, {"content", std::string("ba")}},
        };
        std::optional<tokenizers::ChatTemplateArgument> chosen;
        if (mode & 1) chosen = tokenizers::ChatTemplateArgument::name((mode & 2) ? "tool_use" : "default");
        std::optional<std::vector<tokenizers::ToolSpecification>> tools;
        if (mode & 4) tools = std::vector<tokenizers::ToolSpecification>{{{"name", std::string("f")}}};
        (void)tokenizer->applyChatTemplate(messages, chosen, (mode & 8) != 0, (mode & 16) != 0,
                                           std::nullopt, tools, std::nullopt);
    } catch (const hub::JsonReadError&) {
    } catch (const tokenizers::TokenizerError&) {
    } catch (const tokenizers::ConfigurationError&) {
    } catch (const jinja::JinjaError&) {
    } catch (const jinja::TemplateException&) {
    } catch (const jinja::ControlFlow&) {
    }
    return 0;
}
