// Randomised model test: thousands of mixed operations on an OrderedSet,
// checked after every step against a plain std::vector. The size drifts up
// and down through the 15/16, 24/25, 48/49 and 96/97 thresholds, and
// insertions and removals land at the front, middle and end, so that the
// index is created, grown, shrunk and dropped, and renumbered both entry by
// entry and by full passes, with and without bias changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrderedCollections/OrderedSet.h"

namespace ordered {
namespace {

// Sends every value to one of the last four buckets of any table, so probe
// chains are long and wrap from the last bucket to bucket 0.
struct CollidingHash {
    std::uint64_t operator()(int value, std::uint64_t) const { return ~static_cast<std::uint64_t>(value % 4); }
};

template <class Set>
class Model {
public:
    explicit Model(std::uint64_t seed) : random_(seed) {}

    void run(int steps) {
        for (int step = 0; step < steps; ++step) {
            if (step % 600 == 0) target_ = pick(0, 140);
            operate();
            check(step);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

private:
    std::size_t pick(std::size_t lower, std::size_t upper) {  // inclusive
        return std::uniform_int_distribution<std::size_t>(lower, upper)(random_);
    }
    int value() { return static_cast<int>(pick(0, 399)); }
    std::size_t position(std::size_t count) {  // front, end or anywhere
        switch (pick(0, 3)) {
            case 0: return 0;
            case 1: return count;
            default: return pick(0, count);
        }
    }
    bool contains(int v) const { return std::find(model_.begin(), model_.end(), v) != model_.end(); }

    void operate() {
        const std::size_t n = model_.size();
        const bool grow = n < target_;
        const std::size_t op = pick(0, 19);
        if (grow && op < 12) {
            const int v = value();
            const std::size_t at = position(n);
            if (op < 6) {
                const auto result = set_.append(v);
                // An append only ever writes one bucket.
                if (!contains(v) && n < set_.internals().capacity) expectBias(set_.internals().bias);
                if (!contains(v)) model_.push_back(v);
                ASSERT_EQ(result.index, static_cast<std::size_t>(std::find(model_.begin(), model_.end(), v) - model_.begin()));
            } else {
                const bool present = contains(v);
                if (!present) expectInsertion(at);
                const auto result = set_.insert(v, at);
                ASSERT_EQ(result.inserted, !present);
                if (!present) model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(at), v);
            }
            return;
        }
        if (!grow && op < 12 && n > 0) {
            switch (op % 6) {
                case 0: {
                    const std::size_t at = pick(0, n - 1);
                    const int v = model_[at];
                    expectRemoval(at, at + 1, false);
                    ASSERT_EQ(set_.remove(v), v);
                    model_.erase(std::find(model_.begin(), model_.end(), v));
                    break;
                }
                case 1: {
                    const std::size_t at = position(n - 1);
                    expectRemoval(at, at + 1, false);
                    ASSERT_EQ(set_.removeAt(at), model_[at]);
                    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                }
                case 2: {
                    const std::size_t lower = pick(0, n);
                    const std::size_t upper = std::min(n, lower + pick(0, n / 2 + 1));
                    expectRemoval(lower, upper, true);
                    set_.removeSubrange(lower, upper);
                    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(lower),
                                 model_.begin() + static_cast<std::ptrdiff_t>(upper));
                    break;
                }
                case 3:
                    // Deletes one bucket; nothing is renumbered.
                    if (n - 1 >= set_.internals().minimumCapacity) expectBias(set_.internals().bias);
                    ASSERT_EQ(set_.removeLast(), model_.back());
                    model_.pop_back();
                    break;
                case 4: {
                    const std::size_t k = pick(0, std::min<std::size_t>(n, 5));
                    expectRemoval(0, k, true);
                    set_.removeFirst(k);
                    model_.erase(model_.begin(), model_.begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
                default: {
                    const std::size_t k = pick(0, std::min<std::size_t>(n, 5));
                    expectRemoval(n - k, n, true);
                    set_.removeLast(k);
                    model_.erase(model_.end() - static_cast<std::ptrdiff_t>(k), model_.end());
                    break;
                }
            }
            return;
        }
        switch (op) {
            case 12: {
                ASSERT_FALSE(set_.remove(1000 + value()));
                if (n >= 2) {
                    const std::size_t i = pick(0, n - 1);
                    const std::size_t j = pick(0, n - 1);
                    set_.swapAt(i, j);
                    std::swap(model_[i], model_[j]);
                }
                break;
            }
            case 13: {
                const int modulus = static_cast<int>(pick(2, 5));
                const std::size_t pivot = set_.partition([&](int v) { return v % modulus == 0; });
                adoptPermutation();
                for (std::size_t i = 0; i < model_.size(); ++i) {
                    ASSERT_EQ(model_[i] % modulus == 0, i >= pivot);
                }
                break;
            }
            case 14:
                if (pick(0, 1)) {
                    set_.sort();
                    std::sort(model_.begin(), model_.end());
                } else {
                    set_.sort([](int a, int b) { return a > b; });
                    std::sort(model_.begin(), model_.end(), std::greater<int>());
                }
                break;
            case 15:
                set_.reverse();
                std::reverse(model_.begin(), model_.end());
                break;
            case 16: {
                const int remainder = static_cast<int>(pick(0, 6));
                set_.removeAllWhere([&](int v) { return v % 7 == remainder; });
                std::erase_if(model_, [&](int v) { return v % 7 == remainder; });
                break;
            }
            case 17: {
                std::mt19937_64 shuffler(pick(0, 1000));
                set_.shuffle(shuffler);
                adoptPermutation();
                break;
            }
            case 18:
                set_.reserveCapacity(pick(0, 120), pick(0, 3) == 0);
                break;
            default:
                if (n > 0) {
                    const int v = model_[pick(0, n - 1)];
                    const auto result = set_.updateOrInsert(v, 0);
                    ASSERT_EQ(result.originalMember, v);
                }
                if (pick(0, 30) == 0) {
                    set_.removeAll(pick(0, 1) == 1);
                    model_.clear();
                }
                break;
        }
    }

    // After an operation whose permutation is the set's choice: the members
    // must be the same multiset; the model then takes the set's order.
    void adoptPermutation() {
        std::vector<int> actual = set_.elements();
        std::vector<int> a = actual, b = model_;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b);
        model_ = std::move(actual);
    }

    // The index absorbs an insertion in place while the count stays within
    // its capacity. It renumbers the cheaper side of `a`: the front side by
    // moving the bias up by one, the back side leaving it; a few entries one
    // by one, many by a pass over every bucket.
    void expectInsertion(std::size_t a) {
        const auto t = set_.internals();
        const std::size_t n = model_.size();
        if (t.scale == 0 || n >= t.capacity) return;
        const std::size_t limit = t.capacity / 3;
        const bool front = a < n / 2;
        const bool each = front ? a <= limit : n <= a + 1 + limit;
        ++paths_[std::string("insertion/") + (front ? "front/" : "back/") + (each ? "each" : "pass")];
        expectBias(front ? t.bias + 1 : t.bias);
    }

    // A removal of lower..<upper that keeps the index: the front side moves
    // the bias down by the removed count.
    void expectRemoval(std::size_t lower, std::size_t upper, bool range) {
        const auto t = set_.internals();
        const std::size_t n = model_.size();
        const std::size_t d = upper - lower;
        if (t.scale == 0 || d == 0 || n - d < t.minimumCapacity) return;
        if (range && n - d <= n / 2) return;  // rebuilt
        const std::size_t limit = t.capacity / 3;
        const bool front = lower < (n - d) / 2;
        const bool each = front ? lower < limit : n - upper < limit;
        ++paths_[std::string("removal/") + (front ? "front/" : "back/") + (each ? "each" : "pass")];
        expectBias(front ? t.bias - static_cast<std::int64_t>(d) : t.bias);
    }

    // After the next operation the index must keep its scale and hold this
    // bias, taken modulo 2^s - 1 as the table keeps it.
    void expectBias(std::int64_t bias) {
        const auto t = set_.internals();
        if (t.scale == 0) return;
        const std::int64_t m = (std::int64_t(1) << t.scale) - 1;
        expected_ = Expected{t.scale, ((bias % m) + m) % m};
    }

    void check(int step) {
        if (expected_) {
            const auto t = set_.internals();
            ASSERT_EQ(t.scale, expected_->scale) << "step " << step;
            ASSERT_EQ(t.bias, expected_->bias) << "step " << step;
            expected_.reset();
        }
        ASSERT_EQ(set_.elements(), model_) << "step " << step;
        const std::size_t n = model_.size();
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(set_.firstIndex(model_[i]), i) << "step " << step;
        }
        ASSERT_FALSE(set_.contains(-1 - static_cast<int>(step % 50)));
        const auto internals = set_.internals();
        const auto contents = set_.hashTableContents();
        if (contents.empty()) {
            ASSERT_EQ(internals.scale, 0);
            ASSERT_LE(n, 15u) << "step " << step;
            return;
        }
        ASSERT_GE(internals.scale, 5);
        ASSERT_GE(internals.scale, internals.reservedScale);
        ASSERT_LE(n, internals.capacity);
        std::vector<int> seen(n, 0);
        std::size_t occupied = 0;
        for (const auto& offset : contents) {
            if (!offset) continue;
            ++occupied;
            ASSERT_LT(*offset, n) << "step " << step;
            ++seen[*offset];
        }
        ASSERT_EQ(occupied, n) << "step " << step;
        ASSERT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
        ++scalesSeen_[internals.scale];
    }

public:
    std::map<int, int> scalesSeen_;
    std::map<std::string, int> paths_;

private:
    struct Expected {
        int scale;
        std::int64_t bias;
    };
    std::optional<Expected> expected_;
    std::mt19937_64 random_;
    std::size_t target_ = 0;
    Set set_;
    std::vector<int> model_;
};

TEST(OrderedSetModel, MixedOperationsMatchAVector) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        Model<OrderedSet<int>> model(seed);
        model.run(20000);
        if (HasFatalFailure()) return;
        // The run must have crossed into and out of the hashed scales.
        EXPECT_GT(model.scalesSeen_[5], 0);
        EXPECT_GT(model.scalesSeen_[6], 0);
        EXPECT_GT(model.scalesSeen_[7], 0);
        // ... and renumbered by every path, on both sides, for both kinds of change.
        for (const char* change : {"insertion", "removal"}) {
            for (const char* side : {"front", "back"}) {
                for (const char* how : {"each", "pass"}) {
                    const std::string path = std::string(change) + "/" + side + "/" + how;
                    EXPECT_GT(model.paths_[path], 0) << path << ", seed " << seed;
                }
            }
        }
    }
}

TEST(OrderedSetModel, CollidingHashWithWrappingChains) {
    Model<OrderedSet<int, CollidingHash>> model(7);
    model.run(3000);
}

}  // namespace
}  // namespace ordered
