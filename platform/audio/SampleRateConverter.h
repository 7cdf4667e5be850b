#pragma once

// Streaming sample-rate conversion of one channel of 32-bit float samples,
// over libsoxr at its high-quality setting (the class of `sox rate -h`).
//
// The converter keeps its filter state between blocks: feed a stream as
// consecutive blocks, each exactly once, and call flush() once at its end to
// drain the filter's delay. The output of the whole stream is then the same,
// sample for sample, however the input was cut into blocks, with nothing
// duplicated or dropped at the joins.
//
// Threads: one stream, one thread at a time. process() and flush() change the
// filter state and need exclusive access; the rate accessors may be read
// concurrently. Separate converters are independent.

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace platform {

class SampleRateConverterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SampleRateConverter {
public:
    // Both rates must be positive and finite; throws SampleRateConverterError
    // otherwise or when the converter cannot be created.
    SampleRateConverter(double inputRate, double outputRate);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

    // Converts the next block of the stream and appends whatever output it
    // yields to `output` (the filter holds back a short tail until later
    // blocks or flush()). Throws SampleRateConverterError.
    void process(std::span<const float> input, std::vector<float>& output);

    // Ends the stream: appends the held-back tail to `output` and makes the
    // converter ready for a new, unrelated stream.
    void flush(std::vector<float>& output);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    double inputRate_;
    double outputRate_;
};

}  // namespace platform
