/*
 * Wraps a single-channel soxr resampler set up for 32-bit float in and out, high quality and one
 * worker thread. Handle owns the soxr object and a 16384-sample scratch output buffer reused by
 * every call. process() offers input in slices and appends what each call produces. flush()
 * signals end of input until nothing more comes out, then clears soxr so the next stream starts
 * fresh.
 */
#include "platform/audio/SampleRateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

struct SampleRateConverter::Handle {
    soxr_t soxr = nullptr;
    std::vector<float> scratch = std::vector<float>(16384);  // output space handed to soxr, reused
    ~Handle() {
        if (soxr != nullptr) soxr_delete(soxr);
    }
};

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate)
    : handle_(std::make_unique<Handle>()), inputRate_(inputRate), outputRate_(outputRate) {
    // Written as a negated conjunction so a NaN rate, which fails every comparison, is refused
    // too.
    if (!(std::isfinite(inputRate) && inputRate > 0 && std::isfinite(outputRate) && outputRate > 0)) {
        throw SampleRateConverterError("Invalid sample rates for conversion");
    }
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    handle_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr || handle_->soxr == nullptr) {
        throw SampleRateConverterError(std::string("Cannot create sample-rate converter: ") + (error ? error : "unknown error"));
    }
}

SampleRateConverter::~SampleRateConverter() = default;

void SampleRateConverter::process(std::span<const float> input, std::vector<float>& output) {
    const double ratio = outputRate_ / inputRate_;
    // Example: 1000 samples from 44100 to 48000 Hz, ratio about 1.0884, reserves ceil(1088.4) =
    // 1089 plus 64 more samples.
    output.reserve(output.size() + static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * ratio)) + 64);
    std::size_t consumed = 0;
    // soxr takes as much input as fits its output space; keep offering the
    // rest (never the part already taken) until all of the block has gone in.
    // Small slices keep soxr from copying a large block into its own queue
    // and shifting it along call after call.
    constexpr std::size_t slice = 8192;
    while (consumed < input.size()) {
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        const std::size_t offered = std::min(slice, input.size() - consumed);
        const soxr_error_t error = soxr_process(handle_->soxr, input.data() + consumed, offered, &inputDone,
                                                handle_->scratch.data(), handle_->scratch.size(), &outputDone);
        if (error != nullptr) throw SampleRateConverterError(std::string("Error converting audio: ") + error);
        output.insert(output.end(), handle_->scratch.begin(), handle_->scratch.begin() + static_cast<std::ptrdiff_t>(outputDone));
        consumed += inputDone;
        // A call that takes no input and gives no output would repeat forever, so it is an error.
        if (inputDone == 0 && outputDone == 0) {
            throw SampleRateConverterError("Error converting audio: the converter made no progress");
        }
    }
}

// Null input of length 0 tells soxr the stream has ended. The tail may exceed the scratch buffer,
// so calls repeat until one yields nothing.
void SampleRateConverter::flush(std::vector<float>& output) {
    for (;;) {
        std::size_t outputDone = 0;
        const soxr_error_t error =
            soxr_process(handle_->soxr, nullptr, 0, nullptr, handle_->scratch.data(), handle_->scratch.size(), &outputDone);
        if (error != nullptr) throw SampleRateConverterError(std::string("Error converting audio: ") + error);
        if (outputDone == 0) break;
        output.insert(output.end(), handle_->scratch.begin(), handle_->scratch.begin() + static_cast<std::ptrdiff_t>(outputDone));
    }
    // Resets the filter so a later process() begins an unrelated stream.
    soxr_clear(handle_->soxr);
}

}  // namespace platform
