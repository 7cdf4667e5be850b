// Small templates, one per row: source, context (JSON), and the expected
// output, or "!" followed by the expected error message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/front/JinjaError.h"
#include "template/runtime/ControlFlow.h"
#include "template/runtime/RandomSource.h"
#include "template/runtime/RenderLimits.h"
#include "template/runtime/Template.h"
#include "template/runtime/TemplateException.h"
#include "tests/template/runtime/JsonContext.h"

namespace jinja {
namespace {

// One table row: the template source, the JSON text of the context, and the expected output or '!'
// followed by the error message. All three are borrowed C strings, so they must outlive the row's
// use.
struct Case {
    const char* source;
    const char* context;
    const char* expected;
};

// Turns each failure into a comparable string. Template errors give '!' and their message.
// raise_exception gives '!raised: ' and its message, or '(none)' when there is none. A break or
// continue escaping every loop gives '!control: ' and what(). Compiling the template happens
// inside the try, so syntax errors are reported the same way as render errors.
std::string renderOrError(const Case& row) {
    try {
        const Template compiled(row.source);
        const auto context = contextFromJson(nlohmann::ordered_json::parse(row.context));
        return compiled.render(context);
    } catch (const JinjaError& error) {
        return "!" + error.message();
    } catch (const TemplateException& error) {
        return "!raised: " + error.message().value_or("(none)");
    } catch (const ControlFlow& error) {
        return std::string("!control: ") + error.what();
    }
}

// Prints the source and context with each mismatch so the failing row can be found in the table.
void checkCases(const std::vector<Case>& rows) {
    for (const Case& row : rows) {
        EXPECT_EQ(renderOrError(row), row.expected) << "source: " << row.source << "\ncontext: " << row.context;
    }
}

// Set inside an if reaches the template scope, while set inside a for body does not outlive the
// loop (n prints nothing), so values leave a loop only through namespace attributes. Setting an
// attribute on a string is ignored, setting a.b.c leaves nothing to read back, and a computed key
// must be a string.
TEST(RenderCases, Statements) {
    // A filter block renders its body and then filters the result, and variables set inside it
    // stay visible afterwards ('Qq'). Comment tags vanish, their '-' markers trim the whitespace
    // around them, and a single trailing newline of the template is dropped.
    checkCases({
        {"{% if true %}{% set x = 1 %}{% endif %}{{ x }}", "{}", "1"},
        {"{% set x %}a{{ 1 + 1 }}b{% endset %}{{ x }}", "{}", "a2b"},
        {"{% set a, b = [1, 2] %}{{ a }}{{ b }}", "{}", "12"},
        {"{% set a, b = [1] %}", "{}", "!Tuple assignment mismatch: 2 variables and 1 values."},
        {"{% set a, b = 5 %}", "{}", "!Cannot unpack non-array value for tuple assignment."},
        {"{% set ns = namespace(n=0) %}{% for i in [1, 2] %}{% set ns.n = ns.n + i %}{% set n = 9 %}{% endfor %}{{ ns.n }}{{ n }}", "{}", "3"},
        {"{% set s = 'x' %}{% set s.x = 1 %}{{ s }}", "{}", "x"},
        {"{% set d = {} %}{% set d[1] = 2 %}", "{}", "!Computed property key must be a string"},
        {"{% set d = {} %}{% set d['k'] = 2 %}{{ d.k }}", "{}", "2"},
        {"{% set a = {'b': {}} %}{% set a.b.c = 1 %}{{ a.b.c }}", "{}", ""},
        {"{% filter upper %}abc{% endfilter %}", "{}", "ABC"},
        {"{% filter nosuch %}x{% endfilter %}", "{}", "!Unknown filter: nosuch"},
        {"{% filter 42 %}x{% endfilter %}", "{}", "!Invalid filter expression in filter statement"},
        {"{% filter indent(2, true) %}a\nb{% endfilter %}", "{}", "  a\n  b"},
        {"{% filter upper %}{% set y = 'q' %}{{ y }}{% endfilter %}{{ y }}", "{}", "Qq"},
        {"{% generation %}x{% endgeneration %}", "{}", "x"},
        {"{{ none }}{{ undefined_name }}|{{ true }}{{ 1.0 }}", "{}", "|true1.0"},
        {"{% break %}", "{}", "!control: break outside of a loop"},
        {"a{# note #}b", "{}", "ab"},
        {"a  {#- note -#}  b", "{}", "ab"},
        {"line\n", "{}", "line"},
    });
}

// Member or index access on missing or non-container values yields undefined instead of failing,
// and 'and' and 'or' return one of their operands rather than a bool. A ternary without else gives
// undefined when false. String indexes count characters, not bytes, and negative ones count from
// the end. Out-of-range, double and string indexes give nothing.
TEST(RenderCases, Expressions) {
    // Ordinary slices follow Python, e.g. 'abcdef'[1:3] is 'bc' and [::-1] reverses. Bounds of
    // 10^18 magnitude still give results without integer overflow. A zero step is an error, while
    // a non-int step or a none bound counts as omitted. The unpacking star is accepted only as a
    // call argument and needs an array, and filters and tests are looked up by name at render
    // time.
    checkCases({
        {"{{ missing.x }}{{ missing[0] }}{{ (5).x }}", "{}", ""},
        {"{{ 0 or 'x' }}{{ 1 and 'y' }}{{ false and undefined_fn() }}{{ [] or none }}", "{}", "xyfalse"},
        {"{{ 'a' if false }}|{{ 'a' if true else 'b' }}", "{}", "|a"},
        {"{{ -true }}", "{}", "!Cannot negate non-numeric value"},
        {"{{ +'1' }}", "{}", "!Cannot apply unary plus to non-numeric value"},
        {"{{ -(-1.5) }}", "{}", "1.5"},
        {"{{ [*xs] }}", "{\"xs\": [1, 2]}", "!Unpacking operator can only be used in function calls"},
        {"{{ range(*xs) }}", "{\"xs\": [1, 3]}", "[1, 2]"},
        {"{{ range(*3) }}", "{}", "!Cannot unpack non-array value"},
        {"{{ x() }}", "{\"x\": 1}", "!Cannot call non-function value"},
        {"{{ s[1] }}{{ s[-1] }}|{{ s[5] }}{{ s[-6] }}", "{\"s\": \"h\u00e9llo\"}", "\u00e9o|"},
        {"{{ xs[-1] }}|{{ xs[3] }}{{ xs[1.0] }}{{ xs['1'] }}", "{\"xs\": [10, 20, 30]}", "30|"},
        {"{{ d.a }}{{ d['items'] }}{{ d.items()|length }}", "{\"d\": {\"items\": 1, \"a\": 2}}", "212"},
        {"{{ 'abcdef'[1:3] }}|{{ 'abcdef'[-2:] }}|{{ 'abcdef'[::-1] }}|{{ [1, 2, 3, 4][::2] }}", "{}", "bc|ef|fedcba|[1, 3]"},
        {"{{ 'abc'[10:] }}|{{ 'abcdef'[-7::2] }}|{{ 'abcdef'[10::-2] }}", "{}", "|bdf|eca"},
        {"{{ 'ab'[-1000000000000000000:] }}{{ 'ab'[:1000000000000000000] }}", "{}", "abab"},
        {"{{ 'abcdef'[-1000000000000000000::3] }}", "{}", "cf"},
        {"{{ xs[::0] }}", "{\"xs\": [1]}", "!Slice step cannot be zero"},
        {"{{ 5[1:] }}", "{}", "!Slice requires array or string"},
        {"{{ xs[::'a'] }}{{ xs[none:2] }}", "{\"xs\": [1, 2, 3]}", "[1, 2, 3][1, 2]"},
        {"{{ x | nosuch }}", "{}", "!Unknown filter: nosuch"},
        {"{{ x is nosuch }}", "{}", "!Unknown test: nosuch"},
        {"{{ 3 is odd }}{{ 3 is not odd }}", "{}", "truefalse"},
        {"{{ x | f(*xs) }}", "{}", "!Unpacking operator can only be used in function calls"},
        {"{{ 3 | range }}", "{}", "[0, 1, 2]"},
        {"{{ 1 + 2 * 3 }} {{ 7 // 2 }} {{ 7 % 3 }} {{ 2 ** 3 }} {{ 'a' ~ 1 }} {{ 1 in [1] }}", "{}", "7 3 1 8 a1 true"},
        {"{{ -x }}", "{\"x\": -9223372036854775808}", "!Integer overflow in negation (-9223372036854775808)"},
        {"{{ 'x' * 1000000000000000000 }}", "{}", "!String repetition would exceed 67108864 bytes (x and 1000000000000000000)"},
        // Operands read in place must survive template code that a later
        // operand runs, and a sum printed straight into the output must
        // leave no part of it behind when a macro breaks out of the loop.
        {"{% set ns = namespace(v='x') %}{% macro g() %}{% set ns.v = 'y' %}x{% endmacro %}{{ ns.v == g() }}{{ ns.v }}", "{}", "truey"},
        {"{% set ns = namespace(d={'x': 'old'}) %}{% macro g() %}{% set ns.d = {'x': 'new'} %}x{% endmacro %}{{ ns.d[g()] }}{{ ns.d.x }}", "{}", "oldnew"},
        {"{% macro m() %}{% break %}{% endmacro %}{% for i in [1, 2] %}<{{ 'a' ~ i ~ m() }}{% endfor %}>", "{}", "<>"},
        {"{{ 1 + 2 ~ 'a' + 3 }}|{{ 1 + 2 + 3 }}|{{ xs + [3] }}|{{ 'a' + xs + 'b' }}|{{ 'x' ~ none }}|{{ 1 + 'a' }}", "{\"xs\": [1, 2]}", "12a3|6|[1, 2, 3]|a[1, 2]b|x|1a"},
        {"{{ 'a' + 1 + 'b' + xs + none }}", "{\"xs\": {\"k\": \"v\"}}", "a1b{k: v}"},
        {"{{ 'a' ~ [1] + 2 }}", "{}", "a[1]2"},
        {"{{ [1] + 2 ~ 'a' }}", "{}", "[1]2a"},
        {"{{ [1] + 2 + 'a' }}", "{}", "!Cannot add values of different types ([1] and 2)"},
        {"{{ 1 ~ none }}", "{}", "!Cannot concatenate values of different types (1 and )"},
    });
}

// Sources and expectations sit in two vectors matched by index, because several sources are built
// by concatenation with the shared macro m.
TEST(RenderCases, Macros) {
    // m(1, 2, 3) shows that surplus positional arguments are dropped, and m() prints only b's
    // default because a is undefined. Keyword arguments bind by name in any order.
    const std::string m = "{% macro m(a, b=2) %}{{ a }}{{ b }}{% endmacro %}";
    // A parameter with neither argument nor default reads the caller's variable of that name
    // ('72'), and the default x=y is evaluated at the call, after y is set. Extra keywords such as
    // c become macro variables, and sets inside the macro stay local. caller() passes call-block
    // arguments, leaving missing ones undefined, and a break inside a macro ends the enclosing
    // loop.
    const std::vector<std::string> sources{
        m + "{{ m(1) }}|{{ m(1, 3) }}|{{ m(b=5, a=4) }}|{{ m(1, 2, 3) }}|{{ m() }}",
        m + "{% set a = 7 %}{{ m() }}",
        "{% macro m(x=y) %}{{ x }}{% endmacro %}{% set y = 3 %}{{ m() }}",
        "{% macro m(a) %}{{ a }}{{ c }}{% set inner = 1 %}{% endmacro %}{{ m(1, c=9) }}{{ inner }}",
        "{% macro w() %}[{{ caller() }}]{% endmacro %}{% call w() %}x{% endcall %}",
        "{% macro w() %}{{ caller(5) }}{% endmacro %}{% call(n) w() %}{{ n }}{% endcall %}",
        "{% macro w() %}{{ caller() }}{% endmacro %}{% call(n) w() %}[{{ n }}]{% endcall %}",
        "{% macro w() %}{{ caller(2) }}{% endmacro %}{% call(1) w() %}x{% endcall %}",
        "{% call 'text' %}x{% endcall %}",
        "{% call range(3) %}x{% endcall %}",
        "{% macro f(n) %}{% if n > 0 %}{{ n }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(3) }}",
        "{% macro m() %}{% endmacro %}{{ m }}",
        "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}",
        "{% macro m() %}{% break %}{% endmacro %}{% for i in [1, 2] %}{{ i }}{{ m() }}{% endfor %}",
        "{% set ns = namespace() %}{% macro keep() %}{% set ns.c = caller %}{{ caller() }}{% endmacro %}"
        "{% call keep() %}body{% endcall %}{{ ns.c() }}",
        "{% set ns = namespace() %}{% macro keep() %}{% set ns.c = caller %}{% endmacro %}"
        "{% for i in [1] %}{% call keep() %}in loop{% endcall %}{% endfor %}{{ ns.c() }}",
    };
    const std::vector<std::string> expected{
        "12|13|45|12|2", "72", "3", "19", "[x]", "5", "[]",
        "!Caller parameter must be an identifier", "!Cannot call non-function value", "[0, 1, 2]",
        "321", "[Macro m]", "!Template evaluation nests too deeply (more than 768 levels)", "1",
        "bodybody", "!caller called after its call block ended",
    };
    // A row added to one vector alone fails here instead of pairing sources with the wrong
    // expectations.
    ASSERT_EQ(sources.size(), expected.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Every source runs with an empty context, and renderOrError does not read the Case's
        // empty expected field.
        EXPECT_EQ(renderOrError({sources[i].c_str(), "{}", ""}), expected[i]) << sources[i];
    }
}

// The loop object gives index from 1, index0, revindex, revindex0, first, last, length and cycle.
// cycle picks its argument by index0 and prints nothing when it has none, so three items give
// 'odd', 'even', 'odd'.
TEST(RenderCases, ForLoops) {
    // Iterating an object yields its keys in order, and two loop variables take key and value.
    // With two names, a short inner array or a string item leaves the second name undefined. A
    // variable set in the body is visible in later iterations but not after the loop. An inner
    // loop's loop object shadows the outer one only inside it. Rebinding loop lasts until the next
    // item, the assigned dict is not written to, and a loop variable named loop is replaced by the
    // loop object.
    checkCases({
        // An inline test filters first: the loop counts what it keeps, and
        // else runs when it keeps nothing.
        {"{% for x in [1, 2, 3] if x != 2 %}{{ loop.index }}{% endfor %}", "{}", "12"},
        {"{% for x in [1, 2, 3] if x != 2 %}{{ x }}/{{ loop.index }}/{{ loop.length }},{% endfor %}", "{}",
         "1/1/2,3/2/2,"},
        {"{% for x in [1, 2, 3] if x != 3 %}{{ loop.first }}{{ loop.last }}{{ loop.revindex0 }} {% endfor %}", "{}",
         "truefalse1 falsetrue0 "},
        {"{% for x in [3, 1, 2] if x > 1 %}{{ loop.cycle('a', 'b') }}{{ loop.index0 }}{% endfor %}", "{}", "a0b1"},
        {"{% for x in [1, 2] if x > 5 %}a{% else %}b{% endfor %}", "{}", "b"},
        {"{% for k, v in {'a': 1, 'b': 2, 'c': 3} if v != 1 %}{{ k }}{{ loop.index }}{% endfor %}", "{}", "b1c2"},
        {"{% for c in 'abc' if c != 'a' %}{{ c }}{{ loop.index }}{{ loop.last }}{% endfor %}", "{}",
         "b1falsec2true"},
        // The test sees the outer loop's "loop", not the one being built.
        {"{% for a in [1, 2] %}{% for b in [1, 2, 3] if loop.index == b %}{{ b }}{% endfor %};{% endfor %}", "{}",
         "1;2;"},
        // The messages of a chat, the system message filtered out inline.
        {"{% for m in messages if m.role != 'system' %}{% if (m.role == 'user') != (loop.index0 % 2 == 0) %}!"
         "{% endif %}{{ loop.index0 }}{{ m.role[0] }}{% endfor %}",
         R"({"messages": [{"role": "system"}, {"role": "user"}, {"role": "assistant"}]})", "0u1a"},
        {"{% for x in [] %}a{% else %}b{{ loop }}{% endfor %}", "{}", "b"},
        {"{% for c in 'ab' %}{{ c }}-{% endfor %}", "{}", "a-b-"},
        {"{% for k in obj %}{{ k }}{% endfor %}|{% for k, v in obj %}{{ k }}={{ v }};{% endfor %}", "{\"obj\": {\"a\": 1, \"b\": 2}}", "ab|a=1;b=2;"},
        {"{% for a, b in [[1, 2], [3]] %}{{ a }}{{ b }};{% endfor %}", "{}", "12;3;"},
        {"{% for a, b in 'xy' %}{{ a }}{{ b }};{% endfor %}", "{}", "x;y;"},
        {"{% for x in 5 %}{% endfor %}", "{}", "!Cannot iterate over non-iterable value"},
        {"{% for x in nothing %}{% endfor %}", "{}", "!Cannot iterate over non-iterable value"},
        {"{% for x in [1, 2, 3] %}{{ loop.cycle('odd', 'even') }}{{ loop.cycle() }}{% endfor %}", "{}", "oddevenodd"},
        {"{% for x in [1, 2, 3] %}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}{{ loop.index0 }};{% endfor %}", "{}",
         "32truefalse30;21falsefalse31;10falsetrue32;"},
        {"{% for x in [1, 2, 3] %}{% if x == 2 %}{% break %}{% endif %}{{ x }}{% endfor %}", "{}", "1"},
        {"{% for x in 'abc' %}{% if x == 'b' %}{% continue %}{% endif %}{{ x }}{% endfor %}", "{}", "ac"},
        {"{% for x in [1, 2] %}{% if x == 2 %}{{ y }}{% endif %}{% set y = x %}{% endfor %}{{ y }}", "{}", "1"},
        {"{% for x in [1] %}{% for y in [2] %}{{ loop.index }}{% endfor %}{{ loop.length }}{% endfor %}", "{}", "11"},
        // The loop object is rewritten in place from item to item: what a
        // template kept of an earlier item stays as it was.
        {"{% for x in [1, 2, 3] %}{% if loop.first %}{% set first = loop %}{% set c = loop.cycle %}{% endif %}"
         "{{ first.index }}{{ loop.index }}{{ c('a', 'b') }};{% endfor %}", "{}", "11a;12a;13a;"},
        {"{% for x in [1, 2] %}{{ loop.index }}{% set loop = {'a': 1} %}{{ loop.a }}{% endfor %}", "{}", "1121"},
        {"{% set d = {'index': 0, 'index0': 0, 'first': 0, 'last': 0, 'length': 0, 'revindex': 0, 'revindex0': 0, "
         "'cycle': 0} %}{% for x in [1, 2] %}{{ loop.index }}{% set loop = d %}{% endfor %}{{ d.index }}", "{}", "120"},
        {"{% for loop in [7, 8] %}{{ loop.index }}{% endfor %}", "{}", "12"},
    });
}

// Arguments bind positionally and then by keyword against each filter's parameter names, and
// surplus positionals are ignored, as wordwrap(1, 2, 3) shows. A parameter given both ways or an
// unknown keyword is an error, and a missing required one is named in the message. Tests and
// methods such as d.get report through the same wording, ending 'for filter.'.
TEST(RenderCases, ArgumentBinding) {
    checkCases({
        {"{{ 'a b'|wordwrap }}|{{ 'a b'|wordwrap(1) }}|{{ 'a b'|wordwrap(1, 2, 3) }}", "{}", "a b|a\nb|a\nb"},
        {"{{ 'a b'|wordwrap(40, width=3) }}", "{}", "!Argument 'width' passed both positionally and as keyword."},
        {"{{ 'a b'|wordwrap(widht=3) }}", "{}", "!Unexpected keyword argument 'widht' for filter."},
        {"{{ [1]|selectattr }}", "{}", "!Missing required argument 'attribute' for filter."},
        {"{{ 1 is divisibleby }}", "{}", "!Missing required argument 'divisor' for filter."},
        {"{{ d.get() }}", "{\"d\": {}}", "!Missing required argument 'key' for filter."},
        {"{{ d.get(key=none) }}", "{\"d\": {\"\": 4}}", "4"},
    });
}

// upper ignores extra positionals but rejects unknown keywords and non-strings. length counts
// grapheme clusters (a letter with a combining mark is 1) and gives 0 for undefined. default with
// one argument replaces only undefined, keeping none and false. random picks among an object's
// keys and gives nothing for non-sequences or empty ones, and reverse works cluster by cluster.
TEST(RenderCases, BasicFilters) {
    checkCases({
        {"{{ 'abc'|upper(1) }}{{ 'ABC'|lower }}{{ '\u00df'|upper }}", "{}", "ABCabcSS"},
        {"{{ 'abc'|upper(x=1) }}", "{}", "!Unexpected keyword argument 'x' for filter."},
        {"{{ 5|upper(x=1) }}", "{}", "!upper filter requires string"},
        {"{{ 5|length(x=1) }}", "{}", "!Unexpected keyword argument 'x' for filter."},
        {"{{ missing|length }}{{ {'a': 1, 'b': 2}|count }}{{ 'e\u0301'|length }}", "{}", "021"},
        {"{{ none|length }}", "{}", "!length filter requires string, array, or object"},
        {"{{ [1, 'a', none, [2, 'b']]|join('-') }}|{{ []|join }}", "{}", "1-a--[2, 'b']|"},
        {"{{ [1]|join(1) }}", "{}", "!join filter requires string separator"},
        {"{{ 'ab'|join }}", "{}", "!join filter requires array"},
        {"{{ missing|default('x') }}|{{ none|default('x') }}|{{ false|default('x') }}", "{}", "x||false"},
        {"{{ false|default('x', true) }}|{{ ''|default('x', true) }}|{{ 0|default('x', true) }}", "{}", "x||0"},
        {"{{ 1|default }}", "{}", "!Missing required argument 'default_value' for filter."},
        {"{{ ''|first }}{{ []|last }}|{{ 'ab'|first }}{{ [1, 2]|last }}", "{}", "|a2"},
        {"{{ {}|first }}", "{}", "!first filter requires array or string"},
        {"{{ {'k': 1}|random }}|{{ 5|random }}{{ []|random }}", "{}", "k|"},
        {"{{ [1, 2, 3]|reverse }}|{{ 'ae\u0301'|reverse }}", "{}", "[3, 2, 1]|e\u0301a"},
        {"{{ {}|reverse }}", "{}", "!reverse filter requires array or string"},
    });
}

// sort is ascending, with reverse as its first argument. Without case sensitivity, ties keep their
// input order, so 'a' stays before 'A'. groupby orders groups by first appearance, and items
// lacking the attribute form a group with an empty grouper. slice deals items round-robin into
// columns, padding short ones with the fill value or an empty slot. map and select look up a
// filter or test per item, so an unknown name fails only when there is an item.
TEST(RenderCases, SequenceFilters) {
    checkCases({
        {"{{ [3, 1, 2]|sort }}{{ [3, 1, 2]|sort(true) }}{{ [2, 1.5]|sort }}", "{}", "[1, 2, 3][3, 2, 1][1.5, 2]"},
        {"{{ ['b', 'A', 'a']|sort }}{{ ['b', 'A', 'a']|sort(case_sensitive=false) }}{{ ['a', 'A']|sort(case_sensitive=false) }}", "{}",
         "['A', 'a', 'b']['A', 'a', 'b']['a', 'A']"},
        {"{{ [1, 'a']|sort }}", "{}", "!Cannot compare values of different types (a and 1)"},
        {"{{ [none]|sort }}{{ 'ba'|sort(x=1) }}", "{}", "[][]"},
        {"{% for g in ms|groupby('role') %}{{ g.grouper }}:{{ g.list|length }};{% endfor %}", "{\"ms\": [{\"role\": \"u\"}, {\"role\": \"a\"}, {\"role\": \"u\"}, {}]}", "u:2;a:1;:1;"},
        {"{{ [1]|groupby(1) }}", "{}", "!groupby filter requires attribute parameter"},
        {"{{ [1, 2, 3, 4, 5]|slice(2) }}|{{ [1, 2, 3, 4, 5]|slice(2, 0) }}|{{ []|slice(2) }}", "{}", "[[1, 3, 5], [2, 4, ]]|[[1, 3, 5], [2, 4, 0]]|[[], []]"},
        {"{{ [1]|slice(0) }}", "{}", "!slice filter requires positive integer numSlices parameter"},
        {"{{ ['a', 'b']|map('upper') }}{{ []|map('nosuch') }}{{ ms|map(attribute='n') }}", "{\"ms\": [{\"n\": 1}, {}]}", "['A', 'B'][][1, ]"},
        {"{{ ['a']|map('nosuch') }}", "{}", "!Unknown filter: nosuch"},
        {"{{ [[1], [2, 3]]|map('join', 'x') }}", "{}", "['1', '23']"},
        {"{{ [1, 2, 3]|select('odd') }}{{ [1, 2, 3]|reject('odd') }}{{ [0, 1, '', 'a', none]|select }}{{ [0, 1, '', 'a', none]|reject }}", "{}",
         "[1, 3][2][1, 'a'][0, '', ]"},
        {"{{ [3, 4, 6]|select('divisibleby', 3) }}{{ ms|selectattr('n', 'divisibleby', 3)|length }}", "{\"ms\": [{\"n\": 3}, {\"n\": 4}]}", "[3, 6]1"},
        {"{{ [1]|select('nosuch') }}", "{}", "!Unknown test: nosuch"},
        {"{{ ms|selectattr('on')|length }}{{ ms|rejectattr('on')|length }}", "{\"ms\": [{\"on\": true}, {\"on\": false}, {}]}", "12"},
        {"{{ [1]|rejectattr(2) }}", "{}", "!rejectattr filter requires attribute parameter"},
        {"{{ {'a': 1}|attr('a') }}{{ 5|attr('a') }}", "{}", "1"},
        {"{{ {}|attr(1) }}", "{}", "!attr filter requires attribute parameter"},
    });
}

// center puts the odd extra space on the right ('ab' in 5 gets one space left, two right) and
// leaves longer text alone. Non-strings pass unchanged through trim and center and count 0 words.
// wordwrap never splits a long word. Replacing an empty string inserts the new text at each
// position, and a count limits the insertions ('-a-bc'). format substitutes only %s, leaving %d,
// %% and unmatched %s as written.
TEST(RenderCases, StringFilters) {
    checkCases({
        {"{{ 42|string }}{{ none|string }}{{ [1, 'a']|string }}", "{}", "42[1, 'a']"},
        {"[{{ ' \t a b \n'|trim }}]{{ 5|trim(x=1) }}", "{}", "[a b]"},
        {"{{ 'hELLO wORLD'|capitalize }}|{{ 'hello wORLD'|title }}", "{}", "Hello world|Hello World"},
        {"[{{ 'ab'|center(5) }}][{{ 'abc'|center(2) }}]{{ 5|center(9) }}", "{}", "[ ab  ][abc]5"},
        {"{{ 'a'|center('x') }}", "{}", "!center filter requires width parameter"},
        {"{{ 'a'|center(1000000000000000000) }}", "{}", "!Result is too large (more than 67108864 bytes or items)"},
        {"{{ '  a  b\nc '|wordcount }}{{ 5|wordcount }}", "{}", "30"},
        {"{{ 'aaa bbb ccc'|wordwrap(7) }}|{{ 'averylongword x'|wordwrap(4) }}", "{}", "aaa bbb\nccc|averylongword\nx"},
        {"{{ 'hello world'|truncate(8) }}|{{ 'hello world'|truncate(8, true) }}|{{ 'hi'|truncate(8) }}|{{ 'hello world'|truncate(8, end='!') }}", "{}",
         "hello...|hello wo...|hi|hello!"},
        {"{{ 'abc'|truncate(-1) }}", "{}", "!truncate filter requires a non-negative length"},
        {"{{ 'a\n\nb'|indent(2) }}|{{ 'a\n\nb'|indent(2, true, true) }}|{{ 'a\nb'|indent('> ') }}", "{}", "a\n\n  b|  a\n  \n  b|a\n> b"},
        {"{{ 'a\nb'|indent(-1) }}", "{}", "!indent filter requires a non-negative width"},
        {"{{ 'aaa'|replace('a', 'b', 2) }}|{{ 'abc'|replace('', '-') }}|{{ 'abc'|replace('', '-', 2) }}|{{ 5|replace('a', 'b') }}", "{}", "bba|-a-b-c-|-a-bc|5"},
        {"{{ 'a'|replace(1, 'b') }}", "{}", "!replace() requires 'old' and 'new' string arguments."},
        {"{{ '%s-%s %d %%'|format(1, 'x') }}|{{ '%s'|format }}|{{ '%s %s'|format(1) }}", "{}", "1-x %d %%|%s|1 %s"},
        {"{{ '<b>bold</b>  text <>\n'|striptags }}", "{}", "bold text <>"},
    });
}

// dictsort orders keys case-insensitively by default, so 'C' follows 'b', and can sort by value in
// reverse. list of an object gives its values. unique compares strictly, keeping 1 beside 1.0 and
// 'a' beside 'A'. batch pads the last batch with the fill value or an empty slot. tojson escapes
// quotes and newlines but leaves '/' and non-ASCII text as they are, and encodes functions and
// undefined as null.
TEST(RenderCases, CollectionFilters) {
    checkCases({
        {"{{ {'b': 1, 'a': 2, 'C': 3}|dictsort }}|{{ {'b': 1, 'a': 2}|dictsort(by='value', reverse=true) }}", "{}",
         "[['a', 2], ['b', 1], ['C', 3]]|[['a', 2], ['b', 1]]"},
        {"{{ {'x': 1}|items }}{{ 'ab'|items }}", "{}", "[['x', 1]][]"},
        {"{{ 'ab'|list }}{{ {'x': 1, 'y': 2}|list }}{{ 5|list }}", "{}", "['a', 'b'][1, 2][]"},
        {"{{ [1, 1.0, 'a', 'A', 1]|unique }}", "{}", "[1, 1.0, 'a', 'A']"},
        {"{{ [1, 2, 3, 4, 5]|batch(2) }}|{{ [1, 2, 3]|batch(2, 0) }}|{{ []|batch(3) }}|{{ 'ab'|batch('x') }}", "{}",
         "[[1, 2], [3, 4], [5, ]]|[[1, 2], [3, 0]]|[]|[]"},
        {"{{ [1]|batch(0) }}", "{}", "!batch filter requires positive integer batchSize parameter"},
        {"{{ {'a': 1, 'b': [true, none, 'x\"/\u00e9\n']}|tojson }}", "{}", "{\"a\": 1, \"b\": [true, null, \"x\\\"/\u00e9\\n\"]}"},
        {"{{ {'a': [1], 'b': {}}|tojson(indent=2) }}", "{}", "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}"},
        {"{{ {'a': 1}|tojson(0) }}{{ [range]|tojson }}{{ missing|tojson }}", "{}", "{\"a\": 1}nullnull"},
        {"{{ []|pprint }}|{{ 'ab'|pprint }}|{{ 1.0|pprint }}|{{ none|pprint }}|{{ [1, 2]|pprint }}", "{}", "[]|\"ab\"|1.0||[\n  1,\n  2\n]"},
    });
}

// Test names resolve against variables first, but only a function value overrides a test. The
// joiner returns '' on its first call and ',' afterwards, giving false, not(',') = false, then
// true. An int or a macro under the name leaves the built-in test in place. divisibleby 0 is
// false, and the int64 minimum is divisible by -1 without overflow.
TEST(RenderCases, Tests) {
    checkCases({
        {"{{ x is defined }}{{ x is undefined }}{{ x is none }}{{ none is defined }}{{ none is none }}", "{}", "falsetruefalsetruetrue"},
        // A function bound under a test's name is called instead.
        {"{% set defined = joiner(',') %}{{ 1 is defined }}{{ 1 is not defined }}{{ 1 is defined }}", "{}", "falsefalsetrue"},
        {"{% set string = 1 %}{% macro odd() %}{% endmacro %}{{ 'a' is string }}{{ 1 is odd }}{{ m.x is not none }}", "{\"m\": {\"x\": null}}", "truetruefalse"},
        {"{{ true is boolean }}{{ true is number }}{{ 1 is number }}{{ 1 is integer }}{{ 1 is true }}{{ 1.0 is float }}{{ 1.0 is integer }}", "{}",
         "truefalsetruetruefalsetruefalse"},
        {"{{ -3 is odd }}{{ -4 is even }}{{ 2.0 is even }}{{ 2.5 is even }}{{ 2.5 is odd }}", "{}", "truetruetruefalsefalse"},
        {"{{ 7 is divisibleby 0 }}{{ 7 is divisibleby 0.0 }}{{ 9 is divisibleby 3.0 }}{{ 'a' is divisibleby 1 }}{{ x is divisibleby(-1) }}", "{\"x\": -9223372036854775808}",
         "falsefalsetruefalsetrue"},
        {"{{ '' is lower }}{{ '12' is upper }}{{ 'aB' is lower }}{{ 'aB' is upper }}", "{}", "truetruefalsefalse"},
        {"{{ ['e', 'count', 'nosuch']|select('filter') }}{{ ['==', 'nosuch', 'lessthan']|select('test') }}", "{}", "['e', 'count']['==', 'lessthan']"},
        {"{{ {} is mapping }}{{ [] is sequence }}{{ {} is sequence }}{{ 'a' is iterable }}{{ range is callable }}{{ 'x' is escaped }}", "{}",
         "truetruefalsetruetruefalse"},
        {"{{ 1 is eq 1.0 }}{{ 1 is equalto 2 }}{{ 1 is ne 2 }}{{ 2 is gt 1 }}{{ 'a' is lt 1 }}{{ 2 is ge 2 }}{{ 2 is le 1 }}{{ 1 is lessthan 2 }}", "{}",
         "truefalsetruetruefalsetruefalsetrue"},
        {"{{ [1, 2, 3]|select('==', 2) }}{{ [1, 2, 3]|select('!=', 2) }}{{ [1, 2, 3]|select('>', 1) }}{{ [1, 2, 3]|select('<=', 2) }}", "{}",
         "[2][1, 3][2, 3][1, 2]"},
        {"{{ 1 is sameas 1.0 }}{{ none is sameas none }}{{ x is sameas none }}{{ none is sameas false }}{{ [1] is sameas([1]) }}", "{}",
         "truetruefalsefalsefalse"},
        {"{{ ['b', 'z', 1]|select('in', 'abc') }}{{ ['k', 'z']|select('in', {'k': 1}) }}{{ [1, 3]|select('in', [2, 1.0]) }}{{ [1]|select('in', 5) }}", "{}",
         "['b']['k'][1][]"},
        {"{{ [1]|select('in', ['a', 1]) }}", "{}", "!Cannot compare values of different types (a and 1)"},
        {"{{ x is defined(1, 2) }}{{ [1]|select('eq') }}", "{\"x\": 1}", "!Missing required argument 'b' for filter."},
    });
}

// range follows Python's arguments and ignores unknown keywords. Its length is capped, and a range
// ending at the int64 maximum steps without overflow. lipsum(1, false, 3, 3) makes one three-word
// paragraph ending in '.'. raise_exception with a non-string message carries none. dict ignores
// positional arguments, a cycler's next wraps around, and a joiner returns '' on its first call. A
// context variable named range does not replace the global.
TEST(RenderCases, Globals) {
    checkCases({
        {"{{ range(5) }}{{ range(2, 5) }}{{ range(10, 0, -3) }}{{ range(0) }}{{ range(5, 2) }}{{ range(3, x=1) }}", "{}",
         "[0, 1, 2, 3, 4][2, 3, 4][10, 7, 4, 1][][][0, 1, 2]"},
        {"{{ range(1, 2, 0) }}", "{}", "!range() step argument must not be zero"},
        {"{{ range(1.5) }}", "{}", "!range() stop argument must be an integer"},
        {"{{ range(1, 'a') }}", "{}", "!range() arguments must be integers"},
        {"{{ range() }}", "{}", "!range() takes 1 to 3 arguments"},
        {"{{ range(1000000000000000000) }}", "{}", "!Result is too large (more than 67108864 bytes or items)"},
        {"{{ range(9223372036854775806, 9223372036854775807, 5) }}", "{}", "[9223372036854775806]"},
        {"{{ lipsum(0) }}|{{ lipsum(1, false, 3, 3).split(' ')|length }}{{ lipsum(1, false, 3, 3)[-1] }}", "{}", "|3."},
        {"{{ lipsum(1, 1) }}", "{}", "!Invalid arguments for lipsum()"},
        {"{{ lipsum(-1) }}", "{}", "!Invalid arguments for lipsum()"},
        {"{{ lipsum(1000000000) }}", "{}", "!Result is too large (more than 67108864 bytes or items)"},
        {"{{ raise_exception('boom') }}", "{}", "!raised: boom"},
        {"{{ raise_exception(3) }}", "{}", "!raised: (none)"},
        {"{{ dict(a=1) }}{{ namespace(a=1, b=2) }}{{ dict(1, 2) }}", "{}", "{a: 1}{a: 1, b: 2}{}"},
        {"{% set c = cycler(1, 2, 3) %}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.next() }}{{ c.reset() }}{{ c.next() }}{{ c.current }}", "{}", "123111"},
        {"{{ cycler() }}", "{}", "!cycler() requires at least one argument"},
        {"{% set j = joiner('|') %}{{ j() }}a{{ j() }}b{{ j() }}c", "{}", "a|b|c"},
        {"{{ joiner(sep=1) }}", "{}", "!joiner separator must be a string"},
        {"{{ strftime_now() }}", "{}", "!strftime_now takes exactly 1 argument"},
        {"{{ strftime_now(5) }}", "{}", "!strftime_now format argument must be a string"},
        {"{{ strftime_now('x%e\\'%') }}", "{}", "x%e'%"},
        {"{{ range }}", "{\"range\": \"shadowed\"}", "[Function]"},
    });
}

TEST(RenderCases, MemberMethods) {
    checkCases({
        {"{{ s.upper() }}{{ s.lower() }}{{ s.title() }}", "{\"s\": \"aB c\"}", "AB Cab cAb C"},
        {"[{{ s.strip() }}][{{ s.lstrip() }}][{{ s.rstrip() }}]", "{\"s\": \" \\t x \\n\"}", "[x][x \n][ \t x]"},
        {"{{ 'a  b'.split() }}{{ 'a,,b'.split(',') }}{{ 'a,,b'.split(',', 1) }}{{ 'a,b'.split(',', 0) }}{{ 'a b c'.split(none, 1) }}", "{}",
         "['a', 'b']['a', '', 'b']['a', ',b']['a,b']['a', 'b', 'c']"},
        {"{{ 'aa'.replace('a', 'aa', 1) }}|{{ 'a'.replace('a', 'aa', 2) }}|{{ 'ab'.replace('a', 'x', 0) }}|{{ 'abc'.replace('', '-', 2) }}", "{}", "aaa|aa|ab|-a-bc"},
        {"{{ 'a'.replace(1, 'b') }}", "{}", "!replace() requires 'old' and 'new' string arguments"},
        {"{{ 'abc'.startswith('ab') }}{{ 'abc'.endswith('abc') }}{{ 'e\u0301'.startswith('\u00e9') }}", "{}", "truetruetrue"},
        {"{{ 'a'.startswith(5) }}", "{}", "!startswith() requires a string prefix"},
        {"{{ 'a'.endswith(5) }}", "{}", "!endswith() requires a string suffix"},
        {"{{ d.items() }}{{ {}.items() }}{{ d.get(1) }}{{ d.get('zz') }}|{{ d.get('zz', 5) }}", "{\"d\": {\"1\": \"one\", \"b\": 2}}", "[['1', 'one'], ['b', 2]][]one|5"},
        {"{{ 'a'.nosuch }}{{ [1].x }}", "{}", ""},
        {"{{ [1].x() }}", "{}", "!Cannot call non-function value"},
    });
}

// forceescape writes double and single quotes as numeric entities, and escape re-escapes existing
// entities ('&amp;' becomes '&amp;amp;'). Non-strings escape to nothing. xmlattr drops none
// values, escapes quotes, starts with a space unless its argument is false, and rejects keys
// containing spaces. urlencode percent-encodes UTF-8 bytes while keeping '/', and joins object
// pairs with '&'. urlize keeps a trailing comma inside the link and leaves ftp and host-less URLs
// as text.
TEST(RenderCases, MarkupFilters) {
    checkCases({
        {"{{ '<a & \"b\" \\'c\\'>'|forceescape }}|{{ '&amp;'|e }}|{{ 5|escape }}{{ 5|forceescape(x=1) }}", "{}",
         "&lt;a &amp; &#34;b&#34; &#39;c&#39;&gt;|&amp;amp;|"},
        {"{{ 5|escape(x=1) }}", "{}", "!Unexpected keyword argument 'x' for filter."},
        {"{{ 5|safe }}{{ '<b>'|safe }}", "{}", "5<b>"},
        {"[{{ {'class': 'a b', 'id': 3, 'n': none}|xmlattr }}][{{ {'v': '\"\\''}|xmlattr(false) }}][{{ {}|xmlattr }}]", "{}",
         "[ class=\"a b\" id=\"3\"][v=\"&quot;'\"][]"},
        {"{{ {'data x': 1}|xmlattr }}", "{}", "!Invalid character in XML attribute key: 'data x'"},
        {"{{ 'a b&c=d/\u00e9'|urlencode }}|{{ {'k': 'a b', 'n': 1}|urlencode }}|{{ 5|urlencode }}", "{}", "a%20b&c=d/%C3%A9|k=a%20b&n=1|"},
        {"{{ 'see http://x.org/a and http://x.org/a, ftp://y'|urlize }}", "{}",
         "see <a href=\"http://x.org/a\">http://x.org/a</a> and <a href=\"http://x.org/a,\">http://x.org/a,</a> ftp://y"},
        {"{{ 'https://example.com/long'|urlize(10, true, target='_blank', rel='r') }}", "{}",
         "<a href=\"https://example.com/long\" rel=\"nofollow\" target=\"_blank\" rel=\"r\">https://ex...</a>"},
        {"{{ 'http:// http://:80'|urlize }}", "{}", "http:// http://:80"},
    });
}

// The minus in -3|abs belongs to the literal, so the result is 3. float parses hex-float and 'inf'
// strings but gives 0.0 for a leading space or a bool, while int gives 0 for '4.2' and '0x10' and
// falls back to its default on overflowing text. round goes half away from zero. filesizeformat
// uses decimal units unless binary is true, prints bytes below 1000 with the fraction cut, and
// rejects non-finite numbers or ones past the largest unit.
TEST(RenderCases, NumberFilters) {
    checkCases({
        {"{{ (-3)|abs }}{{ (-2.5)|abs }}{{ (-0.0)|abs }}{{ -3|abs }}", "{}", "32.50.03"},
        {"{{ missing|abs }}", "{}", "!abs filter requires number or integer"},
        {"{{ '-3'|abs }}", "{}", "!abs filter requires number or integer"},
        {"{{ x|abs }}", "{\"x\": -9223372036854775808}", "!Integer overflow in abs (-9223372036854775808)"},
        {"{{ 3|float }} {{ '2.5'|float }} {{ '-1e3'|float }} {{ '0x1p3'|float }} {{ 'inf'|float }} {{ ' 2.5'|float }} {{ ''|float('n/a') }} {{ true|float }}", "{}",
         "3.0 2.5 -1000.0 8.0 inf 0.0 n/a 0.0"},
        {"{{ 3.9|int }} {{ (-3.9)|int }} {{ '+42'|int }} {{ '-42'|int }} {{ '4.2'|int }} {{ '0x10'|int }} {{ '+'|int }} {{ '99999999999999999999'|int(7) }} {{ true|int }}", "{}",
         "3 -3 42 -42 0 0 0 7 0"},
        {"{{ x|int }}", "{\"x\": 1e300}", "!int filter cannot convert 1e+300 to an integer"},
        {"{{ 2.5|round }} {{ (-2.5)|round }} {{ 3.14159|round(2) }} {{ 1234|round(-2) }} {{ 2.1|round(0, 'ceil') }} {{ 2.9|round(method='floor') }} {{ 2.5|round(0, 'half') }} {{ '2.5'|round }} {{ 7|round }}", "{}",
         "3.0 -3.0 3.14 1200.0 3.0 2.0 2.5 2.5 7.0"},
        // Places beyond what a double holds, finer or coarser, round to the
        // value itself or to zero (and past the largest double for a ceiling
        // or floor away from zero), never to nan.
        {"{{ 1.5|round(1000000) }} {{ 1.5|round(400, 'floor') }} {{ x|round(100) }} {{ (-1.5)|round(-1000000) }} {{ 1.5|round(-400) }} {{ 1.5|round(-400, 'ceil') }} {{ (-1.5)|round(-400, 'floor') }} {{ 1.5|round(-400, 'floor') }}", "{\"x\": 1e300}",
         "1.5 1.5 1e+300 -0.0 0.0 inf -inf 0.0"},
        {"{{ 1500.0|filesizeformat }}|{{ 1536.0|filesizeformat(true) }}|{{ 1000000.0|filesizeformat }}|{{ 999.0|filesizeformat }}|{{ (-5.5)|filesizeformat }}|{{ 1500|filesizeformat }}", "{}",
         "1.5 kB|1.5 KiB|1.0 MB|999 Bytes|-5 Bytes|"},
        {"{{ x|filesizeformat }}", "{\"x\": 1e30}", "!filesizeformat filter cannot format 1e+30: no unit that large"},
        {"{{ ('inf'|float)|filesizeformat }}", "{}", "!filesizeformat filter requires a finite number"},
        {"{{ [1, 3.5, 2]|max }} {{ [1, 3.5, 2]|min }} {{ ['b', 'a', 'c']|max }} {{ [3, 3.0]|max }} {{ [1, 'a', 3]|max }} {{ []|max }}{{ 'ab'|max }}", "{}",
         "3.5 1 c 3 3 "},
        {"{{ (ms|max(attribute='age')).age }}", "{\"ms\": [{\"age\": 30}, {\"age\": 40}]}", "40"},
        {"{{ ms|max(attribute='age') }}", "{\"ms\": [{\"age\": 30}, {}]}", "!Cannot compare values of different types (30 and )"},
        {"{{ [1, 2, 3]|sum }} {{ [1, 2.5]|sum }} {{ [1, 2, 3]|sum(start=10) }} {{ ['a', 'b']|sum }} {{ ['a', 'b']|sum(start='') }} {{ [[1], [2]]|sum(start=[]) }} {{ []|sum }} {{ 'ab'|sum }}", "{}",
         "6 3.5 16 0ab ab [1, 2] 0 0"},
        {"{{ [1, true]|sum }}", "{}", "!Cannot add values of different types (1 and true)"},
        {"{{ ms|sum(attribute='p') }}", "{\"ms\": [{\"p\": 1.5}, {\"p\": 2}]}", "3.5"},
        {"{{ [9223372036854775807, 1]|sum }}", "{}", "!Integer overflow in sum (9223372036854775807 and 1)"},
    });
}

// Syntax that real chat templates use.
TEST(RenderCases, BlockSetFiltersJoinAttributeAndMembershipTests) {
    // A block set applies its filters in order to the captured body, for namespace attributes too.
    // join takes an attribute keyword to join one field of each item, and 'in' works inside select
    // and reject and as 'is in'.
    checkCases({
        {"{% set x | upper %}ab{% endset %}{{ x }}", "{}", "AB"},
        {"{% set x | replace('a', 'b') | upper %}a{{ 'a' }}{% endset %}{{ x }}|{{ x|length }}", "{}", "BB|2"},
        {"{% set ns = namespace(v='') %}{% set ns.v | trim %}  t  {% endset %}[{{ ns.v }}]", "{}", "[t]"},
        {"{% set x | nosuch %}a{% endset %}", "{}", "!Unknown filter: nosuch"},
        {"{{ users|join(', ', attribute='name') }}", R"({"users": [{"name": "a"}, {"name": "b"}]})", "a, b"},
        {"{{ users|join(attribute=1) }}", R"({"users": [{"n": 1}]})", "!join filter requires string attribute"},
        {"{{ [1, 2, 3]|select('in', [2, 3])|list }}", "{}", "[2, 3]"},
        {"{{ ['a', 'b']|reject('in', 'xa')|list }}", "{}", "['b']"},
        {"{{ 2 is in [1, 2] }}|{{ 5 is in [1] }}|{{ 5 is not in [1] }}", "{}", "true|false|true"},
        {"{% if 'k' is in {'k': 1} %}y{% endif %}", "{}", "y"},
        {"a {%+ if true %}x{% endif %}", "{}", "a x"},
    });
    // "{%+" keeps the indentation that block stripping would remove.
    const Template stripping("  {% if true %}a{% endif %}\n  {%+ if true %}b{% endif %}", {true, false});
    // Passed positionally to Template, these options remove the spaces before a line's first block
    // tag but keep the newline after endif. The '{%+' tag keeps its two spaces.
    EXPECT_EQ(stripping.render({}), "a\n  b");
}

// Nesting deeper than 256 levels fails whichever construct builds it: list or dict literal,
// dict(), items or a namespace holding itself. cycler(v).current stays flat and renders '1'.
// Shared parts count in full, so [v, v] repeated 60 times would describe 2^60 leaves and hits the
// size cap even though memory grows by one node per step.
TEST(RenderCases, ResourceLimits) {
    checkCases({
        {"{% set v = [] %}{% for i in range(300) %}{% set v = [v] %}{% endfor %}{{ v|length }}", "{}",
         "!Value nesting is too deep (more than 256 levels)"},
        {"{% set v = {} %}{% for i in range(300) %}{% set v = {'a': v} %}{% endfor %}", "{}",
         "!Value nesting is too deep (more than 256 levels)"},
        {"{% set v = 1 %}{% for i in range(300) %}{% set v = dict(a=v) %}{% endfor %}", "{}",
         "!Value nesting is too deep (more than 256 levels)"},
        {"{% set v = 1 %}{% for i in range(300) %}{% set v = {'k': v}|items %}{% endfor %}", "{}",
         "!Value nesting is too deep (more than 256 levels)"},
        {"{% set ns = namespace(v=1) %}{% for i in range(300) %}{% set ns.v = ns %}{% endfor %}", "{}",
         "!Value nesting is too deep (more than 256 levels)"},
        {"{% set v = 1 %}{% for i in range(300) %}{% set v = cycler(v).current %}{% endfor %}{{ v }}", "{}", "1"},
        // Shared parts: the tree doubles with each step while memory grows by one node.
        {"{% set v = [] %}{% for i in range(60) %}{% set v = [v, v] %}{% endfor %}", "{}",
         "!Result is too large (more than 67108864 bytes or items)"},
        {"{% set v = {} %}{% for i in range(60) %}{% set v = {'a': v, 'b': v} %}{% endfor %}", "{}",
         "!Result is too large (more than 67108864 bytes or items)"},
        {"{% set v = [] %}{% for i in range(60) %}{% set v = v + [v] %}{% endfor %}", "{}",
         "!Result is too large (more than 67108864 bytes or items)"},
        {"{% set v = range(1000000) %}{{ (v + v)|length }}", "{}", "!Result would exceed 67108864 bytes"},
    });
    // Outputs and built values stop at the size cap (checked directly: building
    // 64 MiB in a test costs seconds).
    EXPECT_NO_THROW(checkBuiltSize(limits::maxBuiltSize));
    // Exactly the cap passes and one more byte throws.
    EXPECT_THROW(checkBuiltSize(limits::maxBuiltSize + 1), JinjaError);
    std::string out = "abc";
    // At the cap's length the view fits alone, but 3 + cap bytes would pass it, so the append
    // throws and leaves out as 'abc'.
    EXPECT_THROW(appendChecked(out, std::string_view(out.data(), limits::maxBuiltSize)), JinjaError);
    EXPECT_EQ(out, "abc");
}

}  // namespace
}  // namespace jinja

