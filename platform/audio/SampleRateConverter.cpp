#include "platform/audio/SampleRateConverter.h"

#include <soxr.h>

#include <cmath>
#include <string>

namespace platform {

struct SampleRateConverter::Handle {
    soxr_t soxr = nullptr;
    ~Handle() {
        if (soxr != nullptr) soxr_delete(soxr);
    }
};

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate)
    : handle_(std::make_unique<Handle>()), inputRate_(inputRate), outputRate_(outputRate) {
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
    std::size_t consumed = 0;
    // soxr may take only part of the input when the output space runs out;
    // keep offering the rest (never the part already taken) until all of the
    // block has gone in.
    while (consumed < input.size()) {
        const std::size_t remaining = input.size() - consumed;
        const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(remaining) * ratio)) + 64;
        const std::size_t start = output.size();
        output.resize(start + room);
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        const soxr_error_t error = soxr_process(handle_->soxr, input.data() + consumed, remaining, &inputDone,
                                                output.data() + start, room, &outputDone);
        output.resize(start + outputDone);
        if (error != nullptr) throw SampleRateConverterError(std::string("Error converting audio: ") + error);
        consumed += inputDone;
        if (inputDone == 0 && outputDone == 0) {
            throw SampleRateConverterError("Error converting audio: the converter made no progress");
        }
    }
}

void SampleRateConverter::flush(std::vector<float>& output) {
    constexpr std::size_t room = 4096;
    for (;;) {
        const std::size_t start = output.size();
        output.resize(start + room);
        std::size_t outputDone = 0;
        const soxr_error_t error = soxr_process(handle_->soxr, nullptr, 0, nullptr, output.data() + start, room, &outputDone);
        output.resize(start + outputDone);
        if (error != nullptr) throw SampleRateConverterError(std::string("Error converting audio: ") + error);
        if (outputDone == 0) break;
    }
    soxr_clear(handle_->soxr);
}

}  // namespace platform
