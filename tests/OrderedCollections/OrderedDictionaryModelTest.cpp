// Randomised model test of OrderedDictionary against a vector of pairs:
// keyed writes, removals and reorderings must keep keys and values paired,
// every key found at its own offset, across the index thresholds.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "OrderedCollections/OrderedDictionary.h"

namespace ordered {
namespace {

using Dictionary = OrderedDictionary<std::string, int>;
using Pairs = std::vector<std::pair<std::string, int>>;

// Applies the same random operations to an OrderedDictionary and to a vector of pairs, then checks
// after every step that the order, the values and the offset reported by indexForKey agree.
class DictionaryModel {
public:
    explicit DictionaryModel(std::uint64_t seed) : random_(seed) {}

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            // Every 500 steps a new size target in [0, 120] is drawn. Keyed operations grow below
            // the target and shrink above it, so the size keeps rising and falling through the
            // sizes that check watches.
            if (step % 500 == 0) target_ = pick(0, 120);
            operate(step);
            check(step);
            // ASSERT failures inside operate or check only return from those helpers, so the loop
            // stops here instead.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

private:
    // Both bounds are inclusive.
    std::size_t pick(std::size_t lower, std::size_t upper) {
        return std::uniform_int_distribution<std::size_t>(lower, upper)(random_);
    }
    // Only 300 distinct keys exist, so writes often hit keys already present.
    std::string key() { return "key" + std::to_string(pick(0, 299)); }
    // A linear search in the model returns the key's offset, or -1 when the key is absent.
    std::ptrdiff_t find(const std::string& k) const {
        const auto it = std::find_if(model_.begin(), model_.end(), [&](const auto& p) { return p.first == k; });
        return it == model_.end() ? -1 : it - model_.begin();
    }

