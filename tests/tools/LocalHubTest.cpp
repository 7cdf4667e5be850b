/*
 * Runs the local hub tool as a child process over a temporary repository tree and checks the hub
 * client against it. SetUp writes two variant folders under a fresh temp directory, starts the hub
 * with that tree mapped to one repository id, and takes the port from the first line the child
 * prints. Each test then builds clients that download into a store folder under the same
 * directory. TearDown releases the child before deleting the tree. The tests cover listing by
 * glob, filtered snapshots and their reuse, a folder reached through a symlink, and requests that
 * must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"
#include "ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using velmorand_test::ChildProcess;

// Reads the whole file in binary mode into a string, so byte-for-byte comparisons work on the
// large weights file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Creates any missing parent folders first, then writes the content in binary mode, replacing an
// existing file.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class LocalHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps separate runs from sharing one tree.
        root_ = fs::temp_directory_path() / ("velmorand-local-hub-" + std::to_string(std::random_device()()));
        // 3 << 20 bytes, that is 3 MiB, of one repeated byte, compared whole after download.
        writeFile(root_ / "repo/toy/TextDecoder.mlmodelc/weights.bin", std::string(3 << 20, '\x5a'));
        writeFile(root_ / "repo/toy/TextDecoder.mlmodelc/model.json", "{\"kind\": \"decoder\"}");
        writeFile(root_ / "repo/toy/tokenizer.json", "{}");
        writeFile(root_ / "repo/other/AudioEncoder.mlmodelc/model.json", "{}");
        velmorand_test::ChildOptions options;
        options.captureOutput = true;
        hub_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{std::string(VELMORAND_BINARY_DIR) + "/bin/velmorand-local-hub", "--repo",
                                     "dorezirur/zaziziroda-coreml=" + (root_ / "repo").string()},
            options);
        const auto line = hub_->readLine(std::chrono::seconds(60));  // a loaded machine starts Python slowly
        // The child's first output line must be "PORT " followed by the port number, which becomes
        // the endpoint.
        ASSERT_TRUE(line && line->rfind("PORT ", 0) == 0);
        endpoint_ = "http://127.0.0.1:" + line->substr(5);
    }
    void TearDown() override {
        // The child is released before the folder it serves is removed.
        hub_.reset();
        fs::remove_all(root_);
    }
    hub::HubApi client() const {
        hub::HubApi::Options options;
        // Downloads go under root_, so TearDown removes them with everything else, and offline
        // mode is turned off.
        options.downloadBase = root_ / "store";
        options.endpoint = endpoint_;
        options.useOfflineMode = false;
        return hub::HubApi(options);
    }

    fs::path root_;
    std::unique_ptr<ChildProcess> hub_;
    std::string endpoint_;
};

TEST_F(LocalHubTest, TheClientListsAndSnapshotsAVariantFolder) {
    const hub::HubApi api = client();
    // The glob matches the whole relative path, so "*toy*" picks the three files under toy and
    // none from other.
    EXPECT_THAT(api.getFilenames("dorezirur/zaziziroda-coreml", "*toy*"),
                ::testing::UnorderedElementsAre("toy/TextDecoder.mlmodelc/model.json",
                                                "toy/TextDecoder.mlmodelc/weights.bin", "toy/tokenizer.json"));
    const fs::path folder = api.snapshot("dorezirur/zaziziroda-coreml", "main", std::vector<std::string>{"toy/*"});
    EXPECT_EQ(readFile(folder / "toy/TextDecoder.mlmodelc/weights.bin"), std::string(3 << 20, '\x5a'));
    EXPECT_EQ(readFile(folder / "toy/tokenizer.json"), "{}");
    EXPECT_FALSE(fs::exists(folder / "other"));

    // A second start finds the files current: the cached copy stays as it is.
    const auto written = fs::last_write_time(folder / "toy/TextDecoder.mlmodelc/weights.bin");
    // A fresh client over the same store snapshots again, and the unchanged write time shows the
    // existing file was not rewritten.
    client().snapshot("dorezirur/zaziziroda-coreml", "main", std::vector<std::string>{"toy/*"});
    EXPECT_EQ(fs::last_write_time(folder / "toy/TextDecoder.mlmodelc/weights.bin"), written);
}

TEST_F(LocalHubTest, AVariantFolderLinkedFromElsewhereIsServed) {
    // How a bundled model is put into a repository: a link to its folder.
    writeFile(root_ / "models/trained/TextDecoder.mlmodelc/model.json", "{\"kind\": \"trained\"}");
    // The link points outside the repository tree, yet files reached through it are served under
    // the link's name.
    fs::create_directory_symlink(root_ / "models/trained", root_ / "repo/linked");
    const fs::path folder =
        client().snapshot("dorezirur/zaziziroda-coreml", "main", std::vector<std::string>{"linked/*"});
    EXPECT_EQ(readFile(folder / "linked/TextDecoder.mlmodelc/model.json"), "{\"kind\": \"trained\"}");
}

TEST_F(LocalHubTest, UnknownRepositoriesAndFilesAreNotFound) {
    const hub::HubApi api = client();
    EXPECT_THROW(api.getFilenames("someone/else", "*"), hub::HubClientError);
    writeFile(root_ / "secret", "outside the repository");
    // The second name percent-encodes slashes to climb two levels out of the repository to
    // root_/secret; both HEAD requests must fail with HubClientError.
    for (const char* file : {"toy/missing.json", "toy%2F..%2F..%2Fsecret"}) {
        const auto url = hub::Url::parse(endpoint_ + "/dorezirur/zaziziroda-coreml/resolve/main/" + file);
        ASSERT_TRUE(url);
        EXPECT_THROW(api.httpHead(*url), hub::HubClientError) << file;
    }
}

}  // namespace
