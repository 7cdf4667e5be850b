#pragma once

// The text of any captured error: what() of a std::exception, else a generic
// text. Used where an error is carried as a value and later logged or wrapped.

#include <exception>
#include <string>

namespace platform {

std::string describeError(const std::exception_ptr& error);

}  // namespace platform
