#include "platform/desktop/linux/PulseOutputVolume.h"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/audio/PulseConnection.h"
#include "platform/base/Logger.h"

namespace platform::desktop {

namespace {

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "output");
    return logger;
}

constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

struct Request {
    pa_threaded_mainloop* loop = nullptr;
    bool ok = false;
    std::optional<OutputState> state;
};

void onSuccess(pa_context*, int success, void* user) {
    auto* request = static_cast<Request*>(user);
    request->ok = success != 0;
    pa_threaded_mainloop_signal(request->loop, 0);
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* request = static_cast<Request*>(user);
    if (eol == 0 && info != nullptr) {
        OutputState state{info->name ? info->name : "", info->mute != 0, {}};
        for (unsigned i = 0; i < info->volume.channels; ++i) state.channelVolumes.push_back(info->volume.values[i]);
        request->state = std::move(state);
        return;
    }
    pa_threaded_mainloop_signal(request->loop, 0);
}

// Runs one request on a fresh connection; false (logged) without a server.
template <typename Start>
bool withServer(const char* what, Request& request, Start start) {
    try {
        pulse::Connection connection("velmorand-output");
        pulse::Connection::Lock lock(connection);
        request.loop = connection.loop();
        pa_operation* operation = start(connection.context(), &request);
        if (operation == nullptr) {
            log().error(std::string("Cannot ") + what + ": " + connection.lastError());
            return false;
        }
        connection.waitFor(operation);
        return true;
    } catch (const std::exception& error) {
        log().error(std::string("Cannot ") + what + ": " + error.what());
        return false;
    }
}

std::filesystem::path defaultStateFile() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return std::filesystem::path(state) / "velmorand/muted-output";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".local/state/velmorand/muted-output";
}

}  // namespace

PulseOutputVolume::PulseOutputVolume(std::filesystem::path stateFile)
    : stateFile_(stateFile.empty() ? defaultStateFile() : std::move(stateFile)) {
    repairAfterCrash();
}

std::optional<OutputState> PulseOutputVolume::readState() {
    Request request;
    withServer("read the output volume", request, [](pa_context* context, Request* r) {
        return pa_context_get_sink_info_by_name(context, kDefaultSink, onSink, r);
    });
    std::lock_guard lock(mutex_);
    lastRead_ = request.state;
    return request.state;
}

bool PulseOutputVolume::setMuted(bool muted) {
    {
        std::lock_guard lock(mutex_);
        if (muted && lastRead_) persist(*lastRead_);
    }
    Request request;
    withServer("mute the output", request, [muted](pa_context* context, Request* r) {
        return pa_context_set_sink_mute_by_name(context, kDefaultSink, muted ? 1 : 0, onSuccess, r);
    });
    return request.ok;
}

bool PulseOutputVolume::restoreVolume(const OutputState& state) {
    if (state.channelVolumes.empty() || state.channelVolumes.size() > PA_CHANNELS_MAX) return false;
    pa_cvolume volume{};
    volume.channels = static_cast<std::uint8_t>(state.channelVolumes.size());
    for (std::size_t i = 0; i < state.channelVolumes.size(); ++i) volume.values[i] = state.channelVolumes[i];
    Request request;
    withServer("restore the output volume", request, [&](pa_context* context, Request* r) {
        return pa_context_set_sink_volume_by_name(context, state.outputName.c_str(), &volume, onSuccess, r);
    });
    return request.ok;
}

bool PulseOutputVolume::restoreMuted(const OutputState& state) {
    Request request;
    withServer("restore the output mute state", request, [&](pa_context* context, Request* r) {
        return pa_context_set_sink_mute_by_name(context, state.outputName.c_str(), state.muted ? 1 : 0, onSuccess, r);
    });
    if (request.ok) {
        std::error_code ignored;
        std::filesystem::remove(stateFile_, ignored);
    }
    return request.ok;
}

void PulseOutputVolume::persist(const OutputState& state) {
    std::error_code ignored;
    std::filesystem::create_directories(stateFile_.parent_path(), ignored);
    const auto temporary = stateFile_.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << state.outputName << '\n' << (state.muted ? 1 : 0) << '\n';
        for (const auto volume : state.channelVolumes) out << volume << ' ';
        out << '\n';
        if (!out) {
            log().error("Cannot save the output state to " + stateFile_.string());
            return;
        }
    }
    std::filesystem::rename(temporary, stateFile_, ignored);
}

void PulseOutputVolume::repairAfterCrash() {
    std::ifstream in(stateFile_);
    if (!in) return;
    OutputState state;
    int muted = 0;
    std::string volumes;
    std::getline(in, state.outputName);
    in >> muted;
    in.ignore();
    std::getline(in, volumes);
    state.muted = muted != 0;
    std::istringstream values(volumes);
    for (std::uint32_t v = 0; values >> v;) state.channelVolumes.push_back(v);
    log().info("Restoring the output left muted by an earlier run");
    if (restoreVolume(state) && restoreMuted(state)) return;
    log().error("Cannot restore the output left muted by an earlier run");
}

}  // namespace platform::desktop
