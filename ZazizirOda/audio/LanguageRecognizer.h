#pragma once

// Guesses the dominant language of a text and answers a bare language code
// ("en", "zh", "ja", "yue", ...), never one with a region or script suffix.
//
// The guess rests on the writing system first: most scripts belong to one
// language (Thai, Lao, Myanmar, Hangul, kana ...). Chinese characters count
// as Japanese when kana appear beside them, as Cantonese when the text uses
// characters peculiar to written Cantonese, and as Chinese otherwise. Latin,
// Cyrillic and Arabic text is told apart by frequent words and letters; text
// that gives no clue (numbers and punctuation only, or Latin text without a
// known word) has no dominant language.

#include <optional>
#include <string>
#include <string_view>

namespace zaziziroda {

std::optional<std::string> dominantLanguage(std::string_view utf8Text);

}  // namespace zaziziroda
