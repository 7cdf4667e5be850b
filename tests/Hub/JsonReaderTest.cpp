/*
 * Exercises JsonReader, which turns JSON text or a file into a Config tree. The tests pin down
 * when numbers become integers or floats, and how strings keep their UTF-16 code units and byte
 * order marks. They also fix where malformed input is reported by line and column. Size limits are
 * covered: nesting depth, entries per container, values and string characters per document, and
 * file size. File reading accepts only regular files and follows links unless told not to. A real
 * tokenizer file is read as a final check.
 */
#include "Hub/JsonReader.h"
#include "tests/support/ExpectThrown.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace hub {
namespace {

using Kind = Config::Kind;

// Placed into strings, keys and the edges of documents below, to show where the mark is kept as
// data and where it is skipped.
const std::string kBom = "\xEF\xBB\xBF";

// true and false read as the integers 1 and 0 and still answer boolean(). A number with no
// fractional part, such as 1.0, becomes the integer 1, while 0.1 stays a float.
TEST(JsonReaderTest, BooleansAndWholeNumbersBecomeIntegers) {
    const Config config = JsonReader::read(R"({"a": true, "b": 1.0, "c": 0.1, "d": 7, "e": false})");
    EXPECT_EQ(config["a"].kind(), Kind::integer);
    EXPECT_EQ(config["a"].integer(), 1);
    EXPECT_EQ(config["a"].boolean(), true);
    EXPECT_EQ(config["e"].integer(), 0);
    EXPECT_EQ(config["b"].kind(), Kind::integer);
    EXPECT_EQ(config["b"].integer(), 1);
    EXPECT_EQ(config["c"].kind(), Kind::floating);
    EXPECT_EQ(std::get<float>(config["c"].value()), 0.1f);
    EXPECT_EQ(config["d"].integer(), 7);
}

// A number is an integer when its exact value is whole and fits in int64, whatever its notation:
// 12500e-2 gives 125 and 9.223372036854775807e18 gives INT64_MAX. One past either end falls back
// to float.
TEST(JsonReaderTest, NumberRules) {
    const struct {
        const char* text;
        std::optional<std::int64_t> integer;  // else a float
        float floating;
    } cases[] = {
        {"0", 0, 0},
        {"-0", 0, 0},
        {"-0.0", 0, 0},
        {"2e3", 2000, 0},
        {"2E+3", 2000, 0},
        {"1.50e1", 15, 0},
        {"12500e-2", 125, 0},
        {"0.000e7", 0, 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 0},
        {"9.223372036854775807e18", std::numeric_limits<std::int64_t>::max(), 0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0f},
        {"-9223372036854775809", std::nullopt, -9223372036854775808.0f},
        {"1e19", std::nullopt, 1e19f},
        {"1.5", std::nullopt, 1.5f},
        {"-2.5e-1", std::nullopt, -0.25f},
        {"125e-3", std::nullopt, 0.125f},
        {"3.4028235e38", std::nullopt, std::numeric_limits<float>::max()},
        {"1e39", std::nullopt, std::numeric_limits<float>::infinity()},
        {"-1e400", std::nullopt, -std::numeric_limits<float>::infinity()},
        {"1e-50", std::nullopt, 0.0f},
        {"1e-40", std::nullopt, 1e-40f},
        // Rounded once from the decimal text: this value lies just above the
        // midpoint between two floats, where rounding through a double first
        // would land on the lower float.
        {"1.00000005960464477550", std::nullopt, 1.00000011920928955078125f},
    };
    // Integer rows check kind and value; the other rows must be floats compared exactly, so 1e39
    // must be infinity, 1e-50 zero, and 1e-40 a nonzero subnormal.
    for (const auto& c : cases) {
        const Config value = JsonReader::read(c.text);
        if (c.integer) {
            EXPECT_EQ(value.kind(), Kind::integer) << c.text;
            EXPECT_EQ(value.integer(), *c.integer) << c.text;
        } else {
            ASSERT_EQ(value.kind(), Kind::floating) << c.text;
            EXPECT_EQ(std::get<float>(value.value()), c.floating) << c.text;
        }
    }
    // An underflow keeps its sign, so -1e-50 reads as negative zero.
    EXPECT_TRUE(std::signbit(std::get<float>(JsonReader::read("-1e-50").value())));
}

// Inside keys and strings every mark is kept as a U+FEFF code unit, whether leading, alone,
// doubled or in the middle.
TEST(JsonReaderTest, KeepsByteOrderMarksInStringsAndKeys) {
    const Config config = JsonReader::read(
        "{\"" + kBom + "key\": [\"" + kBom + "abc\", \"" + kBom + "\", \"" + kBom + kBom +
        "x\", \"a" + kBom + "b\", \"\\\"" + kBom + "\"]}");
    // The key is found only by its exact UTF-16 units, mark included.
    const Config array = config[BinaryDistinctString(std::u16string(u"\uFEFFkey"))];
    ASSERT_NE(array.array(), nullptr);
    EXPECT_EQ(array[0].binaryDistinctString()->value(), u"\uFEFFabc");
    EXPECT_EQ(array[0].binaryDistinctString()->count(), 4u);
    EXPECT_EQ(array[1].binaryDistinctString()->value(), u"\uFEFF");
    EXPECT_EQ(array[2].binaryDistinctString()->value(), u"\uFEFF\uFEFFx");
    EXPECT_EQ(array[3].binaryDistinctString()->value(), u"a\uFEFFb");
    // After an escaped quote the mark is kept once, as written.
    EXPECT_EQ(array[4].binaryDistinctString()->value(), u"\"\uFEFF");
    // A mark opening the document is not data.
    EXPECT_EQ(JsonReader::read(kBom + "[1]")[0].integer(), 1);
}

// Keys are compared by code units without normalization, so the one-unit and two-unit spellings
// stay distinct. The nine members therefore give 8 entries, with only the duplicate dup collapsing
// and its later value winning.
TEST(JsonReaderTest, StringsKeepCodeUnitsExactly) {
    const Config config = JsonReader::read(
        "{\"\xC3\xA9\": 1, \"e\xCC\x81\": 2, \"esc\": \"\\u00e9\\n\\t\\\"\\\\\\/\\b\\f\\r\", "
        "\"pair\": \"\\ud83d\\ude00\", \"lone\": \"\\ud800x\", \"low\": \"\\udc00\", "
        "\"raw\": \"\xF0\x9F\x98\x80\", \"dup\": 1, \"dup\": 2}");
    EXPECT_EQ(config.dictionary()->size(), 8u);
    EXPECT_EQ(config[BinaryDistinctString(std::u16string(u"\u00E9"))].integer(), 1);
    EXPECT_EQ(config[BinaryDistinctString(std::u16string(u"e\u0301"))].integer(), 2);
    EXPECT_EQ(config["esc"].binaryDistinctString()->value(), u"\u00E9\n\t\"\\/\b\f\r");
    // A surrogate-pair escape and the raw four-byte UTF-8 form give the same two units.
    EXPECT_EQ(config["pair"].binaryDistinctString()->value(), u"\U0001F600");
    EXPECT_EQ(config["raw"].binaryDistinctString()->value(), u"\U0001F600");
    // A lone high or low surrogate escape becomes U+FFFD instead of failing the read.
    EXPECT_EQ(config["lone"].binaryDistinctString()->value(), u"\uFFFDx");
    EXPECT_EQ(config["low"].binaryDistinctString()->value(), u"\uFFFD");
    EXPECT_EQ(config["dup"].integer(), 2);
}

TEST(JsonReaderTest, StructureAndNull) {
    // Spaces, newlines and CR LF are allowed around and between tokens, and null reads back
    // through isNull().
    const Config config = JsonReader::read(" {\n\"a\" : [ ] , \"b\":{},\"c\":[null,[1,[2]]]}\r\n");
    EXPECT_EQ(config["a"].array()->size(), 0u);
    EXPECT_EQ(config["b"].dictionary()->size(), 0u);
    EXPECT_TRUE(config["c"][0].isNull());
    EXPECT_EQ(config["c"][1][1][0].integer(), 2);
    // A bare string is a valid document on its own.
    EXPECT_EQ(JsonReader::read("\"top\"").string(), "top");
}

// Each malformed text must throw JsonReadError with a 1-based line and column and a message
// mentioning the line. The column is a byte count at the offending spot: "[01]" fails at column 3
// on the 1 after the zero. Two leading marks fail at column 4, just after the three bytes of the
// first.
TEST(JsonReaderTest, MalformedInputFailsWithPosition) {
    const struct {
        std::string text;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"", 1, 1},
        {"   ", 1, 4},
        {"{", 1, 2},
        {"{\"a\" 1}", 1, 6},
        {"{\"a\":1,}", 1, 8},
        {"[1,]", 1, 4},
        {"[1 2]", 1, 4},
        {"{a:1}", 1, 2},
        {"[01]", 1, 3},
        {"[1.]", 1, 4},
        {"[-]", 1, 3},
        {"[1e]", 1, 4},
        {"[.5]", 1, 2},
        {"[+1]", 1, 2},
        {"[tru]", 1, 2},
        {"[NaN]", 1, 2},
        {"[1]\n  x", 2, 3},
        {"\"abc", 1, 1},
        {"\"a\\x\"", 1, 4},
        {"\"\\u12G4\"", 1, 6},
        {"\"a\nb\"", 1, 3},
        {"\"\xFF\"", 1, 2},
        {"\"\xC0\xAF\"", 1, 2},        // overlong
        {"\"\xED\xA0\x80\"", 1, 2},    // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", 1, 2},  // above U+10FFFF
        {"\"\xE2\x82\"", 1, 2},        // truncated
        {kBom + kBom + "[]", 1, 4},    // a second mark is no whitespace
        {"[1]" + kBom, 1, 4},
    };
    for (const auto& c : cases) {
        testsupport::expectThrown<JsonReadError>([&] {
            JsonReader::read(c.text);
        }, [&](const JsonReadError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text << ": " << e.what();
            EXPECT_EQ(e.column(), c.column) << c.text << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("line"), std::string::npos);
        }, ::testing::Message() << "accepted: " << c.text);
    }
}

