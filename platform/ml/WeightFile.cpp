/*
 * Reads a weight file laid out as an 8-byte little-endian header length, a JSON header and a data
 * section, either by mapping a file read-only (open) or from bytes the caller holds (parse). Both
 * construct the object and then call parseHeader, which splits the sections and streams the JSON
 * through HeaderReader's SAX callbacks. These callbacks turn each entry into a WeightTensor that
 * points into the data section without copying it. Checks then report, in a fixed order, a
 * non-object header, a duplicate name, the first noted problem and overlapping byte ranges. Tensor
 * pointers stay valid only while the WeightFile and its bytes live.
 */
#include "platform/ml/WeightFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/ml/MLError.h"
#include "platform/ml/ScratchArray.h"
#include "platform/base/Float16.h"

namespace platform {

namespace {

// A header larger than this is not a weight file we wrote or would accept;
// the bound keeps a corrupt length from driving a huge JSON parse.
constexpr uint64_t kMaxHeaderBytes = 100u << 20;

// Every load problem leaves as an MLError whose message is prefixed with the source name.
[[noreturn]] void fail(MLErrorCode code, const std::string& source, const std::string& problem) {
    throw MLError(code, source + ": " + problem);
}

// {80, 3} becomes "[80, 3]"; an empty shape becomes "[]".
std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// One tensor entry as the header states it, checked when its object ends.
struct EntryFields {
    // An empty optional means "absent or wrong type": markWrongType resets it, so describe reports
    // both cases as "no dtype" or "no shape".
    std::optional<std::string> dtype;
    bool dtypeNotString = false;
    std::optional<std::vector<uint64_t>> shape;
    bool shapeNotArray = false;
    bool shapeBadEntry = false;
    // offsetsSeen tells an absent data_offsets apart from an empty array; locate rejects both,
    // since it needs exactly two values.
    std::vector<uint64_t> offsets;
    bool offsetsSeen = false;
    bool offsetsBad = false;

    // Back to "nothing seen", keeping the storage for the next entry.
    void reset() {
        // Called at the start of each tensor entry's object, so nothing leaks from one entry into
        // the next.
        dtype.reset();
        dtypeNotString = false;
        shape.reset();
        shapeNotArray = shapeBadEntry = false;
        offsets.clear();
        offsetsSeen = offsetsBad = false;
    }
};

// Reads the header's JSON events straight into tensors, in one pass and
// without building a document: time and memory stay linear in the header
// (a document of many small objects, or a per-value callback, does not).
// The first problem is kept and reported once the JSON is known to be well
// formed, so a syntax error always wins.
class HeaderReader {
public:
    // Holds references to the source name and the tensor map, so it must not outlive parseHeader;
    // data is the data section only, and offsets are relative to it.
    HeaderReader(const std::string& source, std::span<const std::byte> data,
                 std::map<std::string, WeightTensor, std::less<>>& tensors)
        : source_(source), data_(data), tensors_(tensors) {}

    // name points at the map's own key; std::map nodes never move, so the pointer stays valid
    // while later tensors are inserted.
    struct Range {
        uint64_t begin, end;
        const std::string* name;
    };
    std::vector<Range> ranges;
    std::string syntaxError;

    void finish() const {
        if (!problem_.empty()) fail(MLErrorCode::invalidModel, source_, problem_);
    }

    // Callbacks of nlohmann's SAX interface. Returning true continues parsing; only parse_error
    // stops it.
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(nlohmann::json::number_integer_t) { return scalar(); }
    // Only unsigned integers can be shape or offset values. A negative number arrives through
    // number_integer and a fraction through number_float, and both count as wrong-typed scalars,
    // so shape [-1] sets shapeBadEntry.
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return number(value); }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return scalar(); }
    bool string(std::string& value) {
        if (depth_ == 2 && field_ == Field::dtype) {
            entry_.dtype = std::move(value);
            entry_.dtypeNotString = false;
            return true;
        }
        return scalar();
    }
    bool binary(nlohmann::json::binary_t&) { return scalar(); }

