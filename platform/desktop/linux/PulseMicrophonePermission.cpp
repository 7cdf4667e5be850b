/*
 * Judges microphone access by listing the sound server's input devices. The outcome goes through a
 * mutex-guarded report that logs only when the problem text changes. request answers at once from
 * the same check.
 */
#include "platform/desktop/linux/PulseMicrophonePermission.h"

#include "platform/audio/AudioInputDevice.h"
#include "platform/base/Logger.h"

namespace platform::desktop {

MicrophoneAuthorization PulseMicrophonePermission::status() {
    std::string problem;
    auto answer = MicrophoneAuthorization::authorized;
    try {
        if (listAudioInputDevices().empty()) {
            problem = "The sound server has no input device";
            answer = MicrophoneAuthorization::denied;
        }
    } catch (const std::exception& error) {
        problem = std::string("No sound server: ") + error.what();
        answer = MicrophoneAuthorization::noSoundServer;
    }
    report(problem);
    return answer;
}

void PulseMicrophonePermission::report(const std::string& problem) {
    std::lock_guard lock(mutex_);
    // lastProblem_ starts empty, so a first check that finds a device logs nothing; the recovery
    // line appears only after a problem was logged.
    if (problem == lastProblem_) return;
    const Logger log("com.harmelund.velmorand", "microphone");
    if (problem.empty()) log.info("The sound server offers an input device again");
    else log.error(problem);
    lastProblem_ = problem;
}

void PulseMicrophonePermission::request(std::function<void(bool granted)> completion) {
    const bool granted = status() == MicrophoneAuthorization::authorized;
    if (completion) completion(granted);
}

}  // namespace platform::desktop
