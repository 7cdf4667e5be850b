// Encoding and decoding speed of the real tokenizers over a few megabytes of
// mixed English prose and code, built at run time from the documentation and
// licence texts of the machine; and the time to load each tokenizer.json.
//
// Each encode or decode call gets one chunk of about 4 KiB (whole lines), as
// a caller tokenizing paragraphs would; the throughput counts input bytes
// (text for encoding, decoded text for decoding).
//
// OneText/ encodes one text of 100 KiB to 5 MiB in a single call, and
// decodes its ids in one call or in chunks of 1,000 ids: the rate should not
// fall with the size of the text.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Hub/JsonReader.h"
#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/Unicode.h"
#include "Tokenizers/UnigramTokenizer.h"

namespace {

namespace fs = std::filesystem;
using tokenizers::PreTrainedTokenizer;

constexpr std::size_t kCorpusBytes = 4 << 20;
constexpr std::size_t kLargeTextBytes = 5 << 20;
constexpr std::size_t kChunkBytes = 4096;

bool isCorpusFile(const fs::path& path) {
    static const std::vector<std::string> extensions{".txt", ".md", ".rst", ".c", ".h", ".cpp", ".py", ".sh", ".pl"};
    const std::string name = path.filename().string();
    if (name == "copyright") return true;
    return std::find(extensions.begin(), extensions.end(), path.extension().string()) != extensions.end();
}

// Valid UTF-8 texts in path order until `bytes` are gathered.
std::string gatherText(std::size_t bytes) {
    std::vector<fs::path> files;
    for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc"}) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             it != end; it.increment(error)) {
            if (error) break;
            if (it->is_regular_file(error) && isCorpusFile(it->path())) files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        if (tokenizers::unicode::decodeUtf8Lossy(text) != text) continue;
        all += text;
        if (all.size() >= bytes) break;
    }
    return all;
}

const std::string& corpus() {
    static const std::string text = gatherText(kCorpusBytes);
    return text;
}

// The first `bytes` of a text gathered the same way, cut at a line end.
std::string largeText(std::size_t bytes) {
    static const std::string text = gatherText(kLargeTextBytes);
    const std::size_t newline = text.find('\n', std::min(bytes, text.size()));
    return text.substr(0, newline == std::string::npos ? text.size() : newline + 1);
}

const std::vector<std::string>& chunks() {
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> out;
        const std::string& text = corpus();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = std::min(text.size(), start + kChunkBytes);
            const std::size_t newline = text.find('\n', end);
            end = newline == std::string::npos ? text.size() : newline + 1;
            out.push_back(text.substr(start, end - start));
            start = end;
        }
        return out;
    }();
    return pieces;
}

fs::path folder(const std::string& family) { return fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / family; }

std::unique_ptr<PreTrainedTokenizer> load(const std::string& family, const std::string& fallbackClass) {
    hub::Config config = hub::JsonReader::readFile(folder(family) / "tokenizer_config.json");
    if (config["tokenizerClass"].isNull()) {
        hub::Config::Dictionary entries = *config.dictionary();
        entries.insert_or_assign(hub::BinaryDistinctString("tokenizer_class"), hub::Config(fallbackClass));
        config = hub::Config(std::move(entries));
    }
    const hub::Config data = hub::JsonReader::readFile(folder(family) / "tokenizer.json");
    return tokenizers::AutoTokenizer::from(config, data, true);
}

struct Family {
    const char* name;
    const char* fallbackClass;
};
const Family kFamilies[] = {{"whisper-multilingual", "WhisperTokenizer"},
                            {"gpt2", "GPT2Tokenizer"},
                            {"bert-uncased", "BertTokenizer"},
                            {"t5", "T5Tokenizer"},
                            {"llama", "LlamaTokenizer"}};

const PreTrainedTokenizer& tokenizer(const Family& family) {
    static std::map<std::string, std::unique_ptr<PreTrainedTokenizer>> loaded;
    auto& slot = loaded[family.name];
    if (!slot) slot = load(family.name, family.fallbackClass);
    return *slot;
}

const std::vector<std::string>& lines() {
    static const std::vector<std::string> out = [] {
        std::vector<std::string> split;
        const std::string& text = corpus();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            split.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return split;
    }();
    return out;
}

