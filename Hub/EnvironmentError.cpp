/*
 * Builds each error's what() text from a fixed prefix chosen by its case followed by the message,
 * while message() keeps the message alone.
 */
#include "Hub/EnvironmentError.h"

namespace hub {
namespace {

const char* prefix(EnvironmentError::Case errorCase) {
    switch (errorCase) {
    case EnvironmentError::Case::invalidMetadataError: return "Invalid metadata: ";
    case EnvironmentError::Case::offlineModeError: return "Offline mode error: ";
    case EnvironmentError::Case::fileIntegrityError: return "File integrity check failed: ";
    case EnvironmentError::Case::fileWriteError: return "Failed to write file: ";
    }
    // Reached only for a Case value outside the four named, which then gets no prefix.
    return "";
}

}  // namespace

EnvironmentError::EnvironmentError(Case errorCase, std::string message)
    : std::runtime_error(prefix(errorCase) + message), case_(errorCase), message_(std::move(message)) {}

}  // namespace hub
