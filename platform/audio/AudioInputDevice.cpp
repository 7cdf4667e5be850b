/*
 * Lists the server's sources through a short-lived connection. It issues the source-info query
 * under the loop lock and waits while the event thread runs collectSource once per source. A final
 * call with eol set signals the loop so waitFor can return. A negative eol marks the listing
 * failed, and that failure turns into an AudioCaptureError after the wait.
 */
#include "platform/audio/AudioInputDevice.h"

#include <pulse/introspect.h>

#include "platform/audio/PulseConnection.h"

namespace platform {

namespace {

struct Listing {
    pa_threaded_mainloop* loop;
    std::vector<AudioInputDevice> devices;
    bool failed = false;
};

void collectSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* listing = static_cast<Listing*>(user);
    if (eol < 0) listing->failed = true;
    if (eol != 0 || info == nullptr) {
        // This signal ends the wait in waitFor; without it listAudioInputDevices would block.
        pa_threaded_mainloop_signal(listing->loop, 0);
        return;
    }
    // Sources with no channels are left out of the list.
    if (info->sample_spec.channels == 0) return;
    AudioInputDevice device;
    device.index = info->index;
    device.name = info->name ? info->name : "";
    device.description = info->description ? info->description : "";
    device.channelCount = info->sample_spec.channels;
    device.sampleRate = info->sample_spec.rate;
    // A source that monitors a sink carries that sink's index; ordinary inputs carry
    // PA_INVALID_INDEX.
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing->devices.push_back(std::move(device));
}

}  // namespace

std::vector<AudioInputDevice> listAudioInputDevices() {
    pulse::Connection connection("velmorand-devices");
    pulse::Connection::Lock lock(connection);
    // The loop is stored so the callback, running on the event thread, can signal it.
    Listing listing{connection.loop(), {}, false};
    pa_operation* operation = pa_context_get_source_info_list(connection.context(), collectSource, &listing);
    if (operation == nullptr) throw AudioCaptureError(std::string("Cannot list input devices: ") + connection.lastError());
    connection.waitFor(operation);
    if (listing.failed) throw AudioCaptureError(std::string("Cannot list input devices: ") + connection.lastError());
    return std::move(listing.devices);
}

}  // namespace platform