namespace jinja {
namespace {

// Applies the given budget to this one render through the ScopedRenderBudget held for the call.
std::string renderWithin(const char* source, RenderBudget budget) {
    const ScopedRenderBudget scoped(budget);
    return renderOrError({source, "{}", ""});
}

TEST(RenderBudget, EveryRenderStopsRunawayWorkWithAClearError) {
    // A macro that calls itself twice per level (2^40 calls) and loops of
    // 10^10 iterations: both would run for hours.
    const char* doubling =
        "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(40) }}";
    const char* nested = "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}";
    for (const char* source : {doubling, nested}) {
        // Both sources stop with the same message, which quotes the step budget in force.
        EXPECT_EQ(renderWithin(source, {.steps = 100'000}),
                  "!Render takes too many steps (more than 100000): the template loops or recurses without a "
                  "practical end")
            << source;
    }
    // Work just inside the budget renders, and each render starts afresh.
    const char* small = "{% for i in range(10) %}{{ i }}{% endfor %}";
    for (int round = 0; round < 3; ++round) EXPECT_EQ(renderWithin(small, {.steps = 40}), "0123456789");
}

// With no scoped budget in place, the default of 5,000,000 steps applies.
TEST(RenderBudget, DefaultStepBudgetEndsDoublingRecursion) {
    const std::string result = renderOrError(
        {"{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(40) }}", "{}", ""});
    // rfind from position 0 returns 0 only when the result starts with the message, so the rest of
    // the text is not checked.
    EXPECT_EQ(result.rfind("!Render takes too many steps (more than 5000000)", 0), 0u) << result;
}

// heldText bounds the text that the render's live values hold together. Sixty-four strings of
// 100,000 bytes kept in one list hold 6.4 MB, over 2,000,000 but within 64,000,000.
TEST(RenderBudget, TextHeldByAllValuesTogetherIsBounded) {
    // Each value stays far below the per-value cap; together they pass the
    // render's bound.
    const char* many = "{% set ns = namespace(l=[]) %}{% for i in range(64) %}"
                       "{% set ns.l = ns.l + ['x' * 100000] %}{% endfor %}{{ ns.l|length }}";
    EXPECT_EQ(renderWithin(many, {.heldText = 2'000'000}), "!Render holds too much text (more than 2000000 bytes in its values)");
    EXPECT_EQ(renderWithin(many, {.heldText = 64'000'000}), "64");
    // Text held before the render (the caller's context) does not count, and
    // text released during the render is no longer held.
    const Value outside(std::string(3'000'000, 'y'));
    // Each new s replaces the previous string, so the released strings stop counting and the loop
    // stays within 2,000,000. The 3,000,000-byte outside value is built before the render starts
    // and is not counted.
    const char* transient = "{% for i in range(64) %}{% set s = 'x' * 100000 %}{% endfor %}done";
    EXPECT_EQ(renderWithin(transient, {.heldText = 2'000'000}), "done");
}

}  // namespace
}  // namespace jinja