// One encode call per text: chunks of about 4 KiB, or single lines (without
// their newline) as a caller encoding a file line by line would, where the
// fixed cost of each call weighs more.
void encode(benchmark::State& state, const Family& family, const std::vector<std::string>& (*texts)()) {
    const PreTrainedTokenizer& t = tokenizer(family);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& text : texts()) {
            benchmark::DoNotOptimize(t.encode(text, false));
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// One pass over the corpus with a freshly loaded tokenizer: its word cache
// starts empty, so this is the rate of a first encounter with the text (the
// cache still fills as words repeat within the pass, as in real use).
void encodeFirstPass(benchmark::State& state, const Family& family) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = load(family.name, family.fallbackClass);
        state.ResumeTiming();
        for (const std::string& chunk : chunks()) {
            benchmark::DoNotOptimize(fresh->encode(chunk, false));
            bytes += chunk.size();
        }
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void decode(benchmark::State& state, const Family& family) {
    const PreTrainedTokenizer& t = tokenizer(family);
    std::vector<std::vector<tokenizers::TokenId>> encoded;
    std::size_t textBytes = 0;
    for (const std::string& chunk : chunks()) {
        encoded.push_back(t.encode(chunk, false));
        textBytes += t.decode(encoded.back()).size();
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::vector<tokenizers::TokenId>& ids : encoded) benchmark::DoNotOptimize(t.decode(ids));
        bytes += textBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The Unigram model alone on the pre-tokenized words of the corpus, without
// its word caches: the whole lattice and its Viterbi pass against the lean
// pass tokenizing uses, in the same run.
const std::vector<std::string>& unigramWords(const PreTrainedTokenizer& t) {
    static const std::vector<std::string> words = [&t] {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            for (std::string& word : t.preTokenize(t.normalize(line), {true})) {
                if (!word.empty()) out.push_back(std::move(word));
            }
        }
        return out;
    }();
    return words;
}

void unigramLattice(benchmark::State& state, const Family& family) {
    const PreTrainedTokenizer& t = tokenizer(family);
    const auto& model = dynamic_cast<const tokenizers::UnigramTokenizer&>(t.model());
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& word : unigramWords(t)) {
            benchmark::DoNotOptimize(model.lattice(word).viterbi());
            bytes += word.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void unigramPass(benchmark::State& state, const Family& family) {
    const PreTrainedTokenizer& t = tokenizer(family);
    const auto& model = dynamic_cast<const tokenizers::UnigramTokenizer&>(t.model());
    std::vector<tokenizers::UnigramTokenizer::Step> path;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& word : unigramWords(t)) {
            model.bestPath(word, path);
            benchmark::DoNotOptimize(path.data());
            bytes += word.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// One encode call on one text of state.range(0) bytes.
void encodeOneText(benchmark::State& state, const Family& family) {
    const PreTrainedTokenizer& t = tokenizer(family);
    const std::string text = largeText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(t.encode(text, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

// The ids of the whole large text decoded in one call, or in calls of 1,000
// ids (state.range(0): 0 for one call).
void decodeOneText(benchmark::State& state, const Family& family) {
    const PreTrainedTokenizer& t = tokenizer(family);
    const std::vector<tokenizers::TokenId> ids = t.encode(largeText(kLargeTextBytes), false);
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<tokenizers::TokenId>> pieces;
    for (std::size_t start = 0; chunk != 0 && start < ids.size(); start += chunk) {
        pieces.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start),
                            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + chunk)));
    }
    const std::size_t textBytes = t.decode(ids).size();
    for (auto _ : state) {
        if (chunk == 0) {
            benchmark::DoNotOptimize(t.decode(ids));
        } else {
            for (const auto& piece : pieces) benchmark::DoNotOptimize(t.decode(piece));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes));
}

void loadTokenizer(benchmark::State& state, const Family& family) {
    for (auto _ : state) benchmark::DoNotOptimize(load(family.name, family.fallbackClass));
}

const bool registered = [] {
    for (const Family& family : kFamilies) {
        benchmark::RegisterBenchmark((std::string("Encode/") + family.name).c_str(), encode, family, chunks)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
        benchmark::RegisterBenchmark((std::string("EncodeLines/") + family.name).c_str(), encode, family, lines)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2);
        benchmark::RegisterBenchmark((std::string("EncodeFirstPass/") + family.name).c_str(), encodeFirstPass, family)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("Decode/") + family.name).c_str(), decode, family)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1);
        benchmark::RegisterBenchmark((std::string("Load/") + family.name).c_str(), loadTokenizer, family)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Family& family : kFamilies) {
        const std::string name = family.name;
        benchmark::RegisterBenchmark(("OneText/Encode/" + name).c_str(), encodeOneText, family)
            ->Arg(100 << 10)
            ->Arg(600 << 10)
            ->Arg(1280 << 10)
            ->Arg(5 << 20)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1);
        benchmark::RegisterBenchmark(("OneText/Decode/" + name).c_str(), decodeOneText, family)
            ->Arg(0)
            ->Arg(1000)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1);
    }
    for (const Family& family : kFamilies) {
        if (std::string_view(family.name) != "t5") continue;
        benchmark::RegisterBenchmark("UnigramLattice/t5", unigramLattice, family)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1);
        benchmark::RegisterBenchmark("UnigramPass/t5", unigramPass, family)->Unit(benchmark::kMillisecond)->MinTime(1);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
