#include <gtest/gtest.h>

#include "platform/desktop/linux/X11KeyTable.h"

#include <X11/keysym.h>

#include "platform/desktop/KeyCodes.h"

namespace {

using platform::desktop::x11::keyCodeForKeysym;
using platform::desktop::x11::keysymForKeyCode;

// Every stored key code that names a key maps to its symbol and back, so a
// shortcut recorded from a key press grabs that same key again.
TEST(X11KeyTable, EveryKeyCodeRoundTripsThroughItsSymbol) {
    int mapped = 0;
    for (std::uint32_t code = 0; code < 128; ++code) {
        const auto keysym = keysymForKeyCode(code);
        if (!keysym) continue;
        ++mapped;
        EXPECT_EQ(keyCodeForKeysym(*keysym), code) << "key code " << code;
    }
    EXPECT_GE(mapped, 53 + 10);  // the shortcut names plus the modifier keys
}

TEST(X11KeyTable, SymbolsAreReadAtLevelZero) {
    struct Case {
        std::uint32_t keysym;
        std::optional<std::uint32_t> code;
    };
    for (const auto& [keysym, code] : {Case{XK_d, 2}, Case{XK_D, 2}, Case{XK_1, 18}, Case{XK_exclam, std::nullopt},
                                       Case{XK_KP_Enter, platform::desktop::kKeyReturn},
                                       Case{XK_ISO_Level3_Shift, platform::desktop::kKeyRightOption},
                                       Case{XK_F5, 96}, Case{XK_Menu, std::nullopt}}) {
        EXPECT_EQ(keyCodeForKeysym(keysym), code) << "keysym 0x" << std::hex << keysym;
    }
    EXPECT_FALSE(keysymForKeyCode(platform::desktop::kKeyFunction).has_value()) << "X11 has no Function key";
    EXPECT_FALSE(keysymForKeyCode(10).has_value());
}

}  // namespace
