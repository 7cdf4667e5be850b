/*
 * Checks that addressString writes a pointer as 0x followed by lowercase hexadecimal without
 * leading zeros. Fixed values are checked, and a real object's address is parsed back.
 */
#include "OrderedCollections/_Utilities/Description.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ordered {
namespace {

TEST(Description, AddressIsLowercaseHexadecimalWithoutLeadingZeros) {
    struct Row {
        std::uintptr_t address;
        const char* text;
    };
    for (const Row row : {Row{0, "0x0"}, Row{0x10, "0x10"}, Row{0xdeadbeef, "0xdeadbeef"},
                          Row{0x00007ffc0a1b2c3d, "0x7ffc0a1b2c3d"}}) {
        EXPECT_EQ(addressString(reinterpret_cast<const void*>(row.address)), row.text);
    }
    // Round trip: the digits after 0x must parse back to the object's own address.
    const int object = 0;
    const std::string text = addressString(&object);
    EXPECT_EQ(text.substr(0, 2), "0x");
    EXPECT_EQ(std::stoull(text.substr(2), nullptr, 16), reinterpret_cast<std::uintptr_t>(&object));
}

}  // namespace
}  // namespace ordered
