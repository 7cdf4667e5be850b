/*
 * Serializes a template Value into JSON text through one recursive walk. jsonText builds a Writer
 * holding the indent width, and write dispatches on the value's kind. Arrays and objects recurse
 * through writeArray and writeObject, which append to the same public out buffer and pass the
 * nesting level down for indentation. An indent above zero puts each item on its own line,
 * indented by width times level; zero or less keeps everything on one line. The buffer size goes
 * to checkBuiltSize before each value and again after each quoted string.
 */
#include "template/runtime/JsonText.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "template/front/CodingError.h"
#include "template/front/DoubleFormat.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/RenderLimits.h"

namespace jinja {

namespace {

void appendQuoted(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // The cast keeps bytes 0x80 and above, which are negative as a signed char, from
                // counting as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(c >> 4) & 0xf]);
                    out.push_back(hex[c & 0xf]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

class Writer {
public:
    explicit Writer(int indent) : indent_(indent) {}

    // level is the nesting depth of value, used only to indent the lines its children start on.
    void write(const Value& value, int level) {
        checkBuiltSize(out.size());
        switch (value.kind()) {
            case Value::Kind::null:
            // Undefined has no JSON form of its own and is written the same as null.
            case Value::Kind::undefined: out += "null"; return;
            case Value::Kind::boolean: out += value.asBoolean() ? "true" : "false"; return;
            case Value::Kind::int_: out += std::to_string(value.asInt()); return;
            case Value::Kind::double_:
                if (!std::isfinite(value.asDouble())) {
                    throw CodingError(CodingError::Kind::invalidValue, "Cannot encode a non-finite number");
                }
                appendDouble(out, value.asDouble());
                return;
            case Value::Kind::string:
                // Escaping can double a text: check what was written.
                appendQuoted(out, value.asString());
                checkBuiltSize(out.size());
                return;
            case Value::Kind::array: writeArray(value.asArray(), level); return;
            case Value::Kind::object: writeObject(value.asObject(), level); return;
            // Macros go through the nlohmann to_json overload, and dump() with no arguments is
            // compact, so the indent is ignored inside them.
            case Value::Kind::macro: {
                nlohmann::json json;
                to_json(json, value.asMacro());
                out += json.dump();
                return;
            }
            case Value::Kind::function:
                throw CodingError(CodingError::Kind::invalidValue, "Cannot encode function values");
        }
    }

    std::string out;

private:
    void newline(int level) {
        out.push_back('\n');
        // For example, indent 2 at level 3 writes a newline followed by 6 spaces.
        out.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level), ' ');
    }
    void separator(bool first, int level) {
        // The pretty form uses a bare comma because a newline follows it; the compact form uses ",
        // ".
        if (!first) out += indent_ > 0 ? "," : ", ";
        if (indent_ > 0) newline(level);
    }

    void writeArray(const ValueList& items, int level) {
        out.push_back('[');
        bool first = true;
        for (const Value& item : items) {
            separator(first, level + 1);
            first = false;
            write(item, level + 1);
        }
        // The closing bracket goes on its own line at the parent's level only when items were
        // written, so an empty array stays "[]".
        if (!items.empty() && indent_ > 0) newline(level);
        out.push_back(']');
    }

    void writeObject(const ValueMap& entries, int level) {
        out.push_back('{');
        bool first = true;
        forEachEntry(entries, [&](const std::string& key, const Value& value) {
            separator(first, level + 1);
            first = false;
            appendQuoted(out, key);
            // The key separator is ": " in both the compact and the pretty form.
            out += ": ";
            write(value, level + 1);
        });
        if (!entries.empty() && indent_ > 0) newline(level);
        out.push_back('}');
    }

    int indent_;
};

}  // namespace

std::string jsonText(const Value& value, int indent) {
    Writer writer(indent);
    writer.write(value, 0);
    return std::move(writer.out);
}

}  // namespace jinja
