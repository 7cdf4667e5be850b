#pragma once

// A compiled template: the node list parsed once from source text with two
// optional block-whitespace rewrites, rendered any number of times against a
// context of values. A template is immutable; several threads may render one
// at the same time, each render working on scopes of its own.
//
//   const jinja::Template greeting("{% for name in names %}Hello, {{ name | upper }}!\n{% endfor %}",
//                                  {.lstripBlocks = true, .trimBlocks = true});
//   jinja::Variables context;
//   context["names"] = jinja::Value::array({"ada", "alan"});
//   std::string text = greeting.render(context);  // "Hello, ADA!\nHello, ALAN!\n"

#include <memory>
#include <string>
#include <string_view>

#include "template/front/Node.h"
#include "template/runtime/Environment.h"

namespace jinja {

struct TemplateOptions {
    // Strip spaces and tabs before a block or comment tag at a line's start.
    bool lstripBlocks = false;
    // Drop the line feed that directly follows a block or comment tag.
    bool trimBlocks = false;

    friend bool operator==(const TemplateOptions&, const TemplateOptions&) = default;
    void hashInto(ordered::Hasher& hasher) const;
};

class Template {
public:
    using Options = TemplateOptions;

    // Compiles the source; throws the lexer's or the parser's JinjaError.
    explicit Template(std::string_view source, Options options = {});

    // Renders against the context. A given environment first takes every
    // context entry into its own variables (and keeps them afterwards); the
    // render's root scope starts from that scope's own variables, under the
    // built-in globals. The context is read in place, not copied. Throws
    // JinjaError, TemplateException or ControlFlow.
    std::string render(const Variables& context, const std::shared_ptr<Environment>& environment = nullptr) const;

    const NodeList& nodes() const noexcept { return nodes_; }

    friend bool operator==(const Template& a, const Template& b) { return a.nodes_ == b.nodes_; }
    void hashInto(ordered::Hasher& hasher) const { nodes_.hashInto(hasher); }

    // The two block-whitespace rewrites, applied to source text before lexing.
    static std::string applyOptions(std::string_view source, Options options);

private:
    NodeList nodes_;
};

}  // namespace jinja
