#pragma once

// A weight file in the safetensors layout: an 8-byte little-endian header
// length N, N bytes of JSON naming each tensor ({"dtype", "shape",
// "data_offsets": [begin, end]} relative to the data section, plus an optional
// "__metadata__" object of strings), then the raw little-endian data.
//
// The file is read through a read-only memory map; tensors are views into it,
// valid as long as the WeightFile lives. Every problem is reported as an
// MLError naming the file and, where one is involved, the tensor.
//
// Threads: a WeightFile does not change after open() or parse(), so every
// member may be called from several threads at once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class WeightType { float16, float32 };

std::string_view weightTypeName(WeightType type);

struct WeightTensor {
    std::string name;
    WeightType type = WeightType::float32;
    std::vector<int64_t> shape;
    const std::byte* data = nullptr;  // not necessarily aligned
    size_t byteCount = 0;

    size_t elementCount() const { return byteCount / (type == WeightType::float16 ? 2 : 4); }
};

class WeightFile {
public:
    // Maps and validates the file at `path`.
    static std::shared_ptr<const WeightFile> open(const std::filesystem::path& path);

    // Validates `bytes` as a weight file without taking ownership: the bytes
    // must outlive the result. `sourceName` is used in error messages.
    static std::shared_ptr<const WeightFile> parse(std::span<const std::byte> bytes, std::string sourceName);

    WeightFile(const WeightFile&) = delete;
    WeightFile& operator=(const WeightFile&) = delete;
    ~WeightFile();

    const std::string& sourceName() const { return sourceName_; }
    bool contains(std::string_view name) const;
    const std::map<std::string, WeightTensor, std::less<>>& tensors() const { return tensors_; }

    // The tensor called `name`; throws missingTensor when absent.
    const WeightTensor& tensor(std::string_view name) const;
    // The same, and throws tensorMismatch unless its shape is `shape`.
    const WeightTensor& tensor(std::string_view name, std::span<const int64_t> shape) const;
    const WeightTensor& tensor(std::string_view name, std::initializer_list<int64_t> shape) const {
        return tensor(name, std::span<const int64_t>(shape.begin(), shape.size()));
    }

    // Copies of a tensor of the given shape, converted to the asked precision.
    std::vector<float> float32(std::string_view name, std::initializer_list<int64_t> shape) const;
    std::vector<uint16_t> float16(std::string_view name, std::initializer_list<int64_t> shape) const;

    // Drops the resident pages wholly inside the tensor's bytes when the file
    // is mapped (they come back from the page cache at the next read), for a
    // tensor read once in a while. Does nothing for bytes given to parse().
    void releasePages(const WeightTensor& tensor) const;

private:
    struct Mapping;
    WeightFile(std::string sourceName, std::unique_ptr<Mapping> mapping, std::span<const std::byte> bytes);
    void parseHeader();

    std::string sourceName_;
    std::unique_ptr<Mapping> mapping_;
    std::span<const std::byte> bytes_;
    std::map<std::string, WeightTensor, std::less<>> tensors_;
};

}  // namespace platform
