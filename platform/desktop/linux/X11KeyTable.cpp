#include "platform/desktop/linux/X11KeyTable.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/desktop/KeyCodes.h"

namespace platform::desktop::x11 {

namespace {

using Entry = std::pair<std::uint32_t, std::uint32_t>;  // virtual key code, keysym

// Where a key has two symbols for one code (keypad Enter and Return), the
// first entry is the one a code maps to.
constexpr std::array kTable{
    Entry{0, XK_a}, Entry{1, XK_s}, Entry{2, XK_d}, Entry{3, XK_f}, Entry{4, XK_h}, Entry{5, XK_g}, Entry{6, XK_z},
    Entry{7, XK_x}, Entry{8, XK_c}, Entry{9, XK_v}, Entry{11, XK_b}, Entry{12, XK_q}, Entry{13, XK_w}, Entry{14, XK_e},
    Entry{15, XK_r}, Entry{16, XK_y}, Entry{17, XK_t}, Entry{31, XK_o}, Entry{32, XK_u}, Entry{34, XK_i}, Entry{35, XK_p},
    Entry{37, XK_l}, Entry{38, XK_j}, Entry{40, XK_k}, Entry{45, XK_n}, Entry{46, XK_m},
    Entry{18, XK_1}, Entry{19, XK_2}, Entry{20, XK_3}, Entry{21, XK_4}, Entry{23, XK_5}, Entry{22, XK_6}, Entry{26, XK_7},
    Entry{28, XK_8}, Entry{25, XK_9}, Entry{29, XK_0},
    Entry{24, XK_equal}, Entry{27, XK_minus}, Entry{30, XK_bracketright}, Entry{33, XK_bracketleft},
    Entry{39, XK_apostrophe}, Entry{41, XK_semicolon}, Entry{42, XK_backslash}, Entry{43, XK_comma},
    Entry{44, XK_slash}, Entry{47, XK_period}, Entry{50, XK_grave},
    Entry{kKeyReturn, XK_Return}, Entry{kKeyReturn, XK_KP_Enter}, Entry{48, XK_Tab}, Entry{49, XK_space},
    Entry{51, XK_BackSpace}, Entry{kKeyEscape, XK_Escape}, Entry{117, XK_Delete}, Entry{115, XK_Home},
    Entry{119, XK_End}, Entry{116, XK_Prior}, Entry{121, XK_Next}, Entry{123, XK_Left}, Entry{124, XK_Right},
    Entry{125, XK_Down}, Entry{126, XK_Up},
    Entry{122, XK_F1}, Entry{120, XK_F2}, Entry{99, XK_F3}, Entry{118, XK_F4}, Entry{96, XK_F5}, Entry{97, XK_F6},
    Entry{98, XK_F7}, Entry{100, XK_F8}, Entry{101, XK_F9}, Entry{109, XK_F10}, Entry{103, XK_F11}, Entry{111, XK_F12},
    Entry{kKeyRightCommand, XK_Super_R}, Entry{kKeyLeftCommand, XK_Super_L}, Entry{kKeyShift, XK_Shift_L},
    Entry{kKeyCapsLock, XK_Caps_Lock}, Entry{kKeyOption, XK_Alt_L}, Entry{kKeyControl, XK_Control_L},
    Entry{kKeyRightShift, XK_Shift_R}, Entry{kKeyRightOption, XK_Alt_R}, Entry{kKeyRightOption, XK_ISO_Level3_Shift},
    Entry{kKeyRightControl, XK_Control_R},
};

}  // namespace

std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode) {
    const auto it = std::find_if(kTable.begin(), kTable.end(), [&](const Entry& e) { return e.first == keyCode; });
    if (it == kTable.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym) {
    // Upper-case letters come from a level-1 lookup; they name the same key.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    const auto it = std::find_if(kTable.begin(), kTable.end(), [&](const Entry& e) { return e.second == keysym; });
    if (it == kTable.end()) return std::nullopt;
    return it->first;
}

}  // namespace platform::desktop::x11
