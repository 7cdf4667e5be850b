// Runs a byte-coded program of set operations on an OrderedSet and on a
// plain vector, and stops at the first difference or index inconsistency.
// Values are small so that duplicates, collisions and the 15/16 and 24/25
// thresholds are frequent.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "OrderedCollections/OrderedSet.h"

namespace {

// Bytes are read in order; past the end next() returns 0, so a trailing op byte gets value 0 and
// any missing argument byte counts as 0.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// Aborting turns a mismatch into a crash that the fuzzer records, after naming the failed check on
// stderr.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// The members must match the model in order, and each member's firstIndex must be its position. An
// empty hash table is allowed only up to 15 members. Otherwise every filled bucket holds an offset
// below the member count, each offset appears exactly once, and the number of filled buckets
// equals the member count.
void verify(const ordered::OrderedSet<int>& set, const std::vector<int>& model) {
    check(set.elements() == model, "members");
    for (std::size_t i = 0; i < model.size(); ++i) check(set.firstIndex(model[i]) == i, "offset");
    const auto contents = set.hashTableContents();
    if (contents.empty()) {
        check(model.size() <= 15, "no table above 15");
        return;
    }
    std::vector<int> seen(model.size(), 0);
    std::size_t occupied = 0;
    for (const auto& offset : contents) {
        if (!offset) continue;
        check(*offset < model.size(), "offset in range");
        ++seen[*offset];
        ++occupied;
    }
    check(occupied == model.size(), "one bucket per member");
    check(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }), "each offset once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    ordered::OrderedSet<int> set;
    std::vector<int> model;
    while (!in.done()) {
        // Ten op codes, with 0 and 1 both appending, so appends are twice as common; values below
        // 80 make repeats frequent.
        const std::uint8_t op = in.next() % 10;
        const int value = in.next() % 80;
        const std::size_t n = model.size();
        // Membership is taken before the op, so the model skips an append or insert of a value it
        // already holds, as a set must.
        const bool present = std::find(model.begin(), model.end(), value) != model.end();
        switch (op) {
            case 0:
            case 1:
                set.append(value);
                if (!present) model.push_back(value);
                break;
            case 2: {
                // The position ranges over 0 to n, both ends included, and no byte is read when n
                // is 0; with n = 3 a byte of 9 gives 9 % 4 = 1.
                const std::size_t at = n == 0 ? 0 : in.next() % (n + 1);
                set.insert(value, at);
                if (!present) model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), value);
                break;
            }
            case 3:
                set.remove(value);
                std::erase(model, value);
                break;
            case 4:
                if (n > 0) {
                    // The position is below n, so it always names an existing member.
                    const std::size_t at = in.next() % n;
                    set.removeAt(at);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 5:
                if (n > 0) {
                    const std::size_t lower = in.next() % (n + 1);
                    // lower lies in 0 to n and upper in lower to n; with n = 4 and bytes 6 and 7,
                    // lower = 6 % 5 = 1 and upper = 1 + 7 % 4 = 4.
                    const std::size_t upper = lower + in.next() % (n - lower + 1);
                    set.removeSubrange(lower, upper);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(lower),
                                model.begin() + static_cast<std::ptrdiff_t>(upper));
                }
                break;
            case 6:
                // Swapping needs at least two members; i and j may be equal.
                if (n > 1) {
                    const std::size_t i = in.next() % n;
                    const std::size_t j = in.next() % n;
                    set.swapAt(i, j);
                    std::swap(model[i], model[j]);
                }
                break;
            case 7:
                set.reverse();
                std::reverse(model.begin(), model.end());
                break;
            case 8:
                set.sort();
                std::sort(model.begin(), model.end());
                break;
            default:
                // Reserving leaves the model untouched, so the following verify checks that it
                // changes neither order nor table consistency.
                set.reserveCapacity(static_cast<std::size_t>(value), (in.next() & 1) != 0);
                break;
        }
        // The check runs after every op, so a failure stops at the first op that diverges.
        verify(set, model);
    }
    return 0;
}
