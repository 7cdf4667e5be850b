/*
 * Checks the text normalisation functions with fixed pairs of input and expected output in each of
 * the four forms, in UTF-8 and in UTF-16. It also checks that canonicallyEquivalent agrees with
 * comparing the results of canonical. Ill-formed bytes are expected to come through normalisation
 * unchanged and to match only identical bytes.
 */
#include "platform/text/Normalization.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

// Short aliases keep each table row on one line.
constexpr auto nfc = NormalizationForm::nfc;
constexpr auto nfd = NormalizationForm::nfd;
constexpr auto nfkc = NormalizationForm::nfkc;
constexpr auto nfkd = NormalizationForm::nfkd;

TEST(TextNormalization, FormsOfUtf8Text) {
    const struct {
        std::string text;
        NormalizationForm form;
        std::string expected;
    } cases[] = {
        {"cafe\xCC\x81", nfc, "caf\xC3\xA9"},
        {"caf\xC3\xA9", nfd, "cafe\xCC\x81"},
        {"\xE2\x84\xAB", nfc, "\xC3\x85"},                  // ANGSTROM SIGN -> A with ring
        {"\xEF\xAC\x81", nfc, "\xEF\xAC\x81"},              // the ligature is canonical ...
        {"\xEF\xAC\x81", nfkc, "fi"},                       // ... but not compatible
        {"\xE2\x91\xA0", nfkd, "1"},                        // circled one
        {"a\xCC\x87\xCC\xA3", nfc, "\xE1\xBA\xA1\xCC\x87"},  // marks reordered, then composed
        {"plain", nfd, "plain"},
        {"e\xCC\x81\xFF", nfc, "\xC3\xA9\xFF"},             // ill-formed bytes pass through
        {"", nfkc, ""},
    };
    // Each expected output must itself count as normalised in its form, so normalize and
    // isNormalized have to agree on the result.
    for (const auto& c : cases) {
        EXPECT_EQ(normalize(c.text, c.form), c.expected) << testing::PrintToString(c.text);
        EXPECT_TRUE(isNormalized(c.expected, c.form)) << testing::PrintToString(c.expected);
    }
    // The first two inputs are not in the target form, so isNormalized must say no here; this
    // shows it does not simply report true.
    EXPECT_FALSE(isNormalized("cafe\xCC\x81", nfc));
    EXPECT_FALSE(isNormalized("caf\xC3\xA9", nfd));
    EXPECT_EQ(canonical("cafe\xCC\x81"), "caf\xC3\xA9");
    // Wrapping the literal in a u16string_view selects the UTF-16 overload of normalize.
    EXPECT_EQ(normalize(std::u16string_view(u"caf\u00E9"), nfd), u"cafe\u0301");
    EXPECT_EQ(normalize(std::u16string_view(u"\uFB01"), nfkc), u"fi");
}

TEST(TextNormalization, CanonicalEquivalence) {
    const struct {
        std::string a;
        std::string b;
        bool equivalent;
    } cases[] = {
        {"caf\xC3\xA9", "cafe\xCC\x81", true},
        {"\xE2\x84\xAB", "\xC3\x85", true},
        {"e\xCC\x81\xFF", "\xC3\xA9\xFF", true},  // well-formed parts still normalised
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"cafe", "caf\xC3\xA9", false},
        {"\xEF\xAC\x81", "fi", false},            // compatibility is not canonical equivalence
        {"\xFF", "\xFE", false},                  // ill-formed bytes equal only themselves
        {"\xFF", "\xEF\xBF\xBD", false},
    };
    // Each pair is checked in both orders and against equality of canonical forms, so the relation
    // must be symmetric and match canonical.
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equivalent)
            << testing::PrintToString(c.a) << " ~ " << testing::PrintToString(c.b);
        EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equivalent);
        EXPECT_EQ(canonical(c.a) == canonical(c.b), c.equivalent);
    }
}

}  // namespace
}  // namespace platform::text
