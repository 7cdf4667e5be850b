#include "platform/ml/WeightFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/ml/MLError.h"
#include "platform/ml/ScratchArray.h"
#include "platform/base/Float16.h"

namespace platform {

namespace {

// A header larger than this is not a weight file we wrote or would accept;
// the bound keeps a corrupt length from driving a huge JSON parse.
constexpr uint64_t kMaxHeaderBytes = 100u << 20;

[[noreturn]] void fail(MLErrorCode code, const std::string& source, const std::string& problem) {
    throw MLError(code, source + ": " + problem);
}

std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace

std::string_view weightTypeName(WeightType type) { return type == WeightType::float16 ? "F16" : "F32"; }

struct WeightFile::Mapping {
    void* address = nullptr;
    size_t length = 0;
    ~Mapping() {
        if (address) munmap(address, length);
    }
};

WeightFile::WeightFile(std::string sourceName, std::unique_ptr<Mapping> mapping, std::span<const std::byte> bytes)
    : sourceName_(std::move(sourceName)), mapping_(std::move(mapping)), bytes_(bytes) {}

WeightFile::~WeightFile() = default;

std::shared_ptr<const WeightFile> WeightFile::open(const std::filesystem::path& path) {
    const std::string source = path.string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(MLErrorCode::invalidModel, source, std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(MLErrorCode::invalidModel, source, "not a regular file");
    }
    auto mapping = std::make_unique<Mapping>();
    mapping->length = size_t(info.st_size);
    if (mapping->length > 0) {
        void* address = mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            fail(MLErrorCode::invalidModel, source, std::string("cannot map: ") + std::strerror(error));
        }
        mapping->address = address;
    }
    ::close(fd);
    std::span<const std::byte> bytes(static_cast<const std::byte*>(mapping->address), mapping->length);
    std::shared_ptr<WeightFile> file(new WeightFile(source, std::move(mapping), bytes));
    file->parseHeader();
    return file;
}

std::shared_ptr<const WeightFile> WeightFile::parse(std::span<const std::byte> bytes, std::string sourceName) {
    std::shared_ptr<WeightFile> file(new WeightFile(std::move(sourceName), nullptr, bytes));
    file->parseHeader();
    return file;
}

void WeightFile::parseHeader() {
        const std::string& source = sourceName_;
    if (bytes_.size() < 8) fail(MLErrorCode::invalidModel, source, "truncated: shorter than the 8-byte header length");
    uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | uint64_t(bytes_[size_t(i)]);
    if (headerLength > kMaxHeaderBytes || headerLength > bytes_.size() - 8) {
        fail(MLErrorCode::invalidModel, source,
             "header length " + std::to_string(headerLength) + " runs past the end of the file (" +
                 std::to_string(bytes_.size()) + " bytes)");
    }
    const char* headerBegin = reinterpret_cast<const char*>(bytes_.data() + 8);
    const std::span<const std::byte> data = bytes_.subspan(8 + headerLength);

    // Keys seen at the top level, to reject duplicates (JSON parsers keep one
    // silently, which would hide a corrupt or hand-edited file).
    std::set<std::string> keys;
    std::string duplicate;
    nlohmann::json::parser_callback_t onEvent = [&](int depth, nlohmann::json::parse_event_t event,
                                                    nlohmann::json& value) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && value.is_string()) {
            if (!keys.insert(value.get<std::string>()).second && duplicate.empty()) duplicate = value.get<std::string>();
        }
        return true;
    };
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(headerBegin, headerBegin + headerLength, onEvent);
    } catch (const nlohmann::json::exception& error) {
        fail(MLErrorCode::invalidModel, source, std::string("header is not valid JSON: ") + error.what());
    }
    if (!header.is_object()) fail(MLErrorCode::invalidModel, source, "header is not a JSON object");
    if (!duplicate.empty()) fail(MLErrorCode::invalidModel, source, "duplicate tensor '" + duplicate + "'");

    struct Range {
        uint64_t begin, end;
        const std::string* name;
    };
    std::vector<Range> ranges;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object()) fail(MLErrorCode::invalidModel, source, "__metadata__ is not an object");
            continue;
        }
        const std::string where = "tensor '" + name + "': ";
        if (!entry.is_object()) fail(MLErrorCode::invalidModel, source, where + "entry is not an object");
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string()) fail(MLErrorCode::invalidModel, source, where + "no dtype");
        WeightTensor tensor;
        tensor.name = name;
        const auto& typeName = dtype->get_ref<const std::string&>();
        if (typeName == "F16") {
            tensor.type = WeightType::float16;
        } else if (typeName == "F32") {
            tensor.type = WeightType::float32;
        } else {
            fail(MLErrorCode::invalidModel, source, where + "unsupported dtype " + typeName + " (F16 or F32 expected)");
        }
        if (shape == entry.end() || !shape->is_array()) fail(MLErrorCode::invalidModel, source, where + "no shape");
        uint64_t elements = 1;
        for (const auto& extent : *shape) {
            if (!extent.is_number_unsigned()) fail(MLErrorCode::invalidModel, source, where + "shape entries must be non-negative integers");
            const uint64_t value = extent.get<uint64_t>();
            if (value > uint64_t(std::numeric_limits<int64_t>::max()) ||
                (value != 0 && elements > std::numeric_limits<uint64_t>::max() / value)) {
                fail(MLErrorCode::invalidModel, source, where + "shape overflows");
            }
            elements *= value;
            tensor.shape.push_back(int64_t(value));
        }
        if (offsets == entry.end() || !offsets->is_array() || offsets->size() != 2 || !(*offsets)[0].is_number_unsigned() ||
            !(*offsets)[1].is_number_unsigned()) {
            fail(MLErrorCode::invalidModel, source, where + "data_offsets must be two non-negative integers");
        }
        const uint64_t begin = (*offsets)[0].get<uint64_t>();
        const uint64_t end = (*offsets)[1].get<uint64_t>();
        if (begin > end || end > data.size()) {
            fail(MLErrorCode::invalidModel, source,
                 where + "data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                     "] lie outside the data section of " + std::to_string(data.size()) + " bytes");
        }
        const uint64_t elementSize = tensor.type == WeightType::float16 ? 2 : 4;
        if (elements > std::numeric_limits<uint64_t>::max() / elementSize || elements * elementSize != end - begin) {
            fail(MLErrorCode::invalidModel, source,
                 where + "shape " + shapeText(tensor.shape) + " of " + typeName + " does not fill its " +
                     std::to_string(end - begin) + " bytes");
        }
        tensor.data = data.data() + begin;
        tensor.byteCount = size_t(end - begin);
        auto [position, inserted] = tensors_.emplace(name, std::move(tensor));
        (void)inserted;
        ranges.push_back({begin, end, &position->first});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            fail(MLErrorCode::invalidModel, source, "tensors '" + *ranges[i - 1].name + "' and '" + *ranges[i].name + "' overlap");
        }
    }
}

