#include "platform/desktop/linux/ThemeSoundPlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <cstdlib>

#include "platform/base/Logger.h"
#include "platform/base/TextSplit.h"

namespace platform::desktop {

namespace {

const char* soundName(DictationSound sound) {
    switch (sound) {
    case DictationSound::start: return "message-new-instant";
    case DictationSound::confirm: return "complete";
    case DictationSound::cancel: return "dialog-warning";
    }
    return "";
}

std::vector<std::filesystem::path> xdgDataFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user) folders.push_back(std::filesystem::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (const std::string_view folder : platform::splitText(list, ":")) {
        if (!folder.empty()) folders.emplace_back(folder);
    }
    return folders;
}

}  // namespace

ThemeSoundPlayer::ThemeSoundPlayer(std::vector<std::filesystem::path> dataFolders)
    : folders_(dataFolders.empty() ? xdgDataFolders() : std::move(dataFolders)), thread_([this] { loop(); }) {}

ThemeSoundPlayer::~ThemeSoundPlayer() {
    std::function<void()> unplayed;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
        if (pending_) unplayed = std::move(pending_->finished);
    }
    changed_.notify_all();
    thread_.join();
    if (unplayed) unplayed();
}

std::optional<std::filesystem::path> ThemeSoundPlayer::fileFor(DictationSound sound) const {
    for (const auto& folder : folders_) {
        for (const char* extension : {".oga", ".ogg", ".wav"}) {
            auto path = folder / "sounds/freedesktop/stereo" / (std::string(soundName(sound)) + extension);
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) return path;
        }
    }
    return std::nullopt;
}

bool ThemeSoundPlayer::play(DictationSound sound) { return playThen(sound, {}); }

bool ThemeSoundPlayer::playThen(DictationSound sound, std::function<void()> finished) {
    const auto done = [&finished] {
        if (finished) finished();
        return false;
    };
    const auto path = fileFor(sound);
    if (!path) return done();
    SF_INFO info{};
    SNDFILE* file = sf_open(path->c_str(), SFM_READ, &info);
    if (file == nullptr) return done();
    Clip clip{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)), info.channels, info.samplerate,
              std::move(finished)};
    const sf_count_t read = sf_readf_float(file, clip.samples.data(), info.frames);
    sf_close(file);
    if (read <= 0 || info.channels <= 0) {
        if (clip.finished) clip.finished();
        return false;
    }
    clip.samples.resize(static_cast<std::size_t>(read * info.channels));
    std::function<void()> replaced;
    {
        std::lock_guard lock(mutex_);
        if (pending_) replaced = std::move(pending_->finished);  // never started: it ends here
        pending_ = std::move(clip);
        ++generation_;  // cuts the sound that plays now
    }
    changed_.notify_all();
    if (replaced) replaced();
    return true;
}

void ThemeSoundPlayer::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !playing_; });
}

void ThemeSoundPlayer::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_) return;
        Clip clip = std::move(*pending_);
        pending_.reset();
        playing_ = true;
        const std::uint64_t generation = generation_;
        lock.unlock();
        playClip(clip, generation);
        if (clip.finished) clip.finished();
        lock.lock();
        playing_ = false;
        changed_.notify_all();
    }
}

void ThemeSoundPlayer::playClip(const Clip& clip, std::uint64_t generation) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(clip.rate), static_cast<std::uint8_t>(clip.channels)};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Velmorand", PA_STREAM_PLAYBACK, nullptr, "dictation sound", &format, nullptr,
                                      nullptr, &error);
    if (stream == nullptr) {
        if (!serverMissingLogged_.exchange(true)) {
            Logger("com.harmelund.velmorand", "sounds").error(std::string("No sound server for the dictation sounds: ") +
                                                               pa_strerror(error));
        }
        return;
    }
    // Written in slices of about 20 ms, so a newer sound cuts this one quickly.
    const std::size_t slice = static_cast<std::size_t>(clip.rate / 50 * clip.channels);
    for (std::size_t offset = 0; offset < clip.samples.size() && generation_ == generation; offset += slice) {
        const std::size_t count = std::min(slice, clip.samples.size() - offset);
        if (pa_simple_write(stream, clip.samples.data() + offset, count * sizeof(float), &error) < 0) break;
    }
    if (generation_ == generation) pa_simple_drain(stream, &error);
    else pa_simple_flush(stream, &error);
    pa_simple_free(stream);
}

}  // namespace platform::desktop
