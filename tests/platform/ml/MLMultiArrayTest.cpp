/*
 * Tests MLMultiArray, a typed handle over shared byte storage with a shape, strides and a storage
 * offset. Arrays it allocates are zero-filled, row-major and 64-byte aligned. Views built over
 * existing storage are checked so that every element they can reach falls inside the storage, and
 * bad shapes fail with invalidShape while bad layouts fail with invalidLayout. Other tests cover
 * element access through offsets, number conversion for each data type, copying into contiguous
 * storage, flattening into plain lists, and the misuse that stops the program.
 */
#include "platform/ml/MLError.h"
#include "platform/ml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::Float16;
using platform::MLError;
using platform::MLErrorCode;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using platform::MLMultiArrayStorage;

// The four data types that each type-generic test loops over.
constexpr MLMultiArrayDataType allTypes[] = {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                                             MLMultiArrayDataType::float64, MLMultiArrayDataType::int32};

// Runs the constructor and returns the MLError code it throws. If nothing is thrown, it records a
// failure and returns predictionFailed, which none of the tests here expect.
MLErrorCode errorCodeOf(auto&& makeArray) {
    try {
        makeArray();
    } catch (const MLError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no MLError thrown";
    return MLErrorCode::predictionFailed;
}

TEST(MLMultiArrayTest, CreatesZeroFilledRowMajorArraysOfEveryType) {
    for (MLMultiArrayDataType type : allTypes) {
        const MLMultiArray array({2, 3, 4}, type);
        EXPECT_EQ(array.shape(), (std::vector<std::int64_t>{2, 3, 4}));
        // The strides are row-major element counts: 3 * 4 = 12, then 4, then 1.
        EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{12, 4, 1}));
        EXPECT_EQ(array.count(), 24);
        EXPECT_EQ(array.dataType(), type);
        EXPECT_TRUE(array.isContiguous());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        for (std::int64_t i = 0; i < array.count(); ++i) ASSERT_EQ(array.numberAt(i), 0.0);
    }
}

TEST(MLMultiArrayTest, RefusesShapesThatCannotBeCreated) {
    for (MLMultiArrayDataType type : allTypes) {
        EXPECT_EQ(errorCodeOf([&] { MLMultiArray({}, type); }), MLErrorCode::invalidShape)
            << toString(type);
        EXPECT_EQ(errorCodeOf([&] { MLMultiArray({2, -1}, type); }), MLErrorCode::invalidShape);
        // The element count 2^90 does not fit in 64 bits, so the shape is refused instead of
        // wrapping around.
        EXPECT_EQ(errorCodeOf([&] { MLMultiArray({1 << 30, 1 << 30, 1 << 30}, type); }),
                  MLErrorCode::invalidShape);
    }
    // The empty shape is checked first and gives its own message.
    try {
        MLMultiArray({}, MLMultiArrayDataType::float16);
    } catch (const MLError& error) {
        EXPECT_STREQ(error.what(), "MLMultiArray: shape must have at least one dimension");
    }
}

TEST(MLMultiArrayTest, ZeroSizedDimensionGivesAnEmptyArray) {
    const MLMultiArray array({1, 0}, MLMultiArrayDataType::int32);
    EXPECT_EQ(array.count(), 0);
    // An empty array still has a non-null data pointer, and copying it gives another empty array.
    EXPECT_NE(array.dataPointer(), nullptr);
    EXPECT_EQ(array.copy().count(), 0);
}

