// Arbitrary text as the user-directories file: the documents folder found in
// it, if any, must be an absolute path.

#include "Hub/HubApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto folder = hub::documentsFolderFromUserDirs(text, "/home/user")) {
        if (!folder->is_absolute()) std::abort();
        if (folder->native().find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
