/*
 * Turns a captured exception into text by rethrowing it: what() for a std::exception, otherwise a
 * fixed generic text.
 */
#include "platform/base/ErrorDescription.h"

namespace platform {

std::string describeError(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace platform
