/*
 * Converts whole spans between float and Float16 with one of two loops: a scalar one built on
 * Float16's own conversions, and an F16C one compiled only on x86 builds. Each public entry point
 * goes through convert, which checks that the sizes match, checks hardware availability when F16C
 * is requested, and otherwise runs the scalar loop. Availability is detected once and kept in a
 * function-local static, so the default path stays the same for the life of the process.
 */
#include "platform/base/Float16Conversion.h"

#include "platform/base/Precondition.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Only x86 builds compile the F16C loops and the cpuid check; on other builds the macro is 0 and
// the hardware loops become null pointers further down.
#define VELMORAND_HAS_F16C_PATH 1
#else
#define VELMORAND_HAS_F16C_PATH 0
#endif

namespace platform {
namespace {

void floatToHalfScalar(const float* source, Float16* destination, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = Float16(source[i]);
}

void halfToFloatScalar(const Float16* source, float* destination, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i].toFloat();
}

#if VELMORAND_HAS_F16C_PATH

// Compiled for F16C (with the AVX registers it works on) regardless of the
// build's target, and only ever called after the runtime check below.
__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* source,
                                                          Float16* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    // Whole blocks of eight: eight floats fill a __m256 and become eight halves in 16 bytes. For
    // example, count 19 runs i = 0 and 8 and leaves 3 for the tail.
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        // Round-to-nearest here is ties-to-even, matching the scalar conversion bit for bit.
        const __m128i halves = _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
    }
    if (i < count) {
        // Tail through a zero-padded block so every element takes the same
        // hardware conversion.
        alignas(32) float block[8] = {};
        alignas(16) Float16 out[8];
        // Only the count - i remaining values are copied in and out, so neither span is touched
        // past its end; the aligned load and store are valid because of the alignas on the local
        // blocks.
        std::memcpy(block, source + i, (count - i) * sizeof(float));
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        _mm256_cvtps_ph(_mm256_load_ps(block), _MM_FROUND_TO_NEAREST_INT));
        std::memcpy(destination + i, out, (count - i) * sizeof(Float16));
    }
}

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const Float16* source,
                                                          float* destination,
                                                          std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    if (i < count) {
        alignas(16) Float16 block[8] = {};
        alignas(32) float out[8];
        std::memcpy(block, source + i, (count - i) * sizeof(Float16));
        _mm256_store_ps(out, _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(block))));
        std::memcpy(destination + i, out, (count - i) * sizeof(float));
    }
}

// F16C works on AVX registers, so the processor must have both and the
// operating system must save the AVX state on context switches.
bool detectF16c() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // A zero return means leaf 1 is unsupported, so no feature bits can be trusted.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28, f16c = 1u << 29;
    // ECX bits 27, 28 and 29 are OSXSAVE, AVX and F16C. OSXSAVE must be set before xgetbv may be
    // executed.
    if ((ecx & (osxsave | avx | f16c)) != (osxsave | avx | f16c)) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // XCR0 bits 1 and 2 show that the operating system saves SSE and AVX register state.
    constexpr unsigned sseAndAvxState = 0x6;
    return (xcr0Low & sseAndAvxState) == sseAndAvxState;
}

#endif

}  // namespace

bool float16HardwareConversionAvailable() noexcept {
#if VELMORAND_HAS_F16C_PATH
    // The static is initialised exactly once, even under concurrent first calls, so cpuid and
    // xgetbv run only once.
    static const bool available = detectF16c();
    return available;
#else
    return false;
#endif
}

Float16ConversionPath float16DefaultConversionPath() noexcept {
    return float16HardwareConversionAvailable() ? Float16ConversionPath::f16c
                                                : Float16ConversionPath::scalar;
}

namespace {

template <typename From, typename To>
using ConversionLoop = void (*)(const From*, To*, std::size_t);

template <typename From, typename To>
void convert(std::span<const From> source, std::span<To> destination, Float16ConversionPath path,
             ConversionLoop<From, To> scalar, [[maybe_unused]] ConversionLoop<From, To> hardware) {
    VELMORAND_PRECONDITION(source.size() == destination.size(),
                           "Float16 conversion: source and destination sizes differ");
    // On builds without the F16C path, availability is always false, so this precondition aborts
    // before the scalar call can be reached with f16c requested.
    if (path == Float16ConversionPath::f16c) {
        VELMORAND_PRECONDITION(float16HardwareConversionAvailable(),
                               "F16C conversion requested on a processor without F16C");
#if VELMORAND_HAS_F16C_PATH
        hardware(source.data(), destination.data(), source.size());
        return;
#endif
    }
    scalar(source.data(), destination.data(), source.size());
}

#if !VELMORAND_HAS_F16C_PATH
// Null so the entry points compile unchanged; convert never calls them, because the precondition
// stops any f16c request on these builds.
constexpr ConversionLoop<float, Float16> floatToHalfF16c = nullptr;
constexpr ConversionLoop<Float16, float> halfToFloatF16c = nullptr;
#endif

}  // namespace

void convertFloatToFloat16(std::span<const float> source, std::span<Float16> destination,
                           Float16ConversionPath path) {
    convert<float, Float16>(source, destination, path, floatToHalfScalar, floatToHalfF16c);
}

void convertFloat16ToFloat(std::span<const Float16> source, std::span<float> destination,
                           Float16ConversionPath path) {
    convert<Float16, float>(source, destination, path, halfToFloatScalar, halfToFloatF16c);
}

void convertFloatToFloat16(std::span<const float> source, std::span<Float16> destination) {
    convertFloatToFloat16(source, destination, float16DefaultConversionPath());
}

void convertFloat16ToFloat(std::span<const Float16> source, std::span<float> destination) {
    convertFloat16ToFloat(source, destination, float16DefaultConversionPath());
}

}  // namespace platform
