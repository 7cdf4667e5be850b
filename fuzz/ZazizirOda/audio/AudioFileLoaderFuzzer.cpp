// Arbitrary bytes through the audio file loader, from memory: opening,
// channel reduction and rate conversion must fail cleanly or succeed, never
// crash, hang or read out of bounds.

#include <cstddef>
#include <cstdint>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/audio/AudioFile.h"

// The system's libvorbis leaks its stream info on some malformed Ogg
// headers, even when the file is closed properly; that leak is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto file = platform::AudioFile::openMemory({data, size});
        // Keep each run short: at most ten seconds of whatever the file holds.
        const double seconds = 10.0;
        const auto buffer = zaziziroda::AudioProcessor::loadAudio(file, zaziziroda::AudioInputConfig::SumChannels{}, 0.0,
                                                                  seconds, 4096);
        (void)buffer.frameLength();
    } catch (const platform::AudioFileError&) {
    } catch (const zaziziroda::WhisperError&) {
    }
    return 0;
}