    // depth_ is 0 outside the header, 1 inside the top object, 2 inside an entry, 3 inside an
    // entry's array. The contents of __metadata__ are skipped apart from type checks at depth 1.
    bool start_object(std::size_t) {
        if (depth_ == 0) {
            topIsObject_ = true;
        } else if (depth_ == 1) {
            if (!inMetadata_) entry_.reset();
        } else {
            nestedValue();
        }
        ++depth_;
        return true;
    }
    bool end_object() {
        // Decrementing first makes depth_ == 1 mean that an entry's object has just closed.
        --depth_;
        if (depth_ == 1 && !inMetadata_) addTensor();
        if (depth_ == 1) inMetadata_ = false;
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) note("header is not a JSON object");
        if (depth_ == 1) topValueNotObject();
        if (depth_ == 2 && field_ == Field::shape) {
            entry_.shape.emplace();
            entry_.shapeNotArray = false;
            entry_.shapeBadEntry = false;
        } else if (depth_ == 2 && field_ == Field::offsets) {
            entry_.offsets.clear();
            entry_.offsetsSeen = true;
            entry_.offsetsBad = false;
        } else if (depth_ >= 3) {
            nestedValue();
        } else if (depth_ == 2) {
            field_ = Field::other;
        }
        // Remembers which field the open array fills, so depth-3 numbers know where to go; deeper
        // arrays leave it unchanged.
        arrayField_ = depth_ == 2 ? field_ : arrayField_;
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& name) {
        if (depth_ == 1) {
            // A second __metadata__ key counts as a duplicate; a repeated tensor name is caught in
            // addTensor.
            inMetadata_ = name == "__metadata__";
            if (inMetadata_ && std::exchange(metadataSeen_, true) && duplicate_.empty()) duplicate_ = name;
            // Swapping avoids a copy; the parser does not need the string's old contents
            // afterwards.
            current_.swap(name);
        } else if (depth_ == 2 && !inMetadata_) {
            // Unknown keys map to other, so their values are accepted and ignored.
            field_ = name == "dtype" ? Field::dtype
                     : name == "shape" ? Field::shape
                     : name == "data_offsets" ? Field::offsets
                                              : Field::other;
        }
        return true;
    }
    // The message is kept for parseHeader, and returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& problem) {
        syntaxError = problem.what();
        return false;
    }

    // Problems found after the JSON was read whole, in their order of precedence.
    void check() {
        if (!topIsObject_) fail(MLErrorCode::invalidModel, source_, "header is not a JSON object");
        if (!duplicate_.empty()) fail(MLErrorCode::invalidModel, source_, "duplicate tensor '" + duplicate_ + "'");
        finish();
    }

