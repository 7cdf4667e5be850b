// Builds a tokenizer from arbitrary tokenizer.json bytes. It must fail with
// the library's errors (TokenizerError, ConfigurationError) or the hub's JSON
// error, never crash or hang; a tokenizer that builds must encode and decode,
// both a fixed text and the text that follows the first NUL byte of the input
// (so patterns from the file meet mutated text too).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/TokenizerError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the class name; the rest is tokenizer.json.
    static const char* const classes[] = {"GPT2TokenizerFast", "BertTokenizer", "T5Tokenizer",
                                          "LlamaTokenizerFast", "XLMRobertaTokenizer", "WhisperTokenizer"};
    const char* className = classes[data[0] % std::size(classes)];
    const bool legacy = (data[0] & 0x80) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t separator = rest.find('\0');
    const std::string_view json = rest.substr(0, separator);
    const std::string_view text = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    try {
        const hub::Config tokenizerData = hub::JsonReader::read(json);
        const hub::Config tokenizerConfig = hub::Config::makeDictionary({
            {"tokenizer_class", hub::Config(className)},
            {"legacy", hub::Config(legacy)},
            {"add_bos_token", hub::Config(true)},
            {"bos_token", hub::Config("<s>")},
            {"unk_token", hub::Config("<unk>")},
        });
        const auto tokenizer = tokenizers::AutoTokenizer::from(tokenizerConfig, tokenizerData, true);
        const std::vector<tokenizers::TokenId> ids = tokenizer->encode("Hello w\xC3\xB6rld <s> 12  \xF0\x9F\x8E\x89\n");
        (void)tokenizer->decode(ids, true);
        (void)tokenizer->decode(tokenizer->encode(text), false);
        (void)tokenizer->decode({0, 1, 2, -1, 1 << 30, std::int64_t{1} << 40});
    } catch (const hub::JsonReadError&) {
    } catch (const tokenizers::TokenizerError&) {
    } catch (const tokenizers::ConfigurationError&) {
    }
    return 0;
}