TEST(JsonReaderTest, BoundsNestingDepth) {
    // Exactly maxDepth nested arrays are read; one level more, of arrays or of objects, throws.
    const std::size_t limit = JsonReader::maxDepth;
    const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_NO_THROW(JsonReader::read(deepest));
    const std::string tooDeep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    EXPECT_THROW(JsonReader::read(tooDeep), JsonReadError);
    std::string objects;
    for (std::size_t i = 0; i <= limit; ++i) objects += "{\"a\":";
    objects += "1" + std::string(limit + 1, '}');
    EXPECT_THROW(JsonReader::read(objects), JsonReadError);
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_THROW(JsonReader::read(std::string(1'000'000, '[')), JsonReadError);
}

// A container past the entry bound fails at the entry past it, so a huge
// vocabulary is refused before the rest of it is read into memory.
TEST(JsonReaderTest, BoundsTheEntriesOfOneContainer) {
    // An array of exactly maxContainerEntries zeros must still be read.
    const std::size_t limit = JsonReader::maxContainerEntries;
    std::string atTheBound = "[0";
    for (std::size_t i = 1; i < limit; ++i) atTheBound += ",0";
    EXPECT_EQ(JsonReader::read(atTheBound + "]").array()->size(), limit);

    const std::string overArray = atTheBound + ",0,0,0]";
    testsupport::expectThrown<JsonTooLargeError>([&] { JsonReader::read(overArray); },
        [&](const JsonTooLargeError& e) {
            EXPECT_EQ(e.reason(), "an array with more than " + std::to_string(limit) + " elements");
            // atTheBound.size() is the comma after the last allowed zero, so + 2 lands just past
            // the zero that exceeds the bound.
            EXPECT_EQ(e.offset(), atTheBound.size() + 2);  // just after the entry past the bound
        }, "an array past the bound was read");

    std::string overObject = "{";
    // limit + 1 members named 0 through limit; the final comma is then overwritten by the closing
    // brace.
    for (std::size_t i = 0; i <= limit; ++i) overObject.append("\"").append(std::to_string(i)).append("\":0,");
    overObject.back() = '}';
    testsupport::expectThrown<JsonTooLargeError>([&] { JsonReader::read(overObject); },
        [&](const JsonTooLargeError& e) {
            EXPECT_EQ(e.reason(), "an object with more than " + std::to_string(limit) + " members");
        }, "an object past the bound was read");
}

