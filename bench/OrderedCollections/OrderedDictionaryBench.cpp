// OrderedDictionary against tsl::ordered_map and std::unordered_map in one
// run: insertion, lookup hit and miss, iteration, removal at the front,
// middle and back, bytes per element, and many tiny string-keyed maps (the
// template engine's objects). `ratios.py` turns the JSON output into a table
// of ratios against the two peers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "OrderedCollections/OrderedDictionary.h"

// ----- Live heap bytes, for the memory figures -----

namespace {
// Net count of heap bytes held through the replaced global operator new and delete, summed from
// requested sizes. The Memory benchmarks read it before and after building a map. Relaxed ordering
// is enough because only the total is read.
std::atomic<std::int64_t> liveBytes{0};
// Room in front of each block for its requested size. Sixteen bytes keeps the returned pointer at
// a 16-byte offset from what malloc gave.
constexpr std::size_t kHeader = 16;
}  // namespace

// Allocates the header plus the request, writes the size into the header and hands out the address
// just past it. On failure it throws as the standard operator new must.
void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}
// Reads the size back from the header in front of the pointer, so the subtraction matches the
// earlier addition. A null pointer is ignored before any arithmetic.
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    liveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)), std::memory_order_relaxed);
    std::free(block);
}
// The sized and array forms all forward to the two functions above, so every path keeps the count
// balanced.
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

using Value = std::uint64_t;

// ----- Key sets -----

template <class Key>
std::vector<Key> makeKeys(std::size_t n, std::uint64_t seed);

// 64-bit integer keys, one mt19937_64 draw each. The same seed always gives the same keys.
template <>
std::vector<std::uint64_t> makeKeys(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> keys(n);
    for (auto& key : keys) key = random();
    return keys;
}

// Short text keys like "k_3fa9c1": the size of template object keys.
template <>
std::vector<std::string> makeKeys(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<std::string> keys(n);
    for (auto& key : keys) {
        char buffer[24];
        // Masking to the low 40 bits leaves at most ten hex digits, so a key is at most twelve
        // characters and fits the buffer.
        std::snprintf(buffer, sizeof buffer, "k_%llx", static_cast<unsigned long long>(random() & 0xffffffffffULL));
        key = buffer;
    }
    return keys;
}

// Keys are random, so duplicates are (vanishingly) rare; drop them anyway.
template <class Key>
std::vector<Key> uniqueKeys(std::size_t n, std::uint64_t seed) {
    // Keeps the first occurrence of each key in generation order, so the result may be shorter
    // than n. Callers use keys.size(), not n.
    std::vector<Key> keys = makeKeys<Key>(n, seed);
    std::unordered_map<Key, int> seen;
    std::vector<Key> unique;
    for (auto& key : keys) {
        if (seen.emplace(key, 0).second) unique.push_back(key);
    }
    return unique;
}

// ----- A uniform face over the three containers -----

template <class Key>
struct Ours {
    // OrderedDictionary behind the same four-method face as Standard, so each benchmark template
    // runs unchanged on all three containers.
    ordered::OrderedDictionary<Key, Value> map;
    void reserve(std::size_t n) { map.reserveCapacity(n); }
    void insert(const Key& key, Value value) { map.set(key, value); }
    const Value* find(const Key& key) const { return map.get(key); }
    void erase(const Key& key) { map.removeValue(key); }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& entry : map) f(entry.value);
    }
};

// tsl::ordered_map and std::unordered_map share the standard map interface.
template <class StandardMap>
struct Standard {
    StandardMap map;
    using Key = typename StandardMap::key_type;
    void reserve(std::size_t n) { map.reserve(n); }
    // insert_or_assign overwrites the value of a present key, matching set() on OrderedDictionary.
    void insert(const Key& key, Value value) { map.insert_or_assign(key, value); }
    const Value* find(const Key& key) const {
        const auto it = map.find(key);
        // A miss becomes nullptr, the same convention as OrderedDictionary::get.
        return it == map.end() ? nullptr : &it->second;
    }
    void erase(const Key& key) { map.erase(key); }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& entry : map) f(entry.second);
    }
};

template <class Key>
using Tsl = Standard<tsl::ordered_map<Key, Value>>;
template <class Key>
using Std = Standard<std::unordered_map<Key, Value>>;

// Inserts in key-vector order with each key's index as its value. The Remove cases rely on that
// order to pick front, middle and back entries.
template <class Map, class Key>
Map build(const std::vector<Key>& keys) {
    Map map;
    for (std::size_t i = 0; i < keys.size(); ++i) map.insert(keys[i], i);
    return map;
}