private:
    enum class Field { other, dtype, shape, offsets };

    // Only the first problem is kept; later ones are usually caused by it.
    void note(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
    }
    bool reject(std::string problem) {
        note(std::move(problem));
        return false;
    }
    std::string where() const { return "tensor '" + current_ + "': "; }

    void topValueNotObject() {
        if (inMetadata_) {
            note("__metadata__ is not an object");
        } else {
            note(where() + "entry is not an object");
        }
    }
    // A value that is not an object or an array.
    bool scalar() {
        if (depth_ == 0) note("header is not a JSON object");
        if (depth_ == 1) topValueNotObject();
        if (depth_ == 2 && !inMetadata_) markWrongType(field_);
        if (depth_ == 3 && !inMetadata_) markWrongType(arrayField_);
        return true;
    }
    bool number(uint64_t value) {
        if (depth_ == 3 && !inMetadata_ && arrayField_ == Field::shape && entry_.shape) {
            entry_.shape->push_back(value);
            return true;
        }
        if (depth_ == 3 && !inMetadata_ && arrayField_ == Field::offsets) {
            entry_.offsets.push_back(value);
            return true;
        }
        return scalar();
    }
    // An object or array where a tensor entry expects something else.
    void nestedValue() {
        if (depth_ == 1) topValueNotObject();
        if (depth_ == 2 && !inMetadata_) markWrongType(field_);
        if (depth_ == 3 && !inMetadata_) markWrongType(arrayField_);
    }
    // At depth 2 the field's whole value has the wrong type; at depth 3 a single element inside
    // the shape or offsets array does.
    void markWrongType(Field field) {
        if (depth_ == 2) {
            if (field == Field::dtype) entry_.dtypeNotString = true, entry_.dtype.reset();
            if (field == Field::shape) entry_.shapeNotArray = true, entry_.shape.reset();
            if (field == Field::offsets) entry_.offsetsSeen = true, entry_.offsetsBad = true;
        } else {
            if (field == Field::shape) entry_.shapeBadEntry = true;
            if (field == Field::offsets) entry_.offsetsBad = true;
        }
    }

    void addTensor() {
        // Once a problem is noted nothing more is added, since only that first problem will be
        // reported.
        if (!problem_.empty()) return;
        if (tensors_.contains(current_)) {
            if (duplicate_.empty()) duplicate_ = current_;
            return;
        }
        WeightTensor tensor;
        tensor.name = current_;
        // Starting at 1 gives a rank-0 shape one element; a zero dimension gives 0 elements, which
        // then needs begin == end.
        uint64_t elements = 1;
        if (!describe(tensor, elements)) return;
        const auto bytes = locate(tensor, elements);
        if (!bytes) return;
        const auto [begin, end] = *bytes;
        // The tensor points straight into the data section, with no copy.
        tensor.data = data_.data() + begin;
        tensor.byteCount = size_t(end - begin);
        // Inserting at end() with a hint costs constant time when names arrive sorted, and falls
        // back to an ordinary insertion otherwise.
        auto position = tensors_.emplace_hint(tensors_.end(), current_, std::move(tensor));
        ranges.push_back({begin, end, &position->first});
    }

    // The entry's element type and shape into `tensor`, its element count
    // into `elements`; false once a problem is noted.
    bool describe(WeightTensor& tensor, uint64_t& elements) {
        if (!entry_.dtype) return reject(where() + "no dtype");
        const std::string& typeName = *entry_.dtype;
        if (typeName == "F16") {
            tensor.type = WeightType::float16;
        } else if (typeName == "F32") {
            tensor.type = WeightType::float32;
        } else {
            return reject(where() + "unsupported dtype " + typeName + " (F16 or F32 expected)");
        }
        if (!entry_.shape) return reject(where() + "no shape");
        if (entry_.shapeBadEntry) return reject(where() + "shape entries must be non-negative integers");
        for (uint64_t value : *entry_.shape) {
            // Each dimension must fit int64_t for tensor.shape, and the product is checked by
            // division before multiplying. For [2^33, 2^32], elements is 2^33 when the second
            // value comes; 2^33 exceeds UINT64_MAX / 2^32, so the shape overflows.
            if (value > uint64_t(std::numeric_limits<int64_t>::max()) ||
                (value != 0 && elements > std::numeric_limits<uint64_t>::max() / value)) {
                return reject(where() + "shape overflows");
            }
            elements *= value;
            tensor.shape.push_back(int64_t(value));
        }
        return true;
    }

    // The entry's byte range in the data section, which must hold exactly
    // its elements; nothing once a problem is noted.
    std::optional<std::pair<uint64_t, uint64_t>> locate(const WeightTensor& tensor, uint64_t elements) {
        // Missing, wrongly typed and wrongly sized offsets all get this one message.
        if (!entry_.offsetsSeen || entry_.offsetsBad || entry_.offsets.size() != 2) {
            note(where() + "data_offsets must be two non-negative integers");
            return std::nullopt;
        }
        const uint64_t begin = entry_.offsets[0];
        const uint64_t end = entry_.offsets[1];
        // Bounds are measured against the data section, not the file: with 100 data bytes, [96,
        // 104] is rejected.
        if (begin > end || end > data_.size()) {
            note(where() + "data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) +
                 "] lie outside the data section of " + std::to_string(data_.size()) + " bytes");
            return std::nullopt;
        }
        const uint64_t elementSize = tensor.type == WeightType::float16 ? 2 : 4;
        // The byte span must match exactly. F16 of shape [3, 4] is 12 elements × 2 = 24 bytes, so
        // end - begin must be 24; the division guard keeps the product from wrapping.
        if (elements > std::numeric_limits<uint64_t>::max() / elementSize || elements * elementSize != end - begin) {
            note(where() + "shape " + shapeText(tensor.shape) + " of " + *entry_.dtype + " does not fill its " +
                 std::to_string(end - begin) + " bytes");
            return std::nullopt;
        }
        return std::pair{begin, end};
    }

    const std::string& source_;
    std::span<const std::byte> data_;
    std::map<std::string, WeightTensor, std::less<>>& tensors_;
    // Used only to spot a second __metadata__ key.
    bool metadataSeen_ = false;
    std::string duplicate_;
    std::string problem_;
    std::string current_;
    EntryFields entry_;
    Field field_ = Field::other;
    Field arrayField_ = Field::other;
    int depth_ = 0;
    bool topIsObject_ = false;
    bool inMetadata_ = false;
};

}  // namespace

// Any type other than float16 is named "F32".
std::string_view weightTypeName(WeightType type) { return type == WeightType::float16 ? "F16" : "F32"; }