// The whole document has budgets of values and of characters too:
// containers that each stay within their own bound cannot add up to
// gigabytes. The value or string past a budget is refused where it starts,
// as a size failure.
TEST(JsonReaderTest, BoundsTheValuesAndCharactersOfTheWholeDocument) {
    const std::size_t budget = JsonReader::maxDocumentValues;
    // [[0,...],[0,...],...]: the outer array, five inner ones and their zeros.
    const std::size_t inner = 5;
    std::string text = "[";
    std::size_t values = 1 + inner;
    // The first four inner arrays each get an equal share of the zeros left after the six
    // containers, and the last takes the remainder, so values reaches the budget exactly.
    const std::size_t share = (budget - values) / inner;
    for (std::size_t array = 0; array < inner; ++array) {
        text += array == 0 ? "[" : "],[";
        const std::size_t zeros = array + 1 < inner ? share : budget - values;
        for (std::size_t i = 0; i < zeros; ++i) text += i == 0 ? "0" : ",0";
        values += zeros;
    }
    ASSERT_EQ(values, budget);
    // Every inner array stays under the per-container bound, so only the document budget can be
    // the one that trips.
    ASSERT_LT(share + inner, JsonReader::maxContainerEntries);
    const Config atTheBudget = JsonReader::read(text + "]]");
    EXPECT_EQ(atTheBudget.array()->size(), inner);

    const std::string overTheBudget = text + ",0]]";
    testsupport::expectThrown<JsonTooLargeError>([&] { JsonReader::read(overTheBudget); },
        [&](const JsonTooLargeError& e) {
            EXPECT_EQ(e.reason(), "a document with more than " + std::to_string(budget) + " values");
            // text.size() is the appended comma, so + 1 points at the zero that is one value over
            // the budget.
            EXPECT_EQ(e.offset(), text.size() + 1);  // the value past the budget
        }, "a document past the budget was read");
    // A member's value and an empty container count as one value each.
    EXPECT_THROW(JsonReader::read("{\"x\":" + text + "],{}]}"), JsonTooLargeError);

    // The characters of all strings and keys have a budget of their own:
    // {"aaa...": "aaa...", ...} with exactly that many is read, one more
    // is refused at the string that passes it.
    const std::size_t characters = JsonReader::maxDocumentCharacters;
    // Sixteen keys and sixteen values, each of characters/32 characters, add up to exactly the
    // budget. Each key starts with its index in place of the run's first characters, which keeps
    // the length and makes the keys distinct.
    const std::string run(characters / 32, 'a');
    std::string strings = "{";
    for (std::size_t i = 0; i < 16; ++i) {
        strings += i == 0 ? "\"" : ",\"";
        const std::string number = std::to_string(i);
        strings.append(number).append(run, number.size(), std::string::npos).append("\":\"").append(run).append("\"");
    }
    EXPECT_EQ(JsonReader::read(strings + "}").dictionary()->size(), 16u);
    testsupport::expectThrown<JsonTooLargeError>([&] { JsonReader::read(strings + ",\"\":\"b\"}"); },
        [&](const JsonTooLargeError& e) {
            EXPECT_EQ(e.reason(), "a document with more than " + std::to_string(characters) +
                                      " characters in its strings and keys");
            // + 4 steps over the comma, the empty key's two quotes and the colon; the empty key
            // adds no characters, so the one character of "b" is the one over.
            EXPECT_EQ(e.offset(), strings.size() + 4);  // the opening quote of "b"
        }, "a document past the character budget was read");
    // One string longer than the budget fails before it is copied.
    EXPECT_THROW(JsonReader::read("\"" + std::string(characters + 1, 'a') + "\""), JsonTooLargeError);
}

