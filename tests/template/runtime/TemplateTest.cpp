// Compiling with the block options, scopes, render entry points and renders
// from several threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "template/front/JinjaError.h"
#include "template/front/Limits.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/Environment.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/Globals.h"
#include "template/runtime/Interpreter.h"
#include "template/runtime/RandomSource.h"
#include "template/runtime/Template.h"
#include "tests/support/ExpectThrown.h"

namespace jinja {
namespace {

// Compiles the source with the given options and renders it once, moving the context into the
// render call.
std::string render(const std::string& source, Template::Options options, Variables context = {}) {
    return Template(source, options).render(std::move(context));
}

TEST(TemplateOptions, BlockWhitespaceRewrites) {
    const Template::Options lstrip{true, false};
    const Template::Options trim{false, true};
    const Template::Options both{true, true};
    struct Row {
        std::string source;
        Template::Options options;
        std::string expected;
    };
    // Each row pairs a source and options with the exact output. Lstrip drops blanks before a
    // block or comment tag only when nothing else precedes it on the line, so an expression tag or
    // leading text like "a " keeps them, and a CR LF pair comes out as two newlines. Trim removes
    // a single newline after a block tag but not after an expression, so two newlines leave one.
    // Together they reduce a set line to nothing.
    const std::vector<Row> rows{
        {"    {% if true %}x{% endif %}", lstrip, "x"},
        {"\t {# note #}x", lstrip, "x"},
        {"  {{ 1 }}", lstrip, "  1"},
        {"a {% if true %}x{% endif %}", lstrip, "a x"},
        {"a\r\nb", lstrip, "a\n\nb"},
        {"{% if true %}\nyes{% endif %}", trim, "yes"},
        {"{{ 1 }}\nz", trim, "1\nz"},
        {"{% if true %}\n\nyes{% endif %}", trim, "\nyes"},
        {"  {% set a = 1 %}\nafter", both, "after"},
        {"  {% set a = 1 %}\nafter", {}, "  \nafter"},
    };
    // Streaming the source after a failed comparison names the row that went wrong.
    for (const Row& row : rows) EXPECT_EQ(render(row.source, row.options), row.expected) << row.source;
    // applyOptions is the source rewrite alone: with every option off the text comes back
    // unchanged, trailing newline included.
    EXPECT_EQ(Template::applyOptions("x\n", {}), "x\n");
    // The bytes after "a" come back as a newline, after which lstrip applies to the spaces before
    // the tag, so they are dropped as well.
    EXPECT_EQ(Template::applyOptions("a\xe2\x80\xa8  {%", lstrip), "a\n{%");
}

// An unterminated string literal fails in the lexer and an if with no condition fails in the
// parser. Both surface from the Template constructor as JinjaError with the matching kind.
TEST(TemplateOptions, CompileErrorsComeFromTheFrontEnd) {
    testsupport::expectThrown<JinjaError>([&] {
        Template("{{ 'open");
    }, [&](const JinjaError& error) {
        EXPECT_EQ(error.kind(), JinjaError::Kind::lexer);
    });
    testsupport::expectThrown<JinjaError>([&] {
        Template("{% if %}");
    }, [&](const JinjaError& error) {
        EXPECT_EQ(error.kind(), JinjaError::Kind::parser);
    });
}

TEST(Environment, RootHoldsTheGlobalsOverInitialEntries) {
    // Globals win over the initial entries: the given "range" stays the built-in function instead
    // of the integer.
    const auto root = Environment::make(nullptr, Variables{{"range", Value(1)}, {"x", Value(2)}});
    EXPECT_TRUE((*root)["range"].isFunction());
    EXPECT_EQ((*root)["x"], Value(2));
    // Built-ins plus one counts only "x", since "range" shares its key with a built-in and adds no
    // entry.
    EXPECT_EQ(root->variables().size(), Globals::builtIn().size() + 1);

    // A child's own map holds just its initial entries, yet lookups fall through to the root's
    // globals, and a name bound nowhere reads as undefined.
    const auto child = Environment::make(root, Variables{{"y", Value(3)}});
    EXPECT_EQ(child->variables().size(), 1u);
    EXPECT_TRUE((*child)["namespace"].isFunction());
    EXPECT_TRUE((*child)["nothing"].isUndefined());
}

TEST(Environment, WritesStayInTheirScope) {
    const auto root = Environment::make(nullptr);
    root->set("a", Value(1));
    const auto middle = Environment::make(root);
    middle->set("m", Value(1));
    const auto inner = Environment::make(middle);

    // set binds in the receiving scope only, shadowing the root's "a" without touching it.
    inner->set("a", Value(2));
    EXPECT_EQ((*inner)["a"], Value(2));
    EXPECT_EQ((*root)["a"], Value(1));

    inner->setInChain("a", Value(5));  // bound in inner now
    EXPECT_EQ((*root)["a"], Value(1));
    inner->variables().erase("a");
    // setInChain writes to the nearest scope that already binds the name, so once inner's own "a"
    // is erased the write reaches the root.
    inner->setInChain("a", Value(6));
    EXPECT_EQ((*root)["a"], Value(6));
    inner->setInChain("m", Value(7));
    EXPECT_EQ((*middle)["m"], Value(7));
    // A name bound in no scope lands in the root, leaving the calling scope's map empty.
    inner->setInChain("fresh", Value(8));
    EXPECT_EQ(root->variables().at("fresh"), Value(8));
    EXPECT_TRUE(inner->variables().empty());
}

TEST(TemplateRender, CallerEnvironmentKeepsTheContextButNotTheTemplatesNames) {
    const Template compiled("{% set local = 1 %}{{ range }}{{ greeting }}");
    const auto environment = Environment::make(nullptr);
    environment->lstripBlocks = true;  // read by nothing
    // The context entries are written into the given environment, yet the context's "range" still
    // prints as the global function, and the template's own set of "local" is not left behind
    // there.
    EXPECT_EQ(compiled.render({{"greeting", Value("hi")}, {"range", Value("str")}}, environment), "[Function]hi");
    EXPECT_EQ(environment->variables().at("greeting"), Value("hi"));
    EXPECT_FALSE(environment->variables().contains("local"));
    // Interpreting the compiled nodes straight into the same environment gives the same text, with
    // the context already stored there by the render above.
    EXPECT_EQ(Interpreter::interpret(compiled.nodes(), *environment), "[Function]hi");
}

TEST(TemplateRender, RenderReadsTheContextWithoutChangingIt) {
    const Template compiled("{{ d.a }}{% set d.a = 2 %}{{ d.a }}{% set x = 3 %}{{ x }}{{ range(1) }}");
    const Variables context{{"d", Value::object({{"a", Value(1)}})}, {"x", Value(0)}, {"range", Value(0)}};
    // The attribute write and the set of x change what the template prints, yet the caller's map
    // and the object under "d" keep their values, so a second render prints the same text. The
    // context's "range" never shadows the global, so range(1) gives [0].
    EXPECT_EQ(compiled.render(context), "123[0]");
    EXPECT_EQ(compiled.render(context), "123[0]");
    EXPECT_EQ(context.at("d"), Value::object({{"a", Value(1)}}));
    EXPECT_EQ(context.at("x"), Value(0));
}

TEST(TemplateRender, NamespaceWritesChangeOnlyTheirOwnBinding) {
    // Assigning b = a gives b a separate object: writing x and adding y through b leaves a at {x:
    // 1}.
    EXPECT_EQ(render("{% set a = namespace(x=1) %}{% set b = a %}{% set b.x = 2 %}{% set b.y = 3 %}{{ a }}{{ b }}", {}),
              "{x: 1}{x: 2, y: 3}");
    // A refused write leaves the scope's object as it was.
    Value deep = Value(1);
    // Nests the integer maxDepth lists deep, a value the attribute write below refuses.
    for (int i = 0; i < limits::maxDepth; ++i) deep = Value(ValueList{deep});
    const auto scope = Environment::make(nullptr, {{"ns", Value::object({{"a", Value(1)}})}, {"deep", deep}});
    const Value before = (*scope)["ns"];
    // Both replacing an existing key and adding a new one must throw and leave ns equal to its
    // earlier value.
    for (const char* source : {"{% set ns.a = deep %}", "{% set ns.b = deep %}"}) {
        std::string out;
        EXPECT_THROW(Interpreter::interpret(Template(source).nodes(), scope, out), JinjaError) << source;
        EXPECT_EQ((*scope)["ns"], before) << source;
    }
}

TEST(TemplateRender, SameTemplateRendersIdenticallyFromManyThreads) {
    const Template compiled(
        "{% for m in messages %}{% set ns = namespace(n=loop.index) %}{{ m.role|upper }}:{{ m.content|trim }}"
        "{{ ns.n }}{% endfor %}{{ range(3)|join(',') }}");
    ValueList messages;
    for (int i = 0; i < 50; ++i) {
        messages.push_back(Value::object({{"role", Value("user")}, {"content", Value(" text " + std::to_string(i))}}));
    }
    const Variables context{{"messages", Value(std::move(messages))}};
    // The reference comes from one render on this thread. Then 8 threads render the same compiled
    // template 50 times each over the shared context, 400 renders in all, and the atomic counts
    // any that differ.
    const std::string expected = compiled.render(context);
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (compiled.render(context) != expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(TemplateRender, CyclerSharedBetweenThreadsNeverRepeatsAPosition) {
    const Value cycler = Globals::cycler(ValueList{Value(0), Value(1), Value(2), Value(3)}, ValueMap(), nullptr);
    const Function next = findValue(cycler.asObject(), std::string("next"))->asFunction();
    // Four threads call next 1000 times each, which is 4000 calls over four positions. Only if
    // each call takes its position atomically does every value come back exactly 1000 times, and
    // the atomic counters record this without a race of their own.
    std::atomic<int> counts[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) ++counts[next({}, {}, nullptr).asInt()];
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto& count : counts) EXPECT_EQ(count.load(), 1000);
}

TEST(RandomSource, ReseedingMakesRandomFiltersRepeatable) {
    const Template compiled("{{ range(100)|random }} {{ lipsum(1, false, 5, 5) }}");
    // Reseeding with the same number before each render makes both the random filter and lipsum
    // draw the same values, so the two outputs match.
    RandomSource::reseed(7);
    const std::string first = compiled.render({});
    RandomSource::reseed(7);
    EXPECT_EQ(compiled.render({}), first);
}

TEST(StrftimeNow, DirectivesBecomeDatePatterns) {
    // Literal text goes between single quotes, so each space becomes ' ' while %d, %b and %Y map
    // to pattern letters.
    EXPECT_EQ(Globals::datePattern("%d %b %Y"), "dd' 'MMM' 'yyyy");
    // %% yields a bare %, after the quoted literal 100.
    EXPECT_EQ(Globals::datePattern("100%%"), "'100'%");
    // A directive with no mapping, such as %e, stays as quoted literal text.
    EXPECT_EQ(Globals::datePattern("%e"), "'%e'");
    // An apostrophe inside literal text is doubled within the quotes.
    EXPECT_EQ(Globals::datePattern("it's"), "'it''s'");
    // A trailing lone % is kept as literal text.
    EXPECT_EQ(Globals::datePattern("x%"), "'x%'");
    EXPECT_EQ(Globals::datePattern("%H:%M %I%p"), "HH':'mm' 'ha");
    const std::string year = Template("{{ strftime_now('%Y') }}").render({});
    // The current year is unknown here, so the test checks only that it has four digits and is not
    // below 2024.
    ASSERT_EQ(year.size(), 4u);
    EXPECT_GE(std::stoi(year), 2024);
}

TEST(CallArguments, BindsPositionalKeywordAndDefaults) {
    const Parameters parameters{{"width", Value(79)}, {"break_long_words", Value(true)}};
    const auto bind = [&](ValueList args, ValueMap kwargs) { return resolveCallArguments(args, kwargs, parameters); };
    // With no arguments every parameter takes its default, in declaration order.
    EXPECT_EQ(bind({}, {}), (std::vector<Value>{Value(79), Value(true)}));
    EXPECT_EQ(bind({Value(40)}, {}), (std::vector<Value>{Value(40), Value(true)}));
    // Positional arguments beyond the parameter count are dropped instead of rejected: three given
    // for two parameters keep 40 and 50.
    EXPECT_EQ(bind({Value(40), Value(50), Value(60)}, {}), (std::vector<Value>{Value(40), Value(50)}));
    ValueMap keyword;
    setValue(keyword, std::string("break_long_words"), Value(false));
    // A keyword argument binds by name and overrides only its own default.
    EXPECT_EQ(bind({}, keyword), (std::vector<Value>{Value(79), Value(false)}));
    // A parameter with no default accepts an explicit null keyword, which binds as null instead of
    // counting as missing.
    const Parameters required{{"attribute", std::nullopt}};
    ValueMap nullKeyword;
    setValue(nullKeyword, std::string("attribute"), Value::null());
    EXPECT_EQ(resolveCallArguments({}, nullKeyword, required), std::vector<Value>{Value::null()});
}

}  // namespace
}  // namespace jinja
