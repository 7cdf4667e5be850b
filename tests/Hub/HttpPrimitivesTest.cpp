/*
 * Exercises the helpers that parse and build HTTP requests, using fixed strings. It covers Url
 * parsing and path escaping, references that tell relative from absolute redirects, header lines
 * collected into HttpHeaders, and status lines. It also covers signed 64-bit decimals, Link
 * relations, and the check that refuses CR, LF and NUL in header values.
 */
#include "Hub/HttpHeaders.h"
#include "Hub/Url.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(UrlTest, BuildsHubAddressesWithTheRightEscaping) {
    auto endpoint = Url::parse("http://127.0.0.1:8080");
    ASSERT_TRUE(endpoint);
    // appendingPath keeps each slash as a separator and escapes the space and '#'.
    // appendingPathComponent escapes the slashes too, so refs/pr/1 becomes refs%2Fpr%2F1.
    Url url = endpoint->appendingPath("org/name").appendingPathComponent("resolve")
                  .appendingPathComponent("refs/pr/1").appendingPath("a dir/b#c.bin");
    EXPECT_EQ(url.string(), "http://127.0.0.1:8080/org/name/resolve/refs%2Fpr%2F1/a%20dir/b%23c.bin");
    // lastPathComponent gives the unescaped name.
    EXPECT_EQ(url.lastPathComponent(), "b#c.bin");
    EXPECT_EQ(url.host(), "127.0.0.1");
    EXPECT_EQ(url.port(), "8080");
    // A base path ending in a slash gets no doubled slash.
    EXPECT_EQ(Url::parse("https://h.example/base/")->appendingPathComponent("api").string(), "https://h.example/base/api");
}

TEST(UrlTest, RejectsWhatIsNotAnAbsoluteUrl) {
    // Refused in turn: empty text, a path without a scheme, a bare word, a scheme without a host,
    // a port with letters, a space in the host and a CR LF in the path.
    for (const char* text : {"", "/relative/path", "no-scheme", "http://", "http://host:12ab/", "http://a b/",
                             "http://host/\r\nX: y"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlTest, ReferencesTellAbsoluteFromRelativeRedirects) {
    auto relative = parseUrlReference("/a/b?c=d");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->hasHost);
    EXPECT_EQ(relative->path, "/a/b");
    EXPECT_EQ(relative->query, "c=d");
    EXPECT_FALSE(parseUrlReference("/a/b")->query);
    EXPECT_TRUE(parseUrlReference("http://other.example/x")->hasHost);
    EXPECT_TRUE(parseUrlReference("//other.example/x")->hasHost);
    EXPECT_FALSE(parseUrlReference("/a b"));
}

// Blank, status, continuation and colon-less lines are refused. value() ignores the name's case
// while exactValue() does not. Spaces around a value are trimmed, and the repeated link field is
// joined with ", " in arrival order under the first spelling.
TEST(HttpHeadersTest, KeepsCaseJoinsRepeatsAndLooksUpBothWays) {
    HttpHeaders headers;
    EXPECT_TRUE(headers.addLine("X-Linked-Etag: \"abc\"\r\n"));
    EXPECT_TRUE(headers.addLine("x-xet-hash:  h1 \r\n"));
    EXPECT_TRUE(headers.addLine("Link: <a>; rel=\"x\"\r\n"));
    EXPECT_TRUE(headers.addLine("link: <b>; rel=\"y\"\r\n"));
    EXPECT_FALSE(headers.addLine("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(headers.addLine("\r\n"));
    EXPECT_FALSE(headers.addLine(" folded continuation\r\n"));
    EXPECT_FALSE(headers.addLine("no colon here\r\n"));
    EXPECT_EQ(headers.value("x-linked-etag"), "\"abc\"");
    EXPECT_EQ(headers.exactValue("x-xet-hash"), "h1");
    EXPECT_FALSE(headers.exactValue("X-Xet-Hash"));
    EXPECT_EQ(headers.exactValue("Link"), "<a>; rel=\"x\", <b>; rel=\"y\"");
}

TEST(HttpHeadersTest, StatusLinesAndSizes) {
    EXPECT_EQ(parseStatusLine("HTTP/1.1 302 Found\r\n"), 302);
    EXPECT_EQ(parseStatusLine("HTTP/1.0 200\r\n"), 200);
    // A four-digit code is refused.
    EXPECT_FALSE(parseStatusLine("HTTP/1.1 2000 x"));
    EXPECT_FALSE(parseStatusLine("Content-Length: 5"));

    struct Case {
        const char* text;
        std::optional<int64_t> size;
    };
    // A leading sign is allowed, but trailing letters, empty text and a leading space are not.
    // INT64_MAX and INT64_MIN parse; one past INT64_MAX does not.
    for (const Case& c : {Case{"1000", 1000}, Case{"+12", 12}, Case{"-5", -5}, Case{"12abc", std::nullopt},
                          Case{"", std::nullopt}, Case{" 12", std::nullopt}, Case{"9223372036854775807", INT64_MAX},
                          Case{"9223372036854775808", std::nullopt}, Case{"-9223372036854775808", INT64_MIN}}) {
        EXPECT_EQ(parseDecimalInt64(c.text), c.size) << c.text;
    }
}

TEST(HttpHeadersTest, LinkRelations) {
    std::string link = "<https://h/first>; rel=\"next\", <https://h/second>; rel=\"xet-auth\"";
    // Each relation name finds its own entry wherever it stands in the list.
    EXPECT_EQ(linkUrl(link, "xet-auth"), "https://h/second");
    EXPECT_EQ(linkUrl(link, "next"), "https://h/first");
    EXPECT_FALSE(linkUrl(link, "prev"));
    // The greater-than sign before the less-than sign: skipped for the next entry.
    EXPECT_EQ(linkUrl(">bad<; rel=xet-auth, <good>; rel=xet-auth", "xet-auth"), "good");
    // Empty entries and whitespace before an entry are skipped, and an unquoted rel value still
    // matches.
    EXPECT_EQ(linkUrl(",, \t<u>; rel=a ,", "a"), "u");
}

TEST(HttpHeadersTest, UnsafeValuesAreRecognised) {
    EXPECT_TRUE(isSafeHeaderValue("Bearer abc"));
    EXPECT_FALSE(isSafeHeaderValue("Bearer abc\n"));
    EXPECT_FALSE(isSafeHeaderValue("a\rb"));
    // The length 3 keeps the NUL inside the view.
    EXPECT_FALSE(isSafeHeaderValue(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace hub