    void operate(int step) {
        const std::size_t n = model_.size();
        // Ops 0 to 7 are keyed writes below the target and removals at or above it. Ops 8 to 15 do
        // bulk removal or reordering whatever the size.
        const bool grow = n < target_;
        const std::size_t op = pick(0, 15);
        if (grow && op < 8) {
            const std::string k = key();
            const auto at = find(k);
            switch (op % 4) {
                case 0:
                    dictionary_.set(k, step);
                    if (at >= 0) model_[static_cast<std::size_t>(at)].second = step;
                    else model_.emplace_back(k, step);
                    break;
                case 1: {
                    // The index can equal n, which means inserting at the end.
                    const std::size_t index = pick(0, n);
                    // An existing key keeps its offset and the result reports that offset. A new
                    // key must land exactly at the requested index.
                    const auto result = dictionary_.updateValue(k, step, index);
                    if (at >= 0) {
                        ASSERT_EQ(result.index, static_cast<std::size_t>(at));
                        model_[static_cast<std::size_t>(at)].second = step;
                    } else {
                        ASSERT_EQ(result.index, index);
                        model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(index), {k, step});
                    }
                    break;
                }
                case 2:
                    // A new key stores step and is then incremented, so the model appends step +
                    // 1.
                    dictionary_.getOrInsert(k, step) += 1;
                    if (at >= 0) model_[static_cast<std::size_t>(at)].second += 1;
                    else model_.emplace_back(k, step + 1);
                    break;
                default:
                    dictionary_.modify(k, [&](std::optional<int>& v) { v = step; });
                    if (at >= 0) model_[static_cast<std::size_t>(at)].second = step;
                    else model_.emplace_back(k, step);
                    break;
            }
            return;
        }
        // When shrinking is chosen on an empty dictionary, this branch is skipped and control
        // falls through to the switch on op below.
        if (!grow && op < 8 && n > 0) {
            const std::size_t at = pick(0, n - 1);
            switch (op % 4) {
                case 0:
                    // removeValue must return the value stored for the removed key.
                    ASSERT_EQ(dictionary_.removeValue(model_[at].first), model_[at].second);
                    break;
                case 1: {
                    const auto removed = dictionary_.removeAt(at);
                    ASSERT_EQ(removed.key, model_[at].first);
                    break;
                }
                case 2:
                    // Setting nullopt removes the key, just as a modify body that resets the value
                    // does.
                    dictionary_.set(model_[at].first, std::nullopt);
                    break;
                default:
                    dictionary_.modify(model_[at].first, [](std::optional<int>& v) { v.reset(); });
                    break;
            }
            // All four cases remove the entry at position at, so the model erases it once after
            // the switch.
            model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
        switch (op) {
            case 8:
                if (n > 0) {
                    // lower can equal n, which gives an empty range, and upper is capped at n. For
                    // example, n = 10, lower = 7 and an extra of 6 give upper = min(10, 13) = 10.
                    const std::size_t lower = pick(0, n);
                    const std::size_t upper = std::min(n, lower + pick(0, n / 2 + 1));
                    dictionary_.removeSubrange(lower, upper);
                    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(lower),
                                 model_.begin() + static_cast<std::ptrdiff_t>(upper));
                }
                break;
            case 9:
                if (n > 0) {
                    const std::size_t i = pick(0, n - 1);
                    const std::size_t j = pick(0, n - 1);
                    // i may equal j, which must leave both sequences unchanged.
                    dictionary_.swapAt(i, j);
                    std::swap(model_[i], model_[j]);
                }
                break;
            case 10: {
                // The partition order is not predicted. adopt takes it from the dictionary, and
                // the loop then requires even values exactly at offsets from pivot on.
                const std::size_t pivot = dictionary_.partition([](const auto& e) { return e.value % 2 == 0; });
                adopt();
                for (std::size_t i = 0; i < model_.size(); ++i) ASSERT_EQ(model_[i].second % 2 == 0, i >= pivot);
                break;
            }
            case 11:
                dictionary_.sort();
                // Keys are unique, so std::sort on the pairs orders by key alone.
                std::sort(model_.begin(), model_.end());
                break;
            case 12:
                dictionary_.sort([](const auto& a, const auto& b) { return a.value > b.value; });
                // Values can repeat, because an incremented step can equal another key's step. The
                // model therefore uses a stable sort, and check then requires the dictionary to
                // keep ties in their earlier order.
                std::stable_sort(model_.begin(), model_.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
                break;
            case 13:
                dictionary_.reverse();
                std::reverse(model_.begin(), model_.end());
                break;
            case 14: {
                const int remainder = static_cast<int>(pick(0, 4));
                dictionary_.removeAllWhere([&](const auto& e) { return e.value % 5 == remainder; });
                std::erase_if(model_, [&](const auto& p) { return p.second % 5 == remainder; });
                break;
            }
            default: {
                // The shuffled order is not predicted, so adopt takes it once the contents are
                // confirmed.
                std::mt19937_64 shuffler(pick(0, 1000));
                dictionary_.shuffle(shuffler);
                adopt();
                break;
            }
        }
    }

    // Requires the dictionary to hold the same pairs as the model in any order, then makes the
    // dictionary's order the model's.
    void adopt() {
        Pairs actual;
        for (const auto& [k, v] : dictionary_) actual.emplace_back(k, v);
        Pairs a = actual, b = model_;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b);
        model_ = std::move(actual);
    }

    void check(int step) {
        ASSERT_EQ(dictionary_.count(), model_.size()) << "step " << step;
        std::size_t i = 0;
        for (const auto& [k, v] : dictionary_) {
            ASSERT_EQ(k, model_[i].first) << "step " << step;
            ASSERT_EQ(v, model_[i].second) << "step " << step;
            // Each key must be found at the offset where iteration met it.
            ASSERT_EQ(dictionary_.indexForKey(k), i) << "step " << step;
            ++i;
        }
        ASSERT_FALSE(dictionary_.contains("absent"));
        // An empty hash table is allowed only while the dictionary holds at most 15 elements.
        if (dictionary_.keys().hashTableContents().empty()) {
            ASSERT_LE(model_.size(), 15u);
        }
    }

    std::mt19937_64 random_;
    std::size_t target_ = 0;
    Dictionary dictionary_;
    Pairs model_;
};

TEST(OrderedDictionaryModel, MixedOperationsMatchAVectorOfPairs) {
    // Two seeds of 12000 steps each; a fatal failure in the first skips the second.
    for (std::uint64_t seed : {11u, 12u}) {
        DictionaryModel model(seed);
        model.run(12000);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace ordered
