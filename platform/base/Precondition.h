#pragma once

// Programming errors that must stop the program: a violated precondition
// aborts with a message in every build type, unlike assert(), so release
// builds never continue into undefined behaviour.

#include <source_location>
#include <string_view>

namespace platform {

[[noreturn]] void preconditionFailure(std::string_view message,
                                      std::source_location where = std::source_location::current());

}  // namespace platform

#define VELMORAND_PRECONDITION(condition, message)            \
    do {                                                      \
        if (!(condition)) [[unlikely]] {                      \
            ::platform::preconditionFailure(message);         \
        }                                                     \
    } while (false)
