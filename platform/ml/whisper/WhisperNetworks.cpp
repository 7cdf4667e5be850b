/*
 * Maps each of the four Whisper kind names to the make function of its network class, adding all
 * four to the registry the caller passes.
 */
#include "platform/ml/whisper/WhisperNetworks.h"

#include "platform/ml/NetworkRegistry.h"
#include "platform/ml/whisper/AudioEncoderNetwork.h"
#include "platform/ml/whisper/DecoderPrefillNetwork.h"
#include "platform/ml/whisper/LogMelSpectrogram.h"
#include "platform/ml/whisper/TextDecoderNetwork.h"

namespace platform::whisper {

// Each kind is copied into a std::string and paired with its class's make factory.
void registerNetworks(NetworkRegistry& registry) {
    registry.add(std::string(kLogMelKind), &LogMelSpectrogram::make);
    registry.add(std::string(kAudioEncoderKind), &AudioEncoderNetwork::make);
    registry.add(std::string(kTextDecoderKind), &TextDecoderNetwork::make);
    registry.add(std::string(kDecoderPrefillKind), &DecoderPrefillNetwork::make);
}

}  // namespace platform::whisper
