/*
 * Checks the locking helpers: a lock must be free again after its body throws, and copies of the
 * property wrapper share one lock but keep separate values. Reads under a concurrent writer must
 * never see a half-written string. Early-stop flags are kept per identifier, and random
 * identifiers carry the version-4 marks of the standard UUID text form.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "ZazizirOda/core/EarlyStopActor.h"
#include "ZazizirOda/core/JSONCoding.h"
#include "ZazizirOda/core/TranscriptionPropertyLock.h"
#include "ZazizirOda/core/UnfairLock.h"

namespace zaziziroda {
namespace {

TEST(UnfairLockTest, AFailingBodyReleasesTheLock) {
    UnfairLock lock;
    // If the throw left the lock held, the next withLock would block forever.
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
}

TEST(TranscriptionPropertyLockTest, CopiesShareTheLockAndModifyWritesBack) {
    TranscriptionPropertyLock<std::string> text(std::string("a"));
    TranscriptionPropertyLock<std::string> copy = text;
    // The copy shares the lock, yet modifying the original does not reach the copy's value.
    EXPECT_EQ(copy.lock(), text.lock());
    text.modify([](std::string& value) { value += "b"; });
    EXPECT_EQ(text.wrappedValue(), "ab");
    EXPECT_EQ(copy.wrappedValue(), "a");
}

TEST(TranscriptionPropertyLockTest, ReadsSeeWholeValues) {
    TranscriptionPropertyLock<std::string> text(std::string(64, 'a'));
    // The writer alternates all-'a' and all-'b' strings, so any mixed read would show a torn
    // value.
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) text.setWrappedValue(std::string(64, i % 2 ? 'b' : 'a'));
    });
    for (int i = 0; i < 5000; ++i) {
        std::string value = text.wrappedValue();
        EXPECT_TRUE(value == std::string(64, 'a') || value == std::string(64, 'b'));
    }
    writer.join();
}

TEST(EarlyStopActorTest, FlagsPerIdentifier) {
    EarlyStopActor actor;
    Uuid id = Uuid::random();
    Uuid other = Uuid::random();
    EXPECT_NE(id, other);
    EXPECT_FALSE(actor.get(id));
    EXPECT_FALSE(actor.remove(id));
    // A later set overwrites an earlier one for the same identifier, while other identifiers keep
    // their own flag.
    actor.set(false, id);
    actor.set(true, id);
    actor.set(false, other);
    EXPECT_TRUE(actor.get(id));
    EXPECT_FALSE(actor.get(other));
    EXPECT_EQ(actor.remove(id), true);
    EXPECT_FALSE(actor.get(id));
    EXPECT_FALSE(actor.remove(id));
}

TEST(UuidTest, RandomIdentifiersAreVersionFour) {
    std::string text = Uuid::random().uuidString();
    ASSERT_EQ(text.size(), 36u);
    // In the 36-character form, index 14 holds the version digit and index 19 the variant digit,
    // which is uppercase here.
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
}

}  // namespace
}  // namespace zaziziroda
