/*
 * Tests WordIdCache by having it append ids from idsOf and comparing the result with what idsOf
 * gives directly after a leading -1. A counting functor checks that each distinct word is computed
 * only once while it fits, a small capacity forces the cache to empty and recompute, and four
 * threads share one cache to check that their appends still give each word its own ids.
 */
#include "Tokenizers/WordCache.h"

#include <thread>

#include <gtest/gtest.h>

namespace tokenizers {
namespace {

// The ids a word stands for in these tests: its length, then its bytes; the
// empty word has none.
void idsOf(std::string_view word, std::vector<int>& out) {
    if (word.empty()) return;
    out.push_back(static_cast<int>(word.size()));
    for (const char c : word) out.push_back(static_cast<unsigned char>(c));
}

// idsOf(), counting its calls.
struct CountingIds {
    int calls = 0;
    void operator()(std::string_view word, std::vector<int>& out) {
        ++calls;
        idsOf(word, out);
    }
};

std::vector<int> expected(std::string_view word) {
    std::vector<int> out{-1};
    idsOf(word, out);
    return out;
}

TEST(WordIdCache, AppendsStoredIdsAndComputesEachWordOnce) {
    WordIdCache cache(8);
    CountingIds compute;
    const std::string words[] = {"ab", "a", "abc", "", std::string("a\0b", 3), "\xE2\x96\x81", "ba"};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& word : words) {
            std::vector<int> out{-1};  // what the caller has already stays in front
            cache.append(word, out, compute);
            EXPECT_EQ(out, expected(word)) << word;
        }
    }
    // Seven distinct words over three rounds with capacity 8 give exactly seven calls, so the
    // empty word and the word with an embedded zero byte are each kept apart from "a" and "ab".
    EXPECT_EQ(compute.calls, static_cast<int>(std::size(words)));
}

TEST(WordIdCache, EmptiesWhenFullAndStaysRight) {
    WordIdCache cache(4);
    CountingIds compute;
    for (int i = 0; i < 100; ++i) {
        std::string word = "w";  // appended: GCC 12 at -O3 warns falsely on "literal" + string
        word += std::to_string(i % 10);
        std::vector<int> out{-1};
        cache.append(word, out, compute);
        EXPECT_EQ(out, expected(word));
    }
    // Ten distinct words cycling through a capacity of 4 force recomputation: more than ten calls,
    // yet never more than one per append.
    EXPECT_GT(compute.calls, 10);
    EXPECT_LE(compute.calls, 100);
}

TEST(WordIdCache, SharedBetweenThreads) {
    WordIdCache cache(64);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, &wrong, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string word = "word" + std::to_string((i * 7 + t) % 100);
                std::vector<int> out{-1};
                cache.append(word, out, idsOf);
                // Each thread counts mismatches in its own slot, so no counter is written by two
                // threads.
                if (out != expected(word)) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tokenizers
