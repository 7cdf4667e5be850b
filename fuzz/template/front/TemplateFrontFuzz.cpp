// Lexes and parses arbitrary bytes as a template. Lexer and parser errors are
// expected; anything else (a crash, a hang, a leak, an exception of another
// type) is a fault. A parsed tree must also survive its JSON round trip.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "template/front/JinjaError.h"
#include "template/front/Lexer.h"
#include "template/front/Parser.h"
#include "template/front/SyntaxTreeJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    jinja::NodeList nodes;
    try {
        nodes = jinja::Parser::parse(jinja::Lexer::tokenize(source));
    } catch (const jinja::JinjaError&) {
        return 0;
    }
    // Invalid UTF-8 in the source may make the JSON writer refuse the text.
    nlohmann::json encoded;
    try {
        encoded = nodes;
        (void)encoded.dump();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    if (!(jinja::nodeListFromJson(encoded) == nodes)) std::abort();
    return 0;
}