TEST(MLMultiArrayTest, OffsetsFollowTheStrides) {
    const MLMultiArray array({2, 3, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array.offset({0, 0, 0}), 0);
    // The offset is 1 * 12 + 2 * 4 + 3 * 1 = 23.
    EXPECT_EQ(array.offset({1, 2, 3}), 23);
    EXPECT_EQ(array.offset({0, 1, 0}), 4);
    array.at<float>({1, 0, 2}) = 5.5f;
    // The element at {1, 0, 2} is at linear position 12 + 2 = 14.
    EXPECT_EQ(array.data<float>()[14], 5.5f);
    EXPECT_EQ(array.atLinear<float>(14), 5.5f);
}

// Rows padded to 8 halves, as a cache with aligned rows might be laid out.
TEST(MLMultiArrayTest, PaddedViewAddressesThroughItsStrides) {
    auto storage = MLMultiArrayStorage::allocate(16 * sizeof(Float16));
    // Each row of 5 halves is stored 8 halves apart, so the last element is at 8 + 4 = 12, inside
    // the 16 halves allocated.
    const MLMultiArray padded(storage, {2, 5}, MLMultiArrayDataType::float16, {8, 1});
    EXPECT_FALSE(padded.isContiguous());
    EXPECT_EQ(padded.offset({1, 4}), 12);
    // Linear index 7 is row 1, column 2, which is 1 * 8 + 2 = 10 in storage.
    EXPECT_EQ(padded.offsetOfLinearIndex(7), 10);  // row 1, column 2
    for (std::int64_t i = 0; i < padded.count(); ++i) padded.setNumberAt(i, static_cast<double>(i));
    const auto* raw = reinterpret_cast<const Float16*>(storage->bytes());
    EXPECT_EQ(raw[10].toFloat(), 7.0f);
    // Storage slots 5 to 7 lie past row 0's width and are never addressed.
    EXPECT_EQ(raw[5].bits(), 0);  // padding untouched

    // The copy packs the ten elements into fresh contiguous storage in row-major order.
    const MLMultiArray dense = padded.copy();
    EXPECT_TRUE(dense.isContiguous());
    EXPECT_FALSE(dense.sharesStorageWith(padded));
    for (std::int64_t i = 0; i < dense.count(); ++i) {
        EXPECT_EQ(dense.data<Float16>()[i].toFloat(), static_cast<float>(i));
    }
}

TEST(MLMultiArrayTest, ViewsOverOneStorageAlias) {
    const MLMultiArray cache({1, 4, 1, 6}, MLMultiArrayDataType::float16);
    // The same elements seen as a [4, 6] matrix, and column 2 on its own.
    const MLMultiArray matrix(cache.storage(), {4, 6}, MLMultiArrayDataType::float16, {6, 1});
    // Starts at storage element 2 and steps one row of 6 at a time, so element 3 is at 2 + 18 =
    // 20. That is also where matrix {3, 2} and cache {0, 3, 0, 2} fall.
    const MLMultiArray column(cache.storage(), {4}, MLMultiArrayDataType::float16, {6}, 2);
    matrix.at<Float16>({3, 2}) = Float16(1.5f);
    EXPECT_EQ(cache.at<Float16>({0, 3, 0, 2}).toFloat(), 1.5f);
    EXPECT_EQ(column.numberAt(3), 1.5);
    EXPECT_EQ(column.storageOffset(), 2);
    EXPECT_TRUE(column.sharesStorageWith(cache));
    // Sharing storage is not the same as being the same array: the column has its own shape and
    // offset.
    EXPECT_FALSE(column.isSameArray(cache));

    // Copying the handle gives a second reference to the same array, and a write through it shows
    // up in every view of the storage.
    const MLMultiArray copyOfHandle = cache;  // another reference to the same array
    EXPECT_TRUE(copyOfHandle.isSameArray(cache));
    copyOfHandle.at<Float16>({0, 0, 0, 0}) = Float16(-2.0f);
    EXPECT_EQ(matrix.numberAt(0), -2.0);
}

TEST(MLMultiArrayTest, RefusesViewsThatLeaveTheStorage) {
    // Room for 10 floats, 40 bytes.
    auto storage = MLMultiArrayStorage::allocate(10 * sizeof(float));
    const auto view = [&](std::vector<std::int64_t> shape, std::vector<std::int64_t> strides,
                          std::int64_t offset) {
        return errorCodeOf([&] {
            MLMultiArray(storage, shape, MLMultiArrayDataType::float32, strides, offset);
        });
    };
    // The last element is at 1 + 1 * 5 + 4 = 10, one past the ten elements available.
    EXPECT_EQ(view({2, 5}, {5, 1}, 1), MLErrorCode::invalidLayout);  // one past the end
    // With a row stride of 6, the last element is at 6 + 4 = 10, again past the end.
    EXPECT_EQ(view({2, 5}, {6, 1}, 0), MLErrorCode::invalidLayout);
    EXPECT_EQ(view({2, 5}, {5}, 0), MLErrorCode::invalidLayout);     // rank mismatch
    EXPECT_EQ(view({2}, {-1}, 1), MLErrorCode::invalidLayout);
    EXPECT_EQ(view({2}, {1}, -1), MLErrorCode::invalidLayout);
    // The last element is at 2 * (INT64_MAX / 2), which is already near INT64_MAX before it is
    // scaled by four bytes.
    EXPECT_EQ(view({3}, {INT64_MAX / 2}, 0), MLErrorCode::invalidLayout);  // overflowing reach
    EXPECT_EQ(view({}, {}, 0), MLErrorCode::invalidShape);
    EXPECT_EQ(errorCodeOf([&] {
                  // A view needs storage, so a null one is a layout error.
                  MLMultiArray(nullptr, {1}, MLMultiArrayDataType::float32, {1});
              }),
              MLErrorCode::invalidLayout);
    // A float64 view over storage that holds 40 bytes fits five doubles.
    EXPECT_NO_THROW(MLMultiArray(storage, {5}, MLMultiArrayDataType::float64, {1}));
    EXPECT_NO_THROW(MLMultiArray(storage, {2, 5}, MLMultiArrayDataType::float32, {5, 1}));
    // The last element is at 1 + 4 * 2 = 9. The stride of 1000 belongs to a dimension of size 1,
    // so it never adds to an offset.
    EXPECT_NO_THROW(MLMultiArray(storage, {5, 1}, MLMultiArrayDataType::float32, {2, 1000}, 1));
}

TEST(MLMultiArrayTest, WrapsForeignMemoryAndKeepsItsOwnerAlive) {
    auto owner = std::make_shared<std::vector<std::int32_t>>(std::vector<std::int32_t>{5, 6, 7, 8});
    std::weak_ptr<std::vector<std::int32_t>> watch = owner;
    // The storage keeps the owner alive for as long as the array exists, even after the test drops
    // its own reference.
    auto storage = MLMultiArrayStorage::wrap(owner->data(), owner->size() * sizeof(std::int32_t), owner);
    const MLMultiArray array(std::move(storage), {2, 2}, MLMultiArrayDataType::int32, {2, 1});
    owner.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(array.at<std::int32_t>({1, 0}), 7);

    std::byte unaligned[16] = {};
    // An address one byte off does not meet the alignment a float32 view needs, so building the
    // view fails.
    auto odd = MLMultiArrayStorage::wrap(unaligned + 1, 8, nullptr);
    EXPECT_EQ(errorCodeOf([&] { MLMultiArray(odd, {1}, MLMultiArrayDataType::float32, {1}); }),
              MLErrorCode::invalidLayout);
}

TEST(MLMultiArrayTest, NumbersConvertToAndFromEachDataType) {
    struct Case {
        MLMultiArrayDataType type;
        double written;
        double read;
    };
    // Each case is written through setNumberAt and read back through numberAt. For float16, 0.1
    // rounds to the nearest half and 1e6 is too large and becomes infinity. For int32, values are
    // truncated toward zero.
    const Case cases[] = {
        {MLMultiArrayDataType::float16, 0.1, 0.0999755859375},
        {MLMultiArrayDataType::float16, -10000.0, -10000.0},
        {MLMultiArrayDataType::float16, 1.0e6, std::numeric_limits<double>::infinity()},
        {MLMultiArrayDataType::float32, 0.1, static_cast<double>(0.1f)},
        {MLMultiArrayDataType::float64, 0.1, 0.1},
        {MLMultiArrayDataType::int32, 2.9, 2.0},
        {MLMultiArrayDataType::int32, -2.9, -2.0},
        {MLMultiArrayDataType::int32, -2147483648.0, -2147483648.0},
    };
    for (const Case& c : cases) {
        const MLMultiArray array({3}, c.type);
        array.setNumberAt(1, c.written);
        EXPECT_EQ(array.numberAt(1), c.read) << toString(c.type) << " " << c.written;
        EXPECT_EQ(array.numberAt(0), 0.0);
    }
    const MLMultiArray halves({1}, MLMultiArrayDataType::float16);
    halves.setNumberAt(0, 1.0);
    // 0x3C00 is the IEEE half-precision pattern for 1.0.
    EXPECT_EQ(halves.data<std::uint16_t>()[0], 0x3C00);  // raw bits view of the same storage
}

TEST(MLMultiArrayDeathTest, MisuseStopsTheProgram) {
    const MLMultiArray array({2, 3}, MLMultiArrayDataType::float16);
    // Typed access must match the stored element type, and indices must lie within the shape and
    // rank.
    EXPECT_DEATH(array.data<float>(), "element type does not match");
    EXPECT_DEATH(array.offset({2, 0}), "index out of range");
    EXPECT_DEATH(array.offset({0}), "rank");
    EXPECT_DEATH(array.atLinear<Float16>(6), "linear index out of range");
    const MLMultiArray integers({1}, MLMultiArrayDataType::int32);
    // 3e9 is above the int32 maximum, so writing it stops the program instead of wrapping.
    EXPECT_DEATH(integers.setNumberAt(0, 3.0e9), "does not fit");
}

TEST(MLMultiArrayDataTypeTest, NamesRoundTrip) {
    for (MLMultiArrayDataType type : allTypes) {
        EXPECT_EQ(platform::dataTypeNamed(toString(type)), type);
    }
    // The mixed-case spelling is not a known name.
    EXPECT_EQ(platform::dataTypeNamed("Float16"), std::nullopt);
    EXPECT_EQ(platform::elementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(platform::elementSize(MLMultiArrayDataType::float64), 8u);
}

TEST(MLMultiArrayTest, ValuesReadBackAsPlainListsInElementOrder) {
    // A strided view (every other column of a 2 x 4 array) reads in its own
    // row-major order.
    const MLMultiArray whole({2, 4}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 8; ++i) whole.atLinear<Float16>(i) = Float16(float(i) - 2.5f);
    // Strides {4, 2} pick storage elements 0, 2, 4 and 6, which hold i - 2.5 for those i: -2.5,
    // -0.5, 1.5 and 3.5.
    const MLMultiArray columns(whole.storage(), {2, 2}, MLMultiArrayDataType::float16, {4, 2});
    EXPECT_EQ(columns.asFloatArray(), (std::vector<float>{-2.5f, -0.5f, 1.5f, 3.5f}));
    EXPECT_EQ(columns.asIntArray(), (std::vector<std::int64_t>{-2, 0, 1, 3}));  // truncated toward zero
    // Gives a contiguous fp16 copy with the view's shape, detached from the original storage.
    const MLMultiArray copied = columns.asMLMultiArray();
    EXPECT_EQ(copied.shape(), columns.shape());
    EXPECT_EQ(copied.dataType(), MLMultiArrayDataType::float16);
    EXPECT_TRUE(copied.isContiguous());
    EXPECT_FALSE(copied.sharesStorageWith(whole));
    EXPECT_EQ(copied.asFloatArray(), columns.asFloatArray());

    const MLMultiArray halves({2}, MLMultiArrayDataType::float16);
    halves.atLinear<Float16>(0) = Float16(0.5f);
    halves.atLinear<Float16>(1) = Float16(-2.0f);
    EXPECT_EQ(halves.asFloatArray(), (std::vector<float>{0.5f, -2.0f}));
    const MLMultiArray integers({3}, MLMultiArrayDataType::int32);
    integers.atLinear<std::int32_t>(0) = -2147483647 - 1;
    integers.atLinear<std::int32_t>(2) = 50257;
    // The smallest int32 survives widening to int64 unchanged.
    EXPECT_EQ(integers.asIntArray(), (std::vector<std::int64_t>{-2147483648LL, 0, 50257}));
    EXPECT_EQ(integers.asFloatArray(), (std::vector<float>{-2147483648.0f, 0.0f, 50257.0f}));
    const MLMultiArray floats({1}, MLMultiArrayDataType::float32);
    floats.atLinear<float>(0) = 0.1f;
    EXPECT_EQ(floats.asFloatArray(), std::vector<float>{0.1f});
    EXPECT_EQ(floats.asMLMultiArray().atLinear<float>(0), 0.1f);
}

TEST(MLMultiArrayDeathTest, ValuesOfNoEngineTypeStopTheProgram) {
    const MLMultiArray doubles({1}, MLMultiArrayDataType::float64);
    // float64 is refused by both asFloatArray and asMLMultiArray.
    EXPECT_DEATH(doubles.asFloatArray(), "Unsupported data type");
    EXPECT_DEATH(doubles.asMLMultiArray(), "Unsupported data type");
    doubles.atLinear<double>(0) = 3.0e9;
    // asIntArray accepts float64 but stops when a value is outside the 32-bit range, as 3e9 is.
    EXPECT_DEATH(doubles.asIntArray(), "does not fit in 32 bits");
}

}  // namespace