template <class Key>
std::vector<Key> shuffled(std::vector<Key> keys, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

// ----- Benchmarks -----

template <class Map, class Key>
void Insert(benchmark::State& state) {
    // Keys are generated outside the loop, so each round times only building a fresh map from
    // them.
    const auto keys = uniqueKeys<Key>(static_cast<std::size_t>(state.range(0)), 1);
    for (auto _ : state) {
        Map map = build<Map>(keys);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

// Looks up present keys in shuffled order, or keys of another seed (absent).
template <class Map, class Key, bool hit>
void Lookup(benchmark::State& state) {
    const auto keys = uniqueKeys<Key>(static_cast<std::size_t>(state.range(0)), 2);
    const Map map = build<Map>(keys);
    // Hits probe every stored key in a shuffled order. Misses use seed 5 and at least 1024 probes,
    // so even an 8-key map cycles through many different misses.
    const auto probes = hit ? shuffled(keys, 3) : makeKeys<Key>(std::max<std::size_t>(keys.size(), 1024), 5);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(probes[i]));
        // Wraps the probe index so any iteration count stays in range.
        if (++i == probes.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

template <class Map, class Key>
void Iterate(benchmark::State& state) {
    const auto keys = uniqueKeys<Key>(static_cast<std::size_t>(state.range(0)), 6);
    const Map map = build<Map>(keys);
    for (auto _ : state) {
        Value sum = 0;
        map.forEach([&](Value v) { sum += v; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

enum class Where { front, middle, back };

// Removes a batch of entries by key from a fresh copy each round; only the
// removals are timed.
template <class Map, class Key, Where where>
void Remove(benchmark::State& state) {
    const auto keys = uniqueKeys<Key>(static_cast<std::size_t>(state.range(0)), 7);
    const Map original = build<Map>(keys);
    const std::size_t n = keys.size();
    // Removes at most 64 keys and never more than half the map. For example n = 8 gives a batch of
    // 4 and n = 1000 gives 64.
    const std::size_t batch = std::min<std::size_t>(n / 2, 64);
    std::vector<Key> victims;
    for (std::size_t j = 0; j < batch; ++j) {
        // Indexes into insertion order. With n = 8 and a batch of 4, middle picks indices 4 to 7
        // and back picks 7, 6, 5, 4.
        const std::size_t index = where == Where::front ? j : where == Where::middle ? n / 2 + j : n - 1 - j;
        victims.push_back(keys[index]);
    }
    for (auto _ : state) {
        // The copy happens before the start time is taken, so it stays outside the time reported
        // through SetIterationTime.
        Map map = original;
        const auto start = std::chrono::steady_clock::now();
        for (const Key& key : victims) map.erase(key);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(map);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}

template <class Map, class Key>
void Memory(benchmark::State& state) {
    const auto keys = uniqueKeys<Key>(static_cast<std::size_t>(state.range(0)), 8);
    double perElement = 0;
    for (auto _ : state) {
        // The difference counts what the build holds at the end. Memory freed by rehashing during
        // the build has already been subtracted. The key vector was allocated earlier and is not
        // counted, though copies of string keys inside the map are.
        const std::int64_t before = liveBytes.load();
        Map map = build<Map>(keys);
        const std::int64_t after = liveBytes.load();
        perElement = static_cast<double>(after - before) / static_cast<double>(keys.size());
        benchmark::DoNotOptimize(map);
    }
    // Heap bytes the container holds per element, key storage included.
    state.counters["bytes_per_element"] = perElement;
}

// Many small objects: 3 to 8 string keys each, built, read twice and iterated.
template <class Map>
void TinyMaps(benchmark::State& state) {
    // Eight fixed field names. A map of size s uses the first s of them.
    static const std::vector<std::string> names{"role", "content", "name", "tool_calls", "type",
                                                "function", "arguments", "index"};
    std::mt19937_64 random(9);
    std::vector<std::size_t> sizes(1024);
    // Sizes from 3 to 8, drawn once with a fixed seed so every container sees the same sequence.
    for (auto& size : sizes) size = 3 + random() % 6;
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask cycles the index through the 1024 sizes indefinitely.
        const std::size_t size = sizes[i++ & 1023];
        Map map;
        for (std::size_t k = 0; k < size; ++k) map.insert(names[k], k);
        Value sum = 0;
        // The first pass looks keys up in reverse insertion order and the second in insertion
        // order. Every key was just inserted, so dereferencing the result is always valid.
        for (std::size_t k = 0; k < size; ++k) sum += *map.find(names[size - 1 - k]);
        for (std::size_t k = 0; k < size; ++k) sum += *map.find(names[k]);
        map.forEach([&](Value v) { sum += v; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The element counts every sized benchmark registered through the macro runs at.
void Sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {8, 64, 1000, 10000, 100000, 1000000}) b->Arg(n);
}

// Registers fifteen benchmarks per key type: five operations on three containers. Lookup is
// wrapped in extra parentheses because its template arguments contain commas. Memory runs once per
// size, since a single build gives its figure.
#define VELMORAND_BENCH_ALL(Key, KeyName)                                                          \
    BENCHMARK(Insert<Ours<Key>, Key>)->Name("Insert/" KeyName "/ours")->Apply(Sizes);              \
    BENCHMARK(Insert<Tsl<Key>, Key>)->Name("Insert/" KeyName "/tsl")->Apply(Sizes);                \
    BENCHMARK(Insert<Std<Key>, Key>)->Name("Insert/" KeyName "/std")->Apply(Sizes);                \
    BENCHMARK((Lookup<Ours<Key>, Key, true>))->Name("LookupHit/" KeyName "/ours")->Apply(Sizes);        \
    BENCHMARK((Lookup<Tsl<Key>, Key, true>))->Name("LookupHit/" KeyName "/tsl")->Apply(Sizes);          \
    BENCHMARK((Lookup<Std<Key>, Key, true>))->Name("LookupHit/" KeyName "/std")->Apply(Sizes);          \
    BENCHMARK((Lookup<Ours<Key>, Key, false>))->Name("LookupMiss/" KeyName "/ours")->Apply(Sizes);      \
    BENCHMARK((Lookup<Tsl<Key>, Key, false>))->Name("LookupMiss/" KeyName "/tsl")->Apply(Sizes);        \
    BENCHMARK((Lookup<Std<Key>, Key, false>))->Name("LookupMiss/" KeyName "/std")->Apply(Sizes);        \
    BENCHMARK(Iterate<Ours<Key>, Key>)->Name("Iterate/" KeyName "/ours")->Apply(Sizes);            \
    BENCHMARK(Iterate<Tsl<Key>, Key>)->Name("Iterate/" KeyName "/tsl")->Apply(Sizes);              \
    BENCHMARK(Iterate<Std<Key>, Key>)->Name("Iterate/" KeyName "/std")->Apply(Sizes);              \
    BENCHMARK(Memory<Ours<Key>, Key>)->Name("Memory/" KeyName "/ours")->Apply(Sizes)->Iterations(1); \
    BENCHMARK(Memory<Tsl<Key>, Key>)->Name("Memory/" KeyName "/tsl")->Apply(Sizes)->Iterations(1);   \
    BENCHMARK(Memory<Std<Key>, Key>)->Name("Memory/" KeyName "/std")->Apply(Sizes)->Iterations(1)

// The label strings become part of each benchmark name, for example "Insert/int/ours".
VELMORAND_BENCH_ALL(std::uint64_t, "int");
VELMORAND_BENCH_ALL(std::string, "string");

// TinyMaps takes no size argument, so it runs once per container.
BENCHMARK(TinyMaps<Ours<std::string>>)->Name("TinyMaps/string/ours");
BENCHMARK(TinyMaps<Tsl<std::string>>)->Name("TinyMaps/string/tsl");
BENCHMARK(TinyMaps<Std<std::string>>)->Name("TinyMaps/string/std");

// Removal copies the whole map before each timed batch, so the number of
// rounds is fixed per size instead of grown until the timed part is long.
template <class Key, Where where>
void registerRemoval(const char* operation, const char* keyName) {
    for (std::int64_t n : {8, 64, 1000, 10000, 100000, 1000000}) {
        // Fewer rounds for larger maps, because each round copies the whole map. For n = 8 that is
        // 250000 rounds, for n = 100000 it is 20, and for n = 1000000 the minimum of 5 applies.
        const std::int64_t rounds = std::max<std::int64_t>(5, 2000000 / n);
        const std::string prefix = std::string(operation) + "/" + keyName;
        // Manual time makes the framework report only the time Remove measured around the erase
        // calls.
        benchmark::RegisterBenchmark((prefix + "/ours").c_str(), Remove<Ours<Key>, Key, where>)
            ->Arg(n)->UseManualTime()->Iterations(rounds);
        benchmark::RegisterBenchmark((prefix + "/tsl").c_str(), Remove<Tsl<Key>, Key, where>)
            ->Arg(n)->UseManualTime()->Iterations(rounds);
        benchmark::RegisterBenchmark((prefix + "/std").c_str(), Remove<Std<Key>, Key, where>)
            ->Arg(n)->UseManualTime()->Iterations(rounds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks for these runs to be included. Each
    // call adds eighteen benchmarks: six sizes on three containers.
    registerRemoval<std::uint64_t, Where::front>("RemoveFront", "int");
    registerRemoval<std::uint64_t, Where::middle>("RemoveMiddle", "int");
    registerRemoval<std::uint64_t, Where::back>("RemoveBack", "int");
    registerRemoval<std::string, Where::front>("RemoveFront", "string");
    registerRemoval<std::string, Where::middle>("RemoveMiddle", "string");
    registerRemoval<std::string, Where::back>("RemoveBack", "string");
    benchmark::Initialize(&argc, argv);
    // Any command-line argument the framework did not consume ends the program with status 1
    // before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
