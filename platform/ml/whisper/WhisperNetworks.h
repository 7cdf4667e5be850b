#pragma once

// The four Whisper networks of a model folder, by the kind names their
// descriptions carry.

#include <string_view>

namespace platform {
class NetworkRegistry;
}

namespace platform::whisper {

inline constexpr std::string_view kLogMelKind = "whisper.log_mel";
inline constexpr std::string_view kAudioEncoderKind = "whisper.audio_encoder";
inline constexpr std::string_view kTextDecoderKind = "whisper.text_decoder";
inline constexpr std::string_view kDecoderPrefillKind = "whisper.text_decoder_prefill";

void registerNetworks(NetworkRegistry& registry);

}  // namespace platform::whisper