// Owns the file's mapping. It exists only for open(); its address stays null for an empty file.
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
    // O_CLOEXEC keeps the descriptor out of child processes. The mapping outlives the descriptor,
    // so each path closes it as soon as it is done.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(MLErrorCode::invalidModel, source, std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(MLErrorCode::invalidModel, source, "not a regular file");
    }
    auto mapping = std::make_unique<Mapping>();
    mapping->length = size_t(info.st_size);
    // An empty file is not mapped; splitSections then rejects it as truncated.
    if (mapping->length > 0) {
        void* address = mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            fail(MLErrorCode::invalidModel, source, std::string("cannot map: ") + std::strerror(error));
        }
        mapping->address = address;
    }
    ::close(fd);
    std::span<const std::byte> bytes(static_cast<const std::byte*>(mapping->address), mapping->length);
    std::shared_ptr<WeightFile> file(new WeightFile(source, std::move(mapping), bytes));
    // Parsing after construction lets the tensors point into bytes_, which the returned shared_ptr
    // keeps alive.
    file->parseHeader();
    return file;
}

// No mapping is made here: the caller must keep the bytes alive as long as the file, and
// releasePages leaves them alone.
std::shared_ptr<const WeightFile> WeightFile::parse(std::span<const std::byte> bytes, std::string sourceName) {
    std::shared_ptr<WeightFile> file(new WeightFile(std::move(sourceName), nullptr, bytes));
    file->parseHeader();
    return file;
}

namespace {

// The file's two sections: the JSON header, whose length the first eight
// bytes give (little-endian), and the tensor data after it.
struct Sections {
    std::string_view header;
    std::span<const std::byte> data;
};

Sections splitSections(std::span<const std::byte> bytes, const std::string& source) {
    if (bytes.size() < 8) fail(MLErrorCode::invalidModel, source, "truncated: shorter than the 8-byte header length");
    uint64_t headerLength = 0;
    // Assembled from byte 7 down to byte 0 (little-endian): leading bytes 10 00 00 00 00 00 00 00
    // give 16. The size check above makes bytes.size() - 8 safe.
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | uint64_t(bytes[size_t(i)]);
    if (headerLength > kMaxHeaderBytes || headerLength > bytes.size() - 8) {
        fail(MLErrorCode::invalidModel, source,
             "header length " + std::to_string(headerLength) + " runs past the end of the file (" +
                 std::to_string(bytes.size()) + " bytes)");
    }
    return {{reinterpret_cast<const char*>(bytes.data() + 8), size_t(headerLength)}, bytes.subspan(8 + headerLength)};
}

void checkNoOverlap(std::vector<HeaderReader::Range>& ranges, const std::string& source) {
    // After sorting by start, comparing neighbours is enough: if range i overlaps any later range,
    // it also overlaps range i + 1. Touching ranges such as [0, 8) and [8, 16) pass.
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            fail(MLErrorCode::invalidModel, source, "tensors '" + *ranges[i - 1].name + "' and '" + *ranges[i].name + "' overlap");
        }
    }
}

}  // namespace

void WeightFile::parseHeader() {
    const std::string& source = sourceName_;
    const Sections sections = splitSections(bytes_, source);
    HeaderReader reader(source, sections.data, tensors_);
    // A syntax error is reported before any problem the reader noted, since check() runs only
    // after a successful parse.
    if (!nlohmann::json::sax_parse(sections.header.data(), sections.header.data() + sections.header.size(), &reader)) {
        fail(MLErrorCode::invalidModel, source, "header is not valid JSON: " + reader.syntaxError);
    }
    reader.check();
    checkNoOverlap(reader.ranges, source);
}

bool WeightFile::contains(std::string_view name) const { return tensors_.find(name) != tensors_.end(); }

const WeightTensor& WeightFile::tensor(std::string_view name) const {
    const auto found = tensors_.find(name);
    if (found == tensors_.end()) fail(MLErrorCode::invalidModel, sourceName_, "missing tensor '" + std::string(name) + "'");
    return found->second;
}

const WeightTensor& WeightFile::tensor(std::string_view name, std::span<const int64_t> shape) const {
    const WeightTensor& found = tensor(name);
    // Rank and every dimension must match: [80, 3] does not match [80, 3, 1].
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
        // Offsets in the file carry no alignment guarantee, so each fp16 value is read through
        // memcpy rather than a typed pointer.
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
        // fp32 values are narrowed one at a time through Float16, read by memcpy for the same
        // alignment reason.
        for (size_t i = 0; i < values.size(); ++i) {
            float value;
            std::memcpy(&value, source.data + 4 * i, 4);
            values[i] = Float16(value).bits();
        }
    }
    return values;
}

void WeightFile::releasePages(const WeightTensor& tensor) const {
    // Only for mapped files: after the drop, the read-only file mapping reads the pages back from
    // the file on the next access. Caller bytes from parse() are never touched.
    if (mapping_ && mapping_->address) platform::releasePages(tensor.data, tensor.byteCount);
}

}  // namespace platform
