// Compiles arbitrary bytes as a template and renders it against a fixed chat
// context. Template errors (JinjaError, TemplateException, a stray break or
// continue) are expected; anything else (a crash, a hang, a leak, another
// exception) is a fault.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template/front/JinjaError.h"
#include "template/runtime/ControlFlow.h"
#include "template/runtime/Template.h"
#include "template/runtime/TemplateException.h"

namespace {

// Builds a chat-style context with several kinds of value: a message list with system, user,
// assistant and tool roles, and a tool definition. It also holds begin and end tokens, an integer,
// a float, a boolean and a null.
jinja::Variables makeContext() {
    using jinja::Value;
    const Value tool = Value::object(
        {{"type", Value("function")},
         {"function", Value::object({{"name", Value("get_weather")},
                                     {"description", Value("Weather of a city")},
                                     {"parameters", Value::object({{"type", Value("object")}})}})}});
    // The user text carries markup and escaping characters plus a non-ASCII letter. The assistant
    // turn has tagged content and a tool call with object arguments. Loops, filters and conditions
    // over these fields therefore meet nested and awkward input.
    const Value messages = Value::array({
        Value::object({{"role", Value("system")}, {"content", Value("You are helpful.")}}),
        Value::object({{"role", Value("user")}, {"content", Value("Hi <there> & \"you\" é")}}),
        Value::object({{"role", Value("assistant")},
                       {"content", Value("<think>hm</think>Hello")},
                       {"tool_calls", Value::array({Value::object(
                                          {{"type", Value("function")},
                                           {"function", Value::object({{"name", Value("get_weather")},
                                                                       {"arguments", Value::object({{"city", Value("Oslo")}})}})}})})}}),
        Value::object({{"role", Value("tool")}, {"content", Value("12 C")}, {"tool_call_id", Value("abc123def")}}),
    });
    // The integer, float and null entries give numeric operations and null tests a value of each
    // kind to work on.
    return {{"messages", messages},
            {"tools", Value::array({tool})},
            {"add_generation_prompt", Value(true)},
            {"bos_token", Value("<s>")},
            {"eos_token", Value("</s>")},
            {"n", Value(3)},
            {"x", Value(2.5)},
            {"none_value", Value::null()}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The context is built once and reused for every input, so each run pays only for compiling
    // and rendering.
    static const jinja::Variables context = makeContext();
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    try {
        // Compiling and rendering share one try block, so an expected error from either stage ends
        // the run the same way.
        const jinja::Template compiled(source);
        (void)compiled.render(context);
    } catch (const jinja::JinjaError&) {
    } catch (const jinja::TemplateException&) {
    } catch (const jinja::ControlFlow&) {
    }
    // Every input returns 0. A failure shows only as an uncaught exception, a trap or a sanitizer
    // report.
    return 0;
}
