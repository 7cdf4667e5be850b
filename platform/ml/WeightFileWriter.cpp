/*
 * Builds a weight file in the safetensors layout in memory and writes it to disk. add() and
 * addHalf() each turn their values into the stored bytes and append an entry; bytes() then lays
 * the entries out in insertion order, giving each a [begin, end) range in the data section, and
 * emits the length prefix, the padded JSON header and the data. write() calls bytes() and moves a
 * temporary file into place.
 */
#include "platform/ml/WeightFileWriter.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/ml/MLError.h"
#include "platform/ml/Kernels.h"

namespace platform {

void WeightFileWriter::add(std::string name, std::vector<int64_t> shape, std::span<const float> values, WeightType type) {
    Entry entry{std::move(name), type, std::move(shape), {}};
    if (type == WeightType::float32) {
        // float32 entries keep the floats' in-memory bytes, 4 per value.
        entry.data.resize(values.size() * 4);
        std::memcpy(entry.data.data(), values.data(), entry.data.size());
    } else {
        std::vector<uint16_t> halves(values.size());
        // Values are rounded to fp16 by the kernel first, then stored as 2 bytes each.
        kernels::floatToHalf(values.data(), halves.data(), values.size());
        entry.data.resize(halves.size() * 2);
        std::memcpy(entry.data.data(), halves.data(), entry.data.size());
    }
    entries_.push_back(std::move(entry));
}

void WeightFileWriter::addHalf(std::string name, std::vector<int64_t> shape, std::span<const uint16_t> values) {
    Entry entry{std::move(name), WeightType::float16, std::move(shape), {}};
    entry.data.resize(values.size() * 2);
    std::memcpy(entry.data.data(), values.data(), entry.data.size());
    entries_.push_back(std::move(entry));
}

std::vector<std::byte> WeightFileWriter::bytes() const {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the metadata object is always the header's first key.
    header["__metadata__"] = {{"format", "pt"}};
    size_t offset = 0;
    for (const auto& entry : entries_) {
        // Offsets are relative to the data section: entries of 12 and 8 bytes get [0, 12] and [12,
        // 20].
        header[entry.name] = {{"dtype", std::string(weightTypeName(entry.type))},
                              {"shape", entry.shape},
                              {"data_offsets", {offset, offset + entry.data.size()}}};
        offset += entry.data.size();
    }
    std::string text = header.dump();
    // Pads to a multiple of 8 so data starts 8-byte aligned: a 93-byte header gets 3 spaces (96,
    // data at 104); a 96-byte one gets (8 - 0) % 8 = 0.
    text.append((8 - text.size() % 8) % 8, ' ');
    std::vector<std::byte> out(8 + text.size() + offset);
    uint64_t length = text.size();
    // The length is written byte by byte, least significant first, whatever the host byte order.
    for (int i = 0; i < 8; ++i) out[size_t(i)] = std::byte((length >> (8 * i)) & 0xFF);
    std::memcpy(out.data() + 8, text.data(), text.size());
    size_t position = 8 + text.size();
    for (const auto& entry : entries_) {
        std::memcpy(out.data() + position, entry.data.data(), entry.data.size());
        position += entry.data.size();
    }
    return out;
}

void WeightFileWriter::write(const std::filesystem::path& path) const {
    const auto contents = bytes();
    std::filesystem::path temporary = path;
    // Writing to "<path>.partial" first means the final rename is the only step that puts a file
    // at `path`.
    temporary += ".partial";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
        stream.close();
        // Checked after close() so that a failure while flushing is caught too; the partial file
        // is removed before throwing.
        if (!stream) {
            std::filesystem::remove(temporary);
            throw MLError(MLErrorCode::invalidModel, path.string() + ": cannot write the weight file");
        }
    }
    std::filesystem::rename(temporary, path);
}

}  // namespace platform
