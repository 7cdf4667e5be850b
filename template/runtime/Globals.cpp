/*
 * Provides the functions that every render root sees as global names, and the table that
 * Environment copies or scans. Each function binds its arguments through resolveCallArguments, or
 * reads the positional arguments directly, and rejects badly typed input with a runtime
 * JinjaError. Functions that build sequences or text check the render size limits before and while
 * they build. Cycler and joiner return closures that share heap state through a shared_ptr, so
 * each call sees the effects of earlier calls. Date formatting turns a strftime-style format into
 * an ICU pattern.
 */
#include "template/runtime/Globals.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <array>
#include <chrono>
#include <mutex>

#include "template/front/CaseMapping.h"
#include "template/front/Characters.h"
#include "template/front/JinjaError.h"
#include "template/front/OrderedMapAccess.h"
#include "template/runtime/CallArguments.h"
#include "template/runtime/RandomSource.h"
#include "template/runtime/RenderLimits.h"
#include "template/runtime/TemplateException.h"

namespace jinja::Globals {

namespace {

// This is the word pool for sentence, which picks each word by a uniform random index.
constexpr std::array<std::string_view, 62> loremWords{
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
    "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "enim",
    "ad", "minim", "veniam", "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi",
    "aliquip", "ex", "ea", "commodo", "consequat", "duis", "aute", "irure", "in", "reprehenderit",
    "voluptate", "velit", "esse", "cillum", "fugiat", "nulla", "pariatur", "excepteur", "sint",
    "occaecat", "cupidatat", "non", "proident", "sunt", "culpa", "qui", "officia", "deserunt",
    "mollit", "anim", "id", "est", "laborum"};

// A strftime directive together with the ICU pattern text that replaces it.
struct Directive {
    std::string_view directive;
    std::string_view pattern;
};

// Searched linearly for an exact match of percent sign and character. Directives not listed here
// stay as literal text.
constexpr std::array<Directive, 23> directives{{
    {"%a", "EEE"}, {"%A", "EEEE"}, {"%b", "MMM"}, {"%B", "MMMM"},
    {"%c", "EEE MMM d HH:mm:ss yyyy"}, {"%d", "dd"}, {"%H", "HH"}, {"%I", "h"},
    {"%j", "DDD"}, {"%m", "MM"}, {"%M", "mm"}, {"%%", "%"}, {"%p", "a"}, {"%S", "ss"},
    {"%U", "ww"}, {"%w", "e"}, {"%W", "ww"}, {"%x", "MM/dd/yyyy"}, {"%X", "HH:mm:ss"},
    {"%y", "yy"}, {"%Y", "yyyy"}, {"%z", "Z"}, {"%Z", "zzz"},
}};

// dict() and namespace() wrap their arguments one level deeper.
Value object(const ValueMap& kwargs) { return checkedDepth(Value(kwargs)); }

// State shared by the next and reset closures of one cycler. currentIndex is the position next
// returns, and the lock serialises calls made through copies of the value.
struct Cycler {
    ValueList items;
    std::mutex lock;
    std::size_t currentIndex = 0;
};

// first stays true until the joiner's function is first called.
struct Joiner {
    std::string separator;
    std::mutex lock;
    bool first = true;
};

// Joins the given number of random words with spaces, upper-cases the text before starts[1] and
// always appends a period, so zero words yields ".".
std::string sentence(std::int64_t words) {
    std::string text;
    for (std::int64_t k = 0; k < words; ++k) {
        if (k > 0) text.push_back(' ');
        text.append(loremWords[RandomSource::uniform(loremWords.size())]);
    }
    if (!text.empty()) {
        const auto starts = characterStarts(text);
        text = toUpperCase(std::string_view(text).substr(0, starts[1])) + text.substr(starts[1]);
    }
    text.push_back('.');
    return text;
}

}  // namespace

Value raiseException(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    // message defaults to null. Any message that is not a string, null included, throws a
    // TemplateException without text.
    static const Parameters parameters{{"message", Value::null()}};
    const auto bound = resolveCallArguments(args, kwargs, parameters);
    if (bound[0].isString()) throw TemplateException(bound[0].asString());
    throw TemplateException(std::nullopt);
}

Value range(const ValueList& args, const ValueMap&, const Scope&) {
    std::int64_t start = 0, stop = 0, step = 1;
    switch (args.size()) {
        case 1:
            if (!args[0].isInt()) throw JinjaError::runtime("range() stop argument must be an integer");
            stop = args[0].asInt();
            break;
        case 2:
        case 3:
            for (const Value& arg : args) {
                if (!arg.isInt()) throw JinjaError::runtime("range() arguments must be integers");
            }
            start = args[0].asInt();
            stop = args[1].asInt();
            if (args.size() == 3) {
                step = args[2].asInt();
                if (step == 0) throw JinjaError::runtime("range() step argument must not be zero");
            }
            break;
        default:
            throw JinjaError::runtime("range() takes 1 to 3 arguments");
    }
    // The count is computed in 128 bits, so stop minus start cannot overflow. For range(0, 10, 3):
    // span 10, magnitude 3, count (10+2)/3 = 4, giving 0 3 6 9. For range(5, 0, -2): span 5,
    // magnitude 2, count 3, giving 5 3 1.
    const __int128 span = step > 0 ? static_cast<__int128>(stop) - start : static_cast<__int128>(start) - stop;
    const __int128 magnitude = step > 0 ? step : -static_cast<__int128>(step);
    const __int128 count = span <= 0 ? 0 : (span + magnitude - 1) / magnitude;
    // A count above the limit is clamped to the limit plus one. The size_t conversion then cannot
    // truncate, and the check still sees a count over the limit.
    checkBuiltItems(count > static_cast<__int128>(limits::maxBuiltSize) ? limits::maxBuiltSize + 1
                                                                         : static_cast<std::size_t>(count));
    ValueList values;
    values.reserve(static_cast<std::size_t>(count));
    __int128 value = start;
    // value stays 128-bit, so the step added after the last element cannot overflow.
    for (__int128 i = 0; i < count; ++i, value += step) values.emplace_back(static_cast<std::int64_t>(value));
    return Value(std::move(values));
}

Value lipsum(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    static const Parameters parameters{
        {"n", Value(5)}, {"html", Value(true)}, {"min", Value(20)}, {"max", Value(100)}};
    const auto bound = resolveCallArguments(args, kwargs, parameters);
    if (!bound[0].isInt() || !bound[1].isBoolean() || !bound[2].isInt() || !bound[3].isInt()) {
        throw JinjaError::runtime("Invalid arguments for lipsum()");
    }
    const std::int64_t n = bound[0].asInt();
    const bool html = bound[1].asBoolean();
    const std::int64_t low = bound[2].asInt();
    const std::int64_t high = bound[3].asInt();
    // Negative counts and an empty word-count range cannot describe any text.
    if (n < 0 || low < 0 || (n > 0 && high < low)) throw JinjaError::runtime("Invalid arguments for lipsum()");
    // Each word takes at least two bytes; refuse before producing text that
    // cannot fit.
    const auto budget = static_cast<std::int64_t>(limits::maxBuiltSize);
    // n paragraphs of at least low words need about 2·n·low bytes. The tests compare n with
    // budget/(2·low) and low with budget/2, so no product can overflow.
    if (n > budget || (n > 0 && low > budget / 2) || (n > 0 && low > 0 && n > budget / (2 * low))) {
        checkBuiltSize(limits::maxBuiltSize + 1);
    }
    std::string text;
    for (std::int64_t p = 0; p < n; ++p) {
        // Each paragraph gets a word count drawn uniformly from low to high. high ≥ low was
        // already checked whenever n > 0, so the unsigned width is at least 1.
        const auto words = low + static_cast<std::int64_t>(
                                     RandomSource::uniform(static_cast<std::uint64_t>(high - low) + 1));
        // This checks the size before the paragraph is generated. words is capped at the budget so
        // the doubling cannot overflow.
        checkBuiltSize(text.size() + static_cast<std::size_t>(std::min(words, budget)) * 2);
        std::string paragraph = sentence(words);
        // HTML paragraphs in <p> tags are split by one newline; plain paragraphs are split by a
        // blank line.
        if (p > 0) text += html ? "\n" : "\n\n";
        if (html) paragraph = "<p>" + paragraph + "</p>";
        appendChecked(text, paragraph);
    }
    return Value(std::move(text));
}

// Positional arguments are ignored; the result is a map of the keyword arguments.
Value dict(const ValueList&, const ValueMap& kwargs, const Scope&) { return object(kwargs); }

Value namespace_(const ValueList&, const ValueMap& kwargs, const Scope&) { return object(kwargs); }

Value cycler(const ValueList& args, const ValueMap&, const Scope&) {
    if (args.empty()) throw JinjaError::runtime("cycler() requires at least one argument");
    // Each item is depth-checked as if wrapped one level deeper, which is how it will sit inside
    // the cycler's list.
    for (const Value& item : args) checkedDepth(Value(ValueList{item}));
    auto state = std::make_shared<Cycler>();
    state->items = args;
    ValueMap entries;
    // current holds the first item and is set once, here.
    setValue(entries, std::string("current"), state->items.front());
    setValue(entries, std::string("next"), Value::function([state](const ValueList&, const ValueMap&, const Scope&) {
                 std::lock_guard lock(state->lock);
                 if (state->items.empty()) return Value::null();
                 Value result = state->items[state->currentIndex];
                 state->currentIndex = (state->currentIndex + 1) % state->items.size();
                 return result;
             }));
    setValue(entries, std::string("reset"), Value::function([state](const ValueList&, const ValueMap&, const Scope&) {
                 std::lock_guard lock(state->lock);
                 state->currentIndex = 0;
                 return Value::null();
             }));
    return Value(std::move(entries));
}

Value joiner(const ValueList& args, const ValueMap& kwargs, const Scope&) {
    static const Parameters parameters{{"sep", Value(", ")}};
    const auto bound = resolveCallArguments(args, kwargs, parameters);
    if (!bound[0].isString()) throw JinjaError::runtime("joiner separator must be a string");
    auto state = std::make_shared<Joiner>();
    state->separator = bound[0].asString();
    // The first call returns an empty string, and every later call returns the separator.
    return Value::function([state](const ValueList&, const ValueMap&, const Scope&) {
        std::lock_guard lock(state->lock);
        if (state->first) {
            state->first = false;
            return Value(std::string());
        }
        return Value(state->separator);
    });
}

// Builds an ICU date pattern from a strftime-style format. Literal runs are quoted with single
// quotes, and any quote inside them is doubled. For "%Y-%m": %Y gives yyyy, the literal "-" is
// flushed as '-', and %m gives MM, so the result is yyyy'-'MM.
std::string datePattern(std::string_view format) {
    std::string pattern;
    std::string literal;
    const auto flushLiteral = [&] {
        if (literal.empty()) return;
        pattern.push_back('\'');
        for (const char c : literal) {
            if (c == '\'') pattern.push_back('\'');
            pattern.push_back(c);
        }
        pattern.push_back('\'');
        literal.clear();
    };
    std::size_t i = 0;
    while (true) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            literal.append(format.substr(i));
            break;
        }
        literal.append(format.substr(i, percent - i));
        i = percent + 1;
        // A trailing lone percent sign is kept as literal text.
        if (i >= format.size()) {
            literal.push_back('%');
            break;
        }
        // The character after the percent sign is taken whole, from at most 32 bytes, so a
        // multibyte character is not split. If no second boundary is found, one byte is used.
        const auto starts = characterStarts(format.substr(i, std::min<std::size_t>(format.size() - i, 32)));
        const std::string_view c = format.substr(i, starts.size() > 1 ? starts[1] : 1);
        i += c.size();
        const std::string directive = std::string("%").append(c);
        const auto* found = std::find_if(directives.begin(), directives.end(),
                                         [&](const Directive& d) { return d.directive == directive; });
        if (found != directives.end()) {
            flushLiteral();
            pattern.append(found->pattern);
        } else {
            // An unknown directive such as %Q is kept literally, percent sign included.
            literal.append(directive);
        }
    }
    flushLiteral();
    return pattern;
}