bool WeightFile::contains(std::string_view name) const { return tensors_.find(name) != tensors_.end(); }

const WeightTensor& WeightFile::tensor(std::string_view name) const {
    const auto found = tensors_.find(name);
    if (found == tensors_.end()) fail(MLErrorCode::invalidModel, sourceName_, "missing tensor '" + std::string(name) + "'");
    return found->second;
}

const WeightTensor& WeightFile::tensor(std::string_view name, std::span<const int64_t> shape) const {
    const WeightTensor& found = tensor(name);
    if (!std::equal(found.shape.begin(), found.shape.end(), shape.begin(), shape.end())) {
        fail(MLErrorCode::invalidModel, sourceName_,
             "tensor '" + std::string(name) + "' has shape " + shapeText(found.shape) + ", expected " + shapeText(shape));
    }
    return found;
}

std::vector<float> WeightFile::float32(std::string_view name, std::initializer_list<int64_t> shape) const {
    const WeightTensor& source = tensor(name, shape);
    std::vector<float> values(source.elementCount());
    if (source.type == WeightType::float32) {
        std::memcpy(values.data(), source.data, source.byteCount);
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            uint16_t half;
            std::memcpy(&half, source.data + 2 * i, 2);
            values[i] = Float16::fromBits(half).toFloat();
        }
    }
    return values;
}

std::vector<uint16_t> WeightFile::float16(std::string_view name, std::initializer_list<int64_t> shape) const {
    const WeightTensor& source = tensor(name, shape);
    std::vector<uint16_t> values(source.elementCount());
    if (source.type == WeightType::float16) {
        std::memcpy(values.data(), source.data, source.byteCount);
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            float value;
            std::memcpy(&value, source.data + 4 * i, 4);
            values[i] = Float16(value).bits();
        }
    }
    return values;
}

void WeightFile::releasePages(const WeightTensor& tensor) const {
    if (mapping_ && mapping_->address) platform::releasePages(tensor.data, tensor.byteCount);
}

}  // namespace platform
