// Feeds arbitrary bytes to what the dictation core reads back from storage
// and from the engine: the history, the shortcut, data values and the text
// clean-up. The first byte picks the reader; each must accept or refuse the
// input without crashing, and what it accepts must survive a round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/Hotkey.h"
#include "app/core/JsonSettingsStore.h"
#include "app/core/TextRules.h"
#include "app/core/TranscriptionRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            if (auto history = app::decodeHistory(text)) {
                auto again = app::decodeHistory(app::encodeHistory(*history));
                if (!again || again->size() != history->size()) std::abort();
                for (std::size_t i = 0; i < history->size(); ++i)
                    if ((*again)[i].id != (*history)[i].id || (*again)[i].text != (*history)[i].text) std::abort();
            }
            break;
        case 1:
            if (auto hotkey = app::Hotkey::fromJSON(text)) {
                if (app::Hotkey::fromJSON(hotkey->toJSON()) != hotkey) std::abort();
                (void)hotkey->displayString();
            }
            break;
        case 2: {
            std::vector<std::uint8_t> bytes;
            if (app::decodeBase64(text, bytes)) {
                std::vector<std::uint8_t> back;
                if (!app::decodeBase64(app::encodeBase64(bytes), back) || back != bytes) std::abort();
            }
            break;
        }
        case 3: {
            std::string cleaned = app::cleanTranscription(text);
            if (cleaned.find("  ") != std::string::npos) std::abort();
            if (app::trimWhitespace(cleaned) != cleaned) std::abort();
            (void)app::graphemePrefix(text, 100);
            break;
        }
    }
    return 0;
}
