#include "template/runtime/Template.h"

#include "template/front/Lexer.h"
#include "template/front/Parser.h"
#include "template/runtime/Interpreter.h"
#include "template/runtime/RenderLimits.h"

namespace jinja {

namespace {

// The length of the newline character at text[i], or 0: LF, VT, FF, CR,
// NEL (U+0085), LS (U+2028) and PS (U+2029), each a separator of its own.
std::size_t newlineAt(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto d = static_cast<unsigned char>(text[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

// A line whose first non-blank characters open a block or comment tag loses
// its leading spaces and tabs, unless the tag opens with "{%+", which asks to
// keep them.
void appendStrippedLine(std::string& out, std::string_view line) {
    const std::size_t blank = line.find_first_not_of(" \t");
    if (blank != std::string_view::npos && line.size() >= blank + 2 && line[blank] == '{' &&
        (line[blank + 1] == '%' || line[blank + 1] == '#') && line.substr(blank).rfind("{%+", 0) != 0) {
        line.remove_prefix(blank);
    }
    out.append(line);
}

std::string stripBlockLines(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < source.size();) {
        const std::size_t width = newlineAt(source, i);
        if (width == 0) {
            ++i;
            continue;
        }
        appendStrippedLine(out, source.substr(lineStart, i - lineStart));
        out.push_back('\n');
        i += width;
        lineStart = i;
    }
    appendStrippedLine(out, source.substr(lineStart));
    return out;
}

std::string removeAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(pattern, from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whitespace control on comments, which the lexer leaves to the template:
// white space before "{#-" and after "-#}" is dropped, as for the markers of
// the other tags, so templates that mark comments render as their authors
// meant. The rewrite is textual, like the lexer's own.
std::string trimAroundCommentMarkers(std::string_view text) {
    if (text.find("{#-") == std::string_view::npos && text.find("-#}") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "{#-") == 0) {
            while (!out.empty() && isBlank(out.back())) out.pop_back();
            out.append("{#-");
            i += 3;
        } else if (text.compare(i, 3, "-#}") == 0) {
            out.append("-#}");
            i += 3;
            while (i < text.size() && isBlank(text[i])) ++i;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// A template's final line break belongs to the file, not to the output.
std::string_view withoutTrailingNewline(std::string_view text) {
    if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
    if (text.ends_with('\n') || text.ends_with('\r')) return text.substr(0, text.size() - 1);
    return text;
}

}  // namespace

void TemplateOptions::hashInto(ordered::Hasher& hasher) const {
    hasher.combine(static_cast<std::uint8_t>(lstripBlocks));
    hasher.combine(static_cast<std::uint8_t>(trimBlocks));
}

std::string Template::applyOptions(std::string_view source, Options options) {
    std::string text(source);
    if (options.lstripBlocks) text = stripBlockLines(text);
    if (options.trimBlocks) {
        text = removeAll(text, "%}\n", "%}");
        text = removeAll(text, "#}\n", "#}");
    }
    return text;
}

Template::Template(std::string_view source, Options options) {
    std::string text = applyOptions(withoutTrailingNewline(source), options);
    text = trimAroundCommentMarkers(text);
    nodes_ = Parser::parse(Lexer::tokenize(text));
}

std::string Template::render(const Variables& context, const std::shared_ptr<Environment>& environment) const {
    Scope root;
    if (environment != nullptr) {
        for (const auto& [name, value] : context) environment->variables().insert_or_assign(name, value);
        root = Environment::make(nullptr, environment->variables());
    } else {
        root = Environment::makeRoot(context);
    }
    std::string out;
    out.reserve(1024);
    startRenderBudget();
    Interpreter::interpret(nodes_, root, out);
    return out;
}

}  // namespace jinja
