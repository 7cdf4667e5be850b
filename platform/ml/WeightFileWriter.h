#pragma once

// Writes a weight file in the safetensors layout that WeightFile reads:
// tensors packed one after another in the order added, the JSON header
// padded with spaces so that the data section starts 8-byte aligned.
// A plain builder: add() needs exclusive access, bytes() and write() may run
// concurrently once nothing is added.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/WeightFile.h"

namespace platform {

class WeightFileWriter {
public:
    // Adds a tensor, stored in `type` (values are rounded to fp16 when asked).
    void add(std::string name, std::vector<int64_t> shape, std::span<const float> values, WeightType type);
    // Adds a tensor of raw fp16 bits.
    void addHalf(std::string name, std::vector<int64_t> shape, std::span<const uint16_t> values);

    // The complete file contents.
    std::vector<std::byte> bytes() const;
    // Writes the file (through a temporary file renamed into place).
    void write(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string name;
        WeightType type;
        std::vector<int64_t> shape;
        std::vector<std::byte> data;
    };
    std::vector<Entry> entries_;
};

}  // namespace platform
