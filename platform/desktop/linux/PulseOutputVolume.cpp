/*
 * Reads and sets the default sink's mute flag and raw channel volumes, opening one short
 * PulseAudio connection for each call. Each request waits on a Request that the library's
 * callbacks fill in and signal. Before muting, setMuted saves the last state that readState
 * returned to a file. restoreMuted deletes that file once the mute flag is set back, and the
 * constructor restores from a file left by an earlier run.
 */
#include "platform/desktop/linux/PulseOutputVolume.h"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <sstream>

#include "platform/audio/PulseConnection.h"
#include "platform/base/Logger.h"
#include "platform/base/RegularFile.h"
#include "platform/base/UserFolders.h"

namespace platform::desktop {

namespace {

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "output");
    return logger;
}

constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

// Shared by the waiting caller and the callbacks: withServer sets loop before starting the
// request, ok holds a success callback's result and state holds a sink answer.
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
    // For a lookup by name the callback runs with the sink and eol 0, then again with eol nonzero.
    // Only the second call signals, so the waiter wakes after state is set.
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
        // A null operation means the request was never sent, so no callback runs and request keeps
        // ok false and no state.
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

// Empty when the user has no state folder (no home folder at all).
std::filesystem::path defaultStateFile() {
    const auto state = platform::userFolders().state;
    return state.empty() ? state : state / "velmorand/muted-output";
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
    // A failed read also replaces lastRead_ with none, so a mute that follows a failed read saves
    // nothing.
    std::lock_guard lock(mutex_);
    lastRead_ = request.state;
    return request.state;
}

bool PulseOutputVolume::setMuted(bool muted) {
    {
        std::lock_guard lock(mutex_);
        // The state is saved before the mute is sent, so a crash between the two still leaves a
        // file to restore from; unmuting saves nothing.
        if (muted && lastRead_) persist(*lastRead_);
    }
    Request request;
    withServer("mute the output", request, [muted](pa_context* context, Request* r) {
        return pa_context_set_sink_mute_by_name(context, kDefaultSink, muted ? 1 : 0, onSuccess, r);
    });
    return request.ok;
}

bool PulseOutputVolume::restoreVolume(const OutputState& state) {
    // pa_cvolume holds at most PA_CHANNELS_MAX values, so an empty or longer list is refused
    // before any connection is opened.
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
    // The file is deleted only after the mute flag was restored, so a failed restore leaves it for
    // the next instance to retry.
    if (request.ok && !stateFile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(stateFile_, ignored);
    }
    return request.ok;
}

std::string formatSavedOutputState(const OutputState& state) {
    // Example: sink "out", muted, with volumes 65536 and 32768, gives the lines "out", "1" and
    // "65536 32768 "; the parser ignores the trailing space.
    std::string text = state.outputName + '\n' + (state.muted ? "1" : "0") + '\n';
    for (const auto volume : state.channelVolumes) text += std::to_string(volume) + ' ';
    return text + '\n';
}

std::optional<OutputState> parseSavedOutputState(std::string_view text) {
    std::istringstream in{std::string(text)};
    OutputState state;
    std::string muted, volumes;
    if (!std::getline(in, state.outputName) || state.outputName.empty() || !std::getline(in, muted) ||
        (muted != "0" && muted != "1") || !std::getline(in, volumes)) {
        return std::nullopt;
    }
    state.muted = muted == "1";
    std::istringstream values(volumes);
    std::string word;
    while (values >> word) {
        // Words are digits only and at most ten long, so stoull cannot throw or overflow; the
        // value must also not exceed PA_VOLUME_MAX.
        if (word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        const unsigned long long value = std::stoull(word);
        if (value > PA_VOLUME_MAX) return std::nullopt;
        state.channelVolumes.push_back(static_cast<std::uint32_t>(value));
    }
    // Rejects the same volume counts that restoreVolume refuses, so a parsed state can always be
    // restored in shape.
    if (state.channelVolumes.empty() || state.channelVolumes.size() > PA_CHANNELS_MAX) return std::nullopt;
    return state;
}

std::optional<OutputState> loadSavedOutputState(const std::filesystem::path& file) {
    const auto read = readRegularFile(file, kMaxSavedOutputStateBytes);
    if (read.outcome == FileRead::Outcome::missing) return std::nullopt;
    if (read.outcome == FileRead::Outcome::failed) {
        log().error("Cannot read the saved output state: " + read.describe(file));
        return std::nullopt;
    }
    std::optional<OutputState> state;
    // Any outcome other than read, missing or failed leaves state empty; it is logged with the
    // reader's own description and removed below.
    if (read.outcome == FileRead::Outcome::read) state = parseSavedOutputState(read.content);
    if (!state) {
        log().error("Ignoring an unreadable saved output state: " +
                    (read.outcome == FileRead::Outcome::read ? file.string() + " holds no saved state"
                                                             : read.describe(file)));
        std::error_code ignored;
        std::filesystem::remove(file, ignored);  // a link goes, never its target
    }
    return state;
}

bool saveOutputState(const std::filesystem::path& file, const OutputState& state) {
    try {
        replaceFileAtomically(file, formatSavedOutputState(state));
        return true;
    } catch (const std::exception& error) {
        log().error(std::string("Cannot save the output state: ") + error.what());
        return false;
    }
}

// Under mutex_.
void PulseOutputVolume::persist(const OutputState& state) {
    if (!stateFile_.empty()) {
        saveOutputState(stateFile_, state);
    } else if (!notedNoStateFile_) {
        // The flag limits the missing-home message to one per object.
        notedNoStateFile_ = true;
        log().error("Cannot save the output state: there is no home folder to keep it in (HOME is not set and the "
                    "user database names none); an output muted when the program ends is not restored");
    }
}

void PulseOutputVolume::repairAfterCrash() {
    if (stateFile_.empty()) return;
    const auto state = loadSavedOutputState(stateFile_);
    if (!state) return;
    log().info("Restoring the output left muted by an earlier run");
    // Volume goes first, and && skips the mute step when it fails, so the file then stays for
    // another try.
    if (restoreVolume(*state) && restoreMuted(*state)) return;
    log().error("Cannot restore the output left muted by an earlier run");
}

}  // namespace platform::desktop
