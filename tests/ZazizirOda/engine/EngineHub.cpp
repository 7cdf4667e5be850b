/*
 * Provides a loopback hub fixture for the engine tests. The constructor points the process
 * environment at the hub, removes the hub token variables and registers the model repository.
 * Tests then add variant folders, single files or tokenizer repositories, and can make a
 * repository private or failing. Each change to a repository entry edits hub_.hub() and is
 * followed by hub_.publish(). requestPaths reads back what the hub received, and refusingEndpoint
 * returns a loopback URL on which nothing listens.
 */
#include "tests/ZazizirOda/engine/EngineHub.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace zaziziroda::test {

namespace fs = std::filesystem;

EngineHub::EngineHub() {
    // hub_ is declared before environment_, so it is fully constructed by the time its endpoint is
    // read here.
    environment_.set("HF_ENDPOINT", hub_.endpoint());
    environment_.set("CI_DISABLE_NETWORK_MONITOR", "1");
    // With both token variables unset, the hub client sends no credentials, so makePrivate
    // produces an authorization failure.
    environment_.unset("HF_TOKEN");
    environment_.unset("HUGGING_FACE_HUB_TOKEN");
    environment_.set("HF_HOME", (hub_.scratch() / "hf-home").string());
    ensureRepo(kModelRepo);
}

void EngineHub::ensureRepo(const std::string& repoId) {
    auto& repos = hub_.hub()["repos"];
    const std::string key = "models/" + repoId;
    // An entry gets a fresh commit only when it is absent, so status or private flags set earlier
    // survive later calls.
    if (!repos.contains(key)) repos[key] = {{"commit", hub::testing::kCommit}};
    hub_.publish();
}

void EngineHub::addModelFile(const std::string& relative, const std::string& content) {
    hub_.addFile(std::string("models/") + kModelRepo, relative, content);
}

void EngineHub::addPlaceholderVariant(const std::string& folder) {
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        addModelFile(folder + "/" + name + ".mlmodelc/model.json", "{}");
    }
}

void EngineHub::addGeneratedVariant(const std::string& folder, const std::string& size) {
    platform::whisper::GeneratorOptions options;
    // size must be a name that modelSizeNamed resolves, such as "tiny".
    options.size = *platform::whisper::modelSizeNamed(size);
    // Writes directly into the hub's directory tree instead of going through addFile.
    platform::whisper::writeWhisperModel(hub_.root() / "models" / kModelRepo / folder, options);
}

void EngineHub::addTokenizerRepo(const std::string& repoId) {
    const fs::path fixture = fs::path(VELMORAND_TEST_DATA_DIR) / "tokenizers" / "whisper-multilingual";
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "config.json"}) {
        hub_.addFile("models/" + repoId, name, hub::testing::readFile(fixture / name));
    }
    // The repository entry is registered only after its three files are in place.
    ensureRepo(repoId);
}

void EngineHub::failRepo(const std::string& repoId, int status) {
    ensureRepo(repoId);
    hub_.hub()["repos"]["models/" + repoId]["status"] = status;
    hub_.publish();
}

void EngineHub::makePrivate(const std::string& repoId) {
    ensureRepo(repoId);
    hub_.hub()["repos"]["models/" + repoId]["private"] = true;
    hub_.publish();
}

std::vector<std::string> EngineHub::requestPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : hub_.requests()) paths.push_back(request.path);
    return paths;
}

std::string refusingEndpoint() {
    // Bind a port and close it again: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace zaziziroda::test
