// Velmorand's main program. Until the dictation application exists it
// reports what the speech engine would do on this machine: the hardware
// model, the model support the built-in table recommends for it, and the
// decoding options a transcription starts from.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ZazizirOda/core/Constants.h"
#include "ZazizirOda/core/DecodingOptions.h"
#include "ZazizirOda/core/ModelSupportConfig.h"
#include "ZazizirOda/core/ProcessInfo.h"

namespace {

void printList(const char* label, const std::vector<std::string>& models) {
    std::printf("  %s (%zu):\n", label, models.size());
    for (const std::string& model : models) std::printf("    %s\n", model.c_str());
}

}  // namespace

int main() {
    try {
        using namespace zaziziroda;
        const std::string hardware = ProcessInfo::hwModel();
        std::printf("Velmorand 0.1.0: on-device dictation\n\n");
        std::printf("Hardware model: %s\n\n", hardware.empty() ? "(unknown)" : hardware.c_str());

        const ModelSupportConfig& table = Constants::fallbackModelSupportConfig();
        const ModelSupport support = table.modelSupport(hardware);
        std::printf("Recommended models (built-in table \"%s\", version %s):\n", table.repoName().c_str(),
                    table.repoVersion().c_str());
        std::printf("  default: %s\n", support.defaultModel.c_str());
        printList("supported", support.supported);
        printList("disabled", support.disabled);

        std::printf("\nDefault decoding options:\n%s\n", json::serialize(DecodingOptions().toJSON(), 2).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmorand: %s\n", error.what());
        return 1;
    }
}
