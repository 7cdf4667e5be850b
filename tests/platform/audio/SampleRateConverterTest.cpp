/*
 * Tests SampleRateConverter through complete streams of process calls ended by flush. Splitting
 * the input into blocks of any size must give the same output. The output length must be the input
 * length scaled by the rate ratio, and a tone must survive conversion. flush must leave the
 * converter ready for a fresh stream, and invalid rates must throw.
 */
#include "platform/audio/SampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Sample i is 0.5 * sin(2π * frequency * i / rate), a tone at half of full scale.
std::vector<float> sine(double frequency, double rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// Feeds the input in blocks of `block` samples, the last one shorter (10 samples in blocks of 4 go
// as 4, 4, 2), appends every result to one vector and flushes once at the end.
std::vector<float> convertInBlocks(const std::vector<float>& input, double from, double to, std::size_t block) {
    platform::SampleRateConverter converter(from, to);
    std::vector<float> output;
    for (std::size_t start = 0; start < input.size(); start += block) {
        const std::size_t n = std::min(block, input.size() - start);
        converter.process(std::span(input).subspan(start, n), output);
    }
    converter.flush(output);
    return output;
}

TEST(SampleRateConverter, BlockSizeDoesNotChangeTheOutput) {
    // 88,323 samples, which should convert to about 88,323 * 16000 / 44100 ≈ 32,044.6 samples.
    const auto input = sine(440, 44100, 44100 * 2 + 123);
    const auto whole = convertInBlocks(input, 44100, 16000, input.size());
    // One second of 44.1 kHz gives exactly 16,000 samples; the stream's length
    // comes out as the rounded product, nothing duplicated or lost at the joins.
    EXPECT_NEAR(static_cast<double>(whole.size()), input.size() * 16000.0 / 44100.0, 1.0);
    // Block 1 makes each sample its own call; block 44100 leaves a 123-sample tail.
    for (std::size_t block : {1u, 1000u, 4096u, 44100u}) {
        SCOPED_TRACE(block);
        const auto blocks = convertInBlocks(input, 44100, 16000, block);
        ASSERT_EQ(blocks.size(), whole.size());
        // Each block size must match the single-call output sample by sample, to within 1e-6.
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(blocks[i], whole[i], 1e-6f) << i;
    }
}

TEST(SampleRateConverter, KeepsTheSignal) {
    const auto input = sine(440, 48000, 48000);
    // Blocks of 4800 samples are a tenth of a second at 48 kHz; one second must yield exactly
    // 16,000 samples.
    const auto output = convertInBlocks(input, 48000, 16000, 4800);
    const auto expected = sine(440, 16000, 16000);
    ASSERT_EQ(output.size(), expected.size());
    // Away from the edges the converted tone matches the tone sampled at 16 kHz.
    for (std::size_t i = 200; i < output.size() - 200; ++i) ASSERT_NEAR(output[i], expected[i], 2e-3f) << i;
}

TEST(SampleRateConverter, FlushMakesItReadyForANewStream) {
    const auto input = sine(300, 22050, 5000);
    platform::SampleRateConverter converter(22050, 16000);
    std::vector<float> first, second;
    // One converter runs the same input twice; identical output shows flush left no state behind.
    converter.process(input, first);
    converter.flush(first);
    converter.process(input, second);
    converter.flush(second);
    EXPECT_EQ(first, second);
}

TEST(SampleRateConverter, RejectsInvalidRates) {
    EXPECT_THROW(platform::SampleRateConverter(0, 16000), platform::SampleRateConverterError);
    EXPECT_THROW(platform::SampleRateConverter(44100, -1), platform::SampleRateConverterError);
    // NAN comes from <cmath>.
    EXPECT_THROW(platform::SampleRateConverter(NAN, 16000), platform::SampleRateConverterError);
}

}  // namespace