TEST(JsonReaderTest, ReadsFilesAndReportsMissingOnes) {
    const auto folder = std::filesystem::temp_directory_path() / "hub-json-reader-test";
    std::filesystem::create_directories(folder);
    const auto file = folder / "config.json";
    std::ofstream(file, std::ios::binary) << "{\"model_type\": \"whisper\"}";
    // model_type in the file is found as modelType, so readFile maps snake_case keys to camelCase.
    EXPECT_EQ(JsonReader::readFile(file)["modelType"].string(), "whisper");
    testsupport::expectThrown<std::filesystem::filesystem_error>([&] {
        JsonReader::readFile(folder / "missing.json");
    }, [&](const std::filesystem::filesystem_error& e) {
        // A missing file throws a filesystem_error carrying no_such_file_or_directory and the path
        // that was asked for.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), folder / "missing.json");
    }, "missing file read");
    // A folder throws as well instead of reading as empty.
    EXPECT_THROW(JsonReader::readFile(folder), std::filesystem::filesystem_error);
    std::filesystem::remove_all(folder);
}

TEST(JsonReaderTest, FilesBeyondTheBoundAreRefusedUnread) {
    // The process id in the folder name keeps concurrent runs of this test apart.
    const auto folder = std::filesystem::temp_directory_path() / ("hub-json-bound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "chat_template.jinja";
    std::ofstream(file, std::ios::binary) << "0123456789";
    // A limit equal to the file's ten bytes reads it; a limit one byte lower throws
    // file_too_large.
    EXPECT_EQ(JsonReader::readFileBytes(file, 10), "0123456789");
    testsupport::expectThrown<std::filesystem::filesystem_error>([&] {
        JsonReader::readFileBytes(file, 9);
    }, [&](const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
    }, "an oversized file was read");
    std::filesystem::remove_all(folder);
}

// Only a regular file is read: a FIFO (with or without a writer), a pipe, a
// device or a folder fails at once, naming the path, instead of being waited
// on or read without end. A link is followed unless the caller says not to.
TEST(JsonReaderTest, OnlyRegularFilesAreRead) {
    const auto folder = std::filesystem::temp_directory_path() / ("hub-json-regular-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe holding valid JSON, with its write end closed, is reached below through /proc/self/fd
    // and must still be refused.
    ASSERT_EQ(::write(ends[1], "{\"a\": 1}", 8), 8);
    ::close(ends[1]);
    // A link to a device whose reads never end: following the link lands on something that is not
    // a regular file.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    std::ofstream(folder / "real.json") << "{\"a\": 2}";
    std::filesystem::create_symlink(folder / "real.json", folder / "link.json");

    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/proc/self/fd/" + std::to_string(ends[0])),
                                              folder / "zero.json", folder}) {
        SCOPED_TRACE(path.string());
        testsupport::expectThrown<std::filesystem::filesystem_error>([&] {
            JsonReader::readFileBytes(path);
        }, [&](const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument);
            EXPECT_EQ(e.path1(), path);
            // Each refusal is invalid_argument, names the path as given, and includes
            // kNotRegularFile in its message.
            EXPECT_NE(std::string(e.what()).find(JsonReader::kNotRegularFile), std::string::npos) << e.what();
        }, "something other than a regular file was read");
    }
    ::close(ends[0]);

    EXPECT_EQ(JsonReader::readFile(folder / "link.json")["a"].integer(), 2);
    // With Links::notFollowed a link is refused even though its target is a regular file; the file
    // itself still reads.
    EXPECT_THROW(JsonReader::readFile(folder / "link.json", platform::Links::notFollowed),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(JsonReader::readFile(folder / "real.json", platform::Links::notFollowed)["a"].integer(), 2);
    std::filesystem::remove_all(folder);
}