Value strftimeNow(const ValueList& args, const ValueMap&, const Scope&) {
    if (args.size() != 1) throw JinjaError::runtime("strftime_now takes exactly 1 argument");
    if (!args[0].isString()) throw JinjaError::runtime("strftime_now format argument must be a string");
    const std::string pattern = datePattern(args[0].asString());
    UErrorCode status = U_ZERO_ERROR;
    // The en_US_POSIX locale fixes the month and day names and the digits used. A pattern ICU
    // rejects is reported with the format as the template gave it.
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern),
                                    icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) throw JinjaError::runtime("strftime_now cannot format '" + args[0].asString() + "'");
    // adoptTimeZone takes ownership of the process's default time zone.
    formatter.adoptTimeZone(icu::TimeZone::createDefault());
    // UDate is milliseconds since the epoch as a double.
    const auto now = std::chrono::duration<double, std::milli>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    icu::UnicodeString formatted;
    formatter.format(static_cast<UDate>(now), formatted);
    std::string text;
    formatted.toUTF8String(text);
    return Value(std::move(text));
}

const std::vector<std::pair<std::string, Value>>& builtIn() {
    // Name and function pairs. Environment::make copies them into root scopes, and findBelow scans
    // them in order.
    static const std::vector<std::pair<std::string, Value>> table{
        {"raise_exception", Value::function(raiseException)},
        {"range", Value::function(range)},
        {"lipsum", Value::function(lipsum)},
        {"dict", Value::function(dict)},
        {"cycler", Value::function(cycler)},
        {"joiner", Value::function(joiner)},
        {"namespace", Value::function(namespace_)},
        {"strftime_now", Value::function(strftimeNow)},
    };
    return table;
}

}  // namespace jinja::Globals
