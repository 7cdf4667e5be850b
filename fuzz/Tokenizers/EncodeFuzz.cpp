// Encodes and decodes arbitrary bytes with the real Whisper, BERT, T5 and
// TinyLlama tokenizers: never a crash, and decoding any ids works. Encoding
// gives the ids of the post-processed tokens however it gets there, and the
// Unigram model's lean pass picks the path of its whole lattice.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/UnigramTokenizer.h"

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

std::vector<tokenizers::TokenId> throughTokenTexts(const tokenizers::PreTrainedTokenizer& tokenizer,
                                                   std::string_view text) {
    std::vector<tokenizers::TokenId> ids;
    for (const std::string& token : tokenizer.postProcess(tokenizer.tokenize(text), true)) {
        if (const std::optional<tokenizers::TokenId> id = tokenizer.convertTokenToId(token)) ids.push_back(*id);
    }
    return ids;
}

void checkUnigramPass(const tokenizers::UnigramTokenizer& model, std::string_view text) {
    if (text.empty()) return;
    std::vector<tokenizers::UnigramTokenizer::Step> path;
    model.bestPath(text, path);
    const std::vector<tokenizers::TokenLattice::Node> nodes = model.lattice(text).viterbi();
    if (path.size() != nodes.size()) __builtin_trap();
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i].tokenId != nodes[i].tokenId) __builtin_trap();
    }
}

}  // namespace

// The four tokenizers load before the first input, outside its time limit:
// under the sanitizers that takes seconds on a slow machine.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)tokenizersUnderTest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<tokenizers::TokenId> arbitraryIds(size / sizeof(tokenizers::TokenId));
    if (!arbitraryIds.empty()) {
        std::memcpy(arbitraryIds.data(), data, arbitraryIds.size() * sizeof(tokenizers::TokenId));
    }
    for (const auto& tokenizer : tokenizersUnderTest()) {
        const std::vector<tokenizers::TokenId> ids = tokenizer->encode(text);
        if (ids != throughTokenTexts(*tokenizer, text)) __builtin_trap();
        if (const auto* unigram = dynamic_cast<const tokenizers::UnigramTokenizer*>(&tokenizer->model())) {
            checkUnigramPass(*unigram, text);
        }
        (void)tokenizer->decode(ids);
        (void)tokenizer->decode(ids, true);
        (void)tokenizer->decode(arbitraryIds);
    }
    return 0;
}
