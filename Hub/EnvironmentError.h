#pragma once

// Cache and offline failures of the hub client (HubApi::EnvironmentError).

#include <stdexcept>
#include <string>

namespace hub {

class EnvironmentError : public std::runtime_error {
public:
    enum class Case { invalidMetadataError, offlineModeError, fileIntegrityError, fileWriteError };

    static EnvironmentError invalidMetadata(std::string message) { return {Case::invalidMetadataError, std::move(message)}; }
    static EnvironmentError offlineMode(std::string message) { return {Case::offlineModeError, std::move(message)}; }
    static EnvironmentError fileIntegrity(std::string message) { return {Case::fileIntegrityError, std::move(message)}; }
    static EnvironmentError fileWrite(std::string message) { return {Case::fileWriteError, std::move(message)}; }

    EnvironmentError(Case errorCase, std::string message);

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    // The prefix of the case followed by the message; what() is the same text.
    std::string errorDescription() const { return what(); }

private:
    Case case_;
    std::string message_;
};

}  // namespace hub
