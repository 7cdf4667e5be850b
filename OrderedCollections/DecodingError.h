#pragma once

// The error the ordered collections report when decoding meets data they
// cannot hold (a repeated member or key, a key without a value). Encoding
// and decoding errors of the underlying format pass through unchanged.

#include <stdexcept>
#include <string>

namespace ordered {

class DecodingError : public std::runtime_error {
public:
    enum class Case { dataCorrupted };

    DecodingError(Case kind, std::string codingPath, std::string debugDescription)
        : std::runtime_error(debugDescription),
          case_(kind),
          codingPath_(std::move(codingPath)),
          debugDescription_(std::move(debugDescription)) {}

    Case errorCase() const { return case_; }
    // Where in the encoded document the container sits (for example a JSON pointer).
    const std::string& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

private:
    Case case_;
    std::string codingPath_;
    std::string debugDescription_;
};

}  // namespace ordered
