// Encodes and decodes arbitrary bytes with the real Whisper, BERT, T5 and
// TinyLlama tokenizers: never a crash, and decoding any ids works.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"

namespace {

std::unique_ptr<tokenizers::PreTrainedTokenizer> load(const char* family, const char* className) {
    const auto folder = std::filesystem::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / family;
    hub::Config config = hub::JsonReader::readFile(folder / "tokenizer_config.json");
    hub::Config::Dictionary entries = *config.dictionary();
    entries.insert_or_assign(hub::BinaryDistinctString("tokenizer_class"), hub::Config(className));
    return tokenizers::AutoTokenizer::from(hub::Config(std::move(entries)),
                                           hub::JsonReader::readFile(folder / "tokenizer.json"), true);
}

const std::vector<std::unique_ptr<tokenizers::PreTrainedTokenizer>>& tokenizersUnderTest() {
    static const auto all = [] {
        std::vector<std::unique_ptr<tokenizers::PreTrainedTokenizer>> loaded;
        loaded.push_back(load("whisper-multilingual", "WhisperTokenizer"));
        loaded.push_back(load("bert-uncased", "BertTokenizer"));
        loaded.push_back(load("t5", "T5Tokenizer"));
        loaded.push_back(load("llama", "LlamaTokenizer"));
        return loaded;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<int> arbitraryIds(size / sizeof(int));
    if (!arbitraryIds.empty()) std::memcpy(arbitraryIds.data(), data, arbitraryIds.size() * sizeof(int));
    for (const auto& tokenizer : tokenizersUnderTest()) {
        const std::vector<int> ids = tokenizer->encode(text);
        (void)tokenizer->decode(ids);
        (void)tokenizer->decode(ids, true);
        (void)tokenizer->decode(arbitraryIds);
    }
    return 0;
}