TEST(JsonReaderTest, ReadsTheWhisperTokenizer) {
    // A full tokenizer file from the test data, read end to end and checked at known entries, with
    // added_tokens found as addedTokens.
    const Config tokenizer = JsonReader::readFile(std::filesystem::path(VELMORAND_TEST_DATA_DIR) /
                                                  "Hub/whisper-multilingual/tokenizer.json");
    const Config model = tokenizer["model"];
    EXPECT_EQ(model["type"].string(), "BPE");
    const Config::Dictionary* vocab = model["vocab"].dictionary();
    ASSERT_NE(vocab, nullptr);
    EXPECT_EQ(vocab->size(), 50258u);
    EXPECT_EQ(model["merges"].array()->size(), 49999u);
    EXPECT_EQ(vocab->at("\xC4\xA0t").integer(), 256);  // "Ġt"
    const Config added = tokenizer["addedTokens"];
    ASSERT_NE(added.array(), nullptr);
    EXPECT_EQ(added.array()->size(), 1608u);
    EXPECT_EQ(added[0]["content"].string(), "<|endoftext|>");
    EXPECT_EQ(added[0]["id"].integer(), 50257);
    // The special flag is stored as an integer and still answers boolean().
    EXPECT_EQ(added[0]["special"].boolean(), true);
}

}  // namespace
}  // namespace hub
