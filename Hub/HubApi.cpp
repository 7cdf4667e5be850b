/*
 * Implements the hub client: where its token, endpoint and cache folder come from, the two HTTP
 * paths it uses (a bounded GET for listings and account data, a HEAD for file metadata), the
 * parsing of listings and metadata headers, and the checks that names and etags from the server
 * must pass before they name local files. httpGet and httpHead add the authorization header built
 * from the token and turn failed statuses into HubClientError through throwForStatus. getFilenames
 * reads the listing through a streaming JSON reader and filters it by glob; getFileMetadata calls
 * it, then sends one HEAD per selected file below resolveBase.
 */
#include "Hub/HubApi.h"

#include "Hub/HubClientError.h"
#include "Hub/JsonReader.h"
#include "Hub/UrlError.h"

#include <nlohmann/json.hpp>

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "platform/base/TextSplit.h"
#include "platform/base/UserFolders.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Nothing only for an unset variable; a variable set to "" comes back as an empty string, which
// callers filter through nonEmpty where needed.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// An empty home path from the platform counts as no home folder.
std::optional<fs::path> homeFolder() {
    auto home = platform::userFolders().home;
    if (home.empty()) return std::nullopt;
    return home;
}

// The whole file as UTF-8 text, or nothing when missing, unreadable or not UTF-8.
std::optional<std::string> readTokenFile(const fs::path& path) {
    std::error_code error;
    // Folders and other non-regular paths are refused before opening; the error_code overload
    // keeps a missing or unreachable path from throwing.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // bad() reports a read that failed part way; it is checked before the content is used.
    if (in.bad()) return std::nullopt;
    std::string text = std::move(content).str();
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

// Turns an empty string into nothing, so an empty variable or token file lets the search fall
// through to the next source.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && !value->empty()) return value;
    return std::nullopt;
}

// Reads at most kMaxUserDirsBytes of user-dirs.dirs from the platform config folder. A missing
// file leaves gcount at 0, so the text is empty and the parser finds nothing.
std::optional<fs::path> xdgDocumentsFromUserDirs(const fs::path& home) {
    const fs::path configHome = platform::userFolders().config;
    // The file is a few lines; anything larger is not a user-dirs file.
    constexpr std::streamsize kMaxUserDirsBytes = 64 * 1024;
    std::ifstream in(configHome / "user-dirs.dirs", std::ios::binary);
    std::string text(static_cast<size_t>(kMaxUserDirsBytes), '\0');
    in.read(text.data(), kMaxUserDirsBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    return documentsFolderFromUserDirs(text, home);
}

// Falls back to the path as given when it cannot be made absolute, so the message always shows a
// path.
std::string fileUrlDescription(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return "file://" + (error ? path : absolute).string();
}

}  // namespace

// Returns the first non-empty token in a fixed order: HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the file
// named by HF_TOKEN_PATH, the token file in HF_HOME, then the two files under the home folder. A
// set but empty variable, or an empty, unreadable or non-UTF-8 file, moves the search on to the
// next source.
std::optional<std::string> hfTokenFromEnv() {
    if (auto token = nonEmpty(environment("HF_TOKEN"))) return token;
    if (auto token = nonEmpty(environment("HUGGING_FACE_HUB_TOKEN"))) return token;
    if (auto path = environment("HF_TOKEN_PATH")) {
        if (auto token = nonEmpty(readTokenFile(platform::expandHome(*path)))) return token;
    }
    if (auto folder = environment("HF_HOME")) {
        if (auto token = nonEmpty(readTokenFile(fs::path(platform::expandHome(*folder)) / "token"))) return token;
    }
    if (auto home = homeFolder()) {
        if (auto token = nonEmpty(readTokenFile(*home / ".cache/huggingface/token"))) return token;
        if (auto token = nonEmpty(readTokenFile(*home / ".huggingface/token"))) return token;
    }
    return std::nullopt;
}

// An HF_ENDPOINT set to the empty string is returned as is; only an unset variable falls back to
// the default.
std::string hfEndpointFromEnv() {
    if (auto endpoint = environment("HF_ENDPOINT")) return *endpoint;
    return std::string(HubApi::kDefaultEndpoint);
}

// Scans line by line for XDG_DOCUMENTS_DIR=, strips one pair of surrounding quotes and expands a
// leading $HOME. Example: XDG_DOCUMENTS_DIR="$HOME/Docs" with home /home/u gives /home/u/Docs. A
// value that is not absolute after expansion, or that holds a NUL, is passed over and the scan
// goes on, so a later valid line can still win.
std::optional<fs::path> documentsFolderFromUserDirs(std::string_view text, const fs::path& home) {
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!line.starts_with(kKey)) continue;
        std::string value(line.substr(kKey.size()));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // rfind at position 0 is a prefix test; substr(5) drops exactly the five characters of
        // "$HOME".
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (value.find('\0') != std::string::npos) continue;
        if (!value.empty() && value.front() == '/') return fs::path(value);
    }
    return std::nullopt;
}

// Without a home folder there is no documents folder at all; with one, the user-dirs entry wins
// and Documents under home is the fallback, whether or not it exists.
std::optional<fs::path> userDocumentsFolder() {
    auto home = homeFolder();
    if (!home) return std::nullopt;
    if (auto documents = xdgDocumentsFromUserDirs(*home)) return documents;
    return *home / "Documents";
}

// Every file name from the server must pass before it names a local path. Example: "a/b.bin"
// passes; "/a", "a/../b", "./a" and ".cache/x" are refused, while ".cache" deeper down, as in
// "sub/.cache/x", passes because only the first component is checked for it.
void checkSafeRelativeFilename(std::string_view name) {
    // Control characters are shown as '?' so that the error message carries no line breaks or
    // terminal sequences from the server.
    auto refuse = [&](const char* why) {
        std::string shown(name);
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        }
        throw HubClientError::downloadError("refusing the file name \"" + shown + "\" from the server: " + why);
    };
    // The empty test has to come first: refuse throws, and name.front() below would be undefined
    // on an empty view.
    if (name.empty()) refuse("it is empty");
    if (name.find('\0') != std::string_view::npos) refuse("it holds a NUL character");
    if (name.front() == '/') refuse("it is an absolute path");
    bool first = true;
    for (const std::string_view component : platform::splitText(name, "/")) {
        if (component.empty() || component == ".") refuse("it has an empty or \".\" component");
        if (component == "..") refuse("it climbs out of the repository folder");
        if (first && component == ".cache") refuse("it would overwrite the cache records");
        first = false;
    }
}

// A slash, a line end or a NUL keeps the etag from naming a single file, so it is refused as
// invalid metadata; an overlong etag is refused as a download error instead.
void checkSafeEtag(std::string_view etag) {
    if (etag.find_first_of(std::string_view("/\r\n\0", 4)) != std::string_view::npos) {
        throw EnvironmentError::invalidMetadata("refusing an etag from the server that cannot name a file");
    }
    if (etag.size() > kMaxEtagLength) {
        throw HubClientError::downloadError("refusing an etag of " + std::to_string(etag.size()) +
                                            " characters from the server (at most " +
                                            std::to_string(kMaxEtagLength) + " can name a file)");
    }
}

// Refuses a listing in which one name is the folder of another, such as "a" together with "a/b",
// since both cannot exist on disk. Each prefix ending before a slash is looked up in a set of all
// the names, one lookup per slash. The set holds views into names, which lives for the whole call.
void checkNoFileFolderClash(const std::vector<std::string>& names) {
    std::unordered_set<std::string_view> files(names.begin(), names.end());
    for (std::string_view name : names) {
        for (auto slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
            std::string_view folder = name.substr(0, slash);
            if (files.contains(folder)) {
                throw HubClientError::downloadError("the repository lists \"" + std::string(folder) +
                                                    "\" both as a file and as the folder of \"" +
                                                    std::string(name) + "\"");
            }
        }
    }
}

namespace {

// Reads a listing answer event by event and keeps only the names, so that a
// listing costs little more than its names, and reading stops as soon as it
// holds more entries than allowed. The result is the one of reading the whole
// document first: a member given twice counts with its last value, and a
// "siblings" or "rfilename" anywhere but at its place is ignored.
class ListingReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ListingReader(size_t maxFiles) : maxFiles_(maxFiles) {}

    // Tells the reader's own stop apart from a syntax error once sax_parse has returned false.
    bool tooMany() const { return tooMany_; }

    // The names, or the reason the (complete, valid JSON) answer is no listing.
    std::vector<std::string> result() {
        // The checks run in order, so a top level that is not an object is reported before a
        // missing siblings array.
        if (!topIsObject_) throw HubClientError::parseError("the repository listing is not a JSON object");
        if (!siblingsIsArray_) throw HubClientError::parseError("the repository listing has no \"siblings\" array");
        if (badEntry_) {
            throw HubClientError::parseError("entry " + std::to_string(*badEntry_) +
                                             " of the repository listing has no \"rfilename\" string");
        }
        // The names are moved out, so a second call returns an empty list.
        return std::move(names_);
    }

    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::other); }
    bool number_integer(number_integer_t) override { return value(Kind::other); }
    bool number_unsigned(number_unsigned_t) override { return value(Kind::other); }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
    bool binary(binary_t&) override { return value(Kind::other); }
    // Keeps the text only when it is the value of an rfilename member directly inside a sibling
    // entry; value() then clears nameFollows_.
    bool string(string_t& text) override {
        if (depth_ == 3 && inEntry_ && nameFollows_) name_ = std::move(text);
        return value(Kind::string);
    }
    // value() runs before depth_ rises, so it sees the object at its parent's depth. An object
    // found directly in the siblings array opens an entry and forgets any name from the previous
    // one.
    bool start_object(size_t) override {
        if (!value(Kind::object)) return false;
        if (depth_ == 2 && inSiblings_) {
            inEntry_ = true;
            name_.reset();
        }
        ++depth_;
        return true;
    }
    // Depth drops first, so closing an entry object brings depth_ back to 2. An entry without a
    // string rfilename records its zero-based index as the first bad entry; later bad entries
    // leave it as it is. Example: siblings [{"rfilename":"a"},{}] gives the names ["a"] and a bad
    // entry at 1.
    bool end_object() override {
        --depth_;
        if (depth_ == 2 && inEntry_) {
            inEntry_ = false;
            if (name_) {
                names_.push_back(std::move(*name_));
            } else if (!badEntry_) {
                badEntry_ = entries_ - 1;
            }
        }
        return true;
    }
    // Only the array that is the value of a top-level siblings member is tracked; any other array
    // merely changes the depth.
    bool start_array(size_t) override {
        if (!value(Kind::array)) return false;
        if (depth_ == 1 && memberIsSiblings_) inSiblings_ = true;
        ++depth_;
        return true;
    }
    // Returning to depth 1 ends the siblings array when one was open.
    bool end_array() override {
        --depth_;
        if (depth_ == 1) inSiblings_ = false;
        return true;
    }
    // Keys are tracked per level: at depth 1 the current top-level member, at depth 3 inside an
    // entry the current member of that entry. Each later key overwrites its flag, so only the
    // member just named counts.
    bool key(string_t& text) override {
        if (depth_ == 1) memberIsSiblings_ = text == "siblings";
        if (depth_ == 3 && inEntry_) nameFollows_ = text == "rfilename";
        return true;
    }
    // Returning false makes sax_parse return false with tooMany() still unset, which
    // parseRepositoryListing reports as invalid JSON.
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { string, object, array, other };

    // Every value, before it is entered when it is a container. False stops
    // the reading: the listing holds too many entries.
    bool value(Kind kind) {
        // Depth 0 is the top-level value itself.
        if (depth_ == 0) {
            topIsObject_ = kind == Kind::object;
        } else if (depth_ == 1 && topIsObject_ && memberIsSiblings_) {
            // A "siblings" member given again replaces the one before.
            siblingsIsArray_ = kind == Kind::array;
            // Names, count and bad index are reset, so only the contents of the last siblings
            // member are reported.
            names_.clear();
            entries_ = 0;
            badEntry_.reset();
        } else if (depth_ == 2 && inSiblings_) {
            // Counting happens before the entry is entered, so reading stops at the first entry
            // past the limit: with maxFiles_ at 2, the third entry sets tooMany_ and ends the
            // parse.
            if (++entries_ > maxFiles_) {
                tooMany_ = true;
                return false;
            }
            // A non-object entry such as a bare string counts toward the limit and is marked bad,
            // but gives no name.
            if (kind != Kind::object && !badEntry_) badEntry_ = entries_ - 1;
        } else if (depth_ == 3 && inEntry_ && nameFollows_) {
            // The name's last value counts: a string (kept by string()) or not.
            if (kind != Kind::string) name_.reset();
            nameFollows_ = false;
        }
        return true;
    }

    size_t maxFiles_;
    // 0 before the top-level value, 1 inside the top object, 2 inside the siblings array, 3 inside
    // one entry.
    int depth_ = 0;  // containers open around the next event
    bool topIsObject_ = false;
    bool memberIsSiblings_ = false;
    bool siblingsIsArray_ = false;
    bool inSiblings_ = false;
    bool inEntry_ = false;
    bool nameFollows_ = false;
    bool tooMany_ = false;
    size_t entries_ = 0;
    // Zero-based index of the first entry without a string name.
    std::optional<size_t> badEntry_;
    std::optional<std::string> name_;
    std::vector<std::string> names_;
};

}  // namespace

// The streaming reader lets an oversized listing fail at maxFiles + 1 entries instead of being
// built in memory first. A false return is a size refusal when the reader stopped itself and a
// syntax error otherwise; result() then checks the structure.
std::vector<std::string> parseRepositoryListing(std::string_view body, size_t maxFiles) {
    ListingReader reader(maxFiles);
    if (!nlohmann::json::sax_parse(body, &reader)) {
        if (reader.tooMany()) {
            throw HubClientError::downloadError("the repository listing names at least " +
                                                std::to_string(maxFiles + 1) + " files, more than the " +
                                                std::to_string(maxFiles) + " a listing may name");
        }
        throw HubClientError::parseError("the repository listing is not valid JSON");
    }
    return reader.result();
}

// fnmatch without flags: '*' also crosses '/', and a leading dot needs no explicit match.
bool globMatches(const std::string& glob, const std::string& name) {
    return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

// Backslash-escapes each glob metacharacter so that the name matches only itself under fnmatch's
// default escaping; "a[1].bin" becomes "a\[1\].bin".
std::string globEscaped(std::string_view name) {
    std::string glob;
    glob.reserve(name.size());
    for (const char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') glob.push_back('\\');
        glob.push_back(c);
    }
    return glob;
}

// Explicit options win over the environment: the token falls back to hfTokenFromEnv, the endpoint
// to hfEndpointFromEnv and the download base to a huggingface folder in the user's documents
// folder. The network monitor, the given one or else the shared one, is started here, so each
// constructed client has one running.
HubApi::HubApi(Options options) {
    hfToken_ = options.hfToken ? options.hfToken : hfTokenFromEnv();
    // With CI_DISABLE_NETWORK_MONITOR set to exactly "1" the constructor reports only whether a
    // token was found, never the token.
    if (auto disabled = environment("CI_DISABLE_NETWORK_MONITOR"); disabled && *disabled == "1") {
        std::cout << (hfToken_ ? "✅ got token" : "🔴 NO TOKEN **") << std::endl;
    }
    if (options.downloadBase) {
        downloadBase_ = *options.downloadBase;
    } else {
        // Without any home folder the cache goes below the working folder.
        downloadBase_ = userDocumentsFolder().value_or(fs::path(".")) / "huggingface";
    }
    endpoint_ = options.endpoint ? *options.endpoint : hfEndpointFromEnv();
    useBackgroundSession_ = options.useBackgroundSession;
    useOfflineMode_ = options.useOfflineMode;
    requestTimeout_ = options.requestTimeout;
    transfer_ = options.transfer;
    networkMonitor_ = options.networkMonitor;
    if (networkMonitor_) {
        networkMonitor_->startMonitoring();
    } else {
        NetworkMonitor::shared()->startMonitoring();
    }
}

// The client is built once, on first use, from the environment; every call returns a copy of it.
HubApi HubApi::shared() {
    static const HubApi client;
    return client;
}

NetworkMonitor& HubApi::offlineMonitor() const {
    // The monitor given in the options, or else the shared one.
    return networkMonitor_ ? *networkMonitor_ : *NetworkMonitor::shared();
}

// Parsed on each call, so an unusable endpoint is reported by the first request rather than by the
// constructor.
Url HubApi::endpointUrl() const {
    auto url = Url::parse(endpoint_);
    if (!url) throw HubClientError::downloadError("the hub endpoint \"" + endpoint_ + "\" is not a valid URL");
    return *url;
}

// No token or an empty token gives no headers; a token holding a line break or NUL throws before
// any request is made.
HttpHeaders HubApi::authorizationHeaders() const {
    HttpHeaders headers;
    if (hfToken_ && !hfToken_->empty()) {
        if (!isSafeHeaderValue(*hfToken_)) {
            throw std::invalid_argument("The access token holds a line break or a NUL character and cannot be sent");
        }
        headers.set("Authorization", "Bearer " + *hfToken_);
    }
    return headers;
}

// Model repositories get no type segment in the path; every other type gets its rawValue before
// the id, then resolve and the revision follow.
Url HubApi::resolveBase(const Repo& repo, const std::string& revision) const {
    Url url = endpointUrl();
    if (repo.type != RepoType::models) url = url.appendingPathComponent(rawValue(repo.type));
    return url.appendingPath(repo.id).appendingPathComponent("resolve").appendingPathComponent(revision);
}

// ---- requests ---------------------------------------------------------------

namespace {

// 401 and 403 both mean that authorization is required; 404 names the last path component of the
// requested URL; any other status keeps its number.
[[noreturn]] void throwForStatus(int status, const Url& requested) {
    if (status == 401 || status == 403) throw HubClientError::authorizationRequired();
    if (status == 404) throw HubClientError::fileNotFound(requested.lastPathComponent());
    throw HubClientError::httpStatusCode(status);
}

// Headers only: stops a GET at its first body byte.
class HeadersOnlySink final : public HttpBodySink {
public:
    // Returning false ends the transfer after the headers without an error, so the GET hops of
    // httpHead read no body.
    bool onResponse(const HttpResponse&) override { return false; }
    void onData(const char*, size_t) override {}
};

}  // namespace

// A fetch bounded by kMaxInMemoryAnswer, with redirects followed by the HTTP layer. Any status
// outside 2xx becomes a HubClientError; other exceptions such as timeouts, an oversized body or
// setup failures become a download error that carries the original.
std::pair<std::string, HttpResponse> HubApi::httpGet(const Url& url, std::stop_token stop) const {
    try {
        HttpRequest request;
        request.url = url;
        request.headers = authorizationHeaders();
        request.idleTimeout = requestTimeout_;
        request.followRedirects = true;
        std::string body;
        HttpResponse response = HttpClient::fetch(request, body, stop, kMaxInMemoryAnswer);
        if (response.statusCode < 200 || response.statusCode > 299) throwForStatus(response.statusCode, url);
        return {std::move(body), std::move(response)};
    } catch (const HubClientError&) {
        throw;
    } catch (const std::exception& error) {
        // The caller's own cancellation is not a failed download: it stays
        // what every cancelled operation of the client throws.
        const auto* transport = dynamic_cast<const UrlError*>(&error);
        if (transport && transport->code() == UrlError::Code::cancelled) throw;
        throw HubClientError::downloadError(error.what(), std::current_exception());
    }
}

// Asks for identity encoding so that the reported length is not that of a compressed form.
HttpResponse HubApi::httpHead(const Url& url, std::stop_token stop) const {
    HttpRequest original;
    original.method = "HEAD";
    original.url = url;
    original.headers = authorizationHeaders();
    original.headers.set("Accept-Encoding", "identity");
    original.idleTimeout = requestTimeout_;

    // Relative redirects are followed here, absolute ones come back to the
    // caller as the answer: a file's storage location on another host is the
    // metadata we want, and the token must not travel there.
    HttpRequest request = original;
    HttpResponse response;
    constexpr int kMaxRedirects = 16;
    // At most kMaxRedirects + 1 requests: once redirects reaches 16 the current answer is kept
    // even when it is another redirect.
    for (int redirects = 0;; ++redirects) {
        HeadersOnlySink sink;
        try {
            // Cancellation and time-outs leave as UrlError; only malformed answers and setup
            // failures are converted.
            response = HttpClient::perform(request, sink, stop);
        } catch (const UrlError& error) {
            // A malformed answer is this server's fault, not the network's.
            if (error.code() != UrlError::Code::badServerResponse) throw;
            throw HubClientError::networkError(error);
        } catch (const TransferSetupError& error) {
            throw HubClientError::networkError(error);
        }
        // Records the URL that was asked for when the client reported none, so the metadata always
        // has a location.
        if (response.url.empty()) response.url = request.url.string();
        // Any answer outside 3xx ends the loop.
        if (response.statusCode < 300 || response.statusCode > 399 || redirects == kMaxRedirects) break;
        auto location = response.headers.value("Location");
        if (!location) break;
        auto reference = parseUrlReference(*location);
        // A Location naming a host is not followed; that answer is returned, and its target
        // becomes the file's location.
        if (!reference || reference->hasHost) break;
        // Resolved against the first URL's scheme and host, not the previous hop's, with the
        // Location's path and query.
        Url resolved = original.url.withPathAndQuery(reference->path, reference->query);
        HttpRequest next;
        // Later hops are GETs; HeadersOnlySink stops each of them before its body.
        next.method = "GET";
        next.url = resolved;
        next.headers = original.headers;
        next.headers.set("Location", resolved.string());
        next.idleTimeout = requestTimeout_;
        request = std::move(next);
    }
    // 3xx is accepted here, since a final redirect carries the metadata the caller wants.
    if (response.statusCode < 200 || response.statusCode > 399) throwForStatus(response.statusCode, url);
    return response;
}

// ---- listing, account and configuration files ---------------------------------

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs, std::stop_token stop) const {
    // The listing URL is endpoint/api/<type>/<id>/revision/<revision>.
    Url url = endpointUrl()
                  .appendingPathComponent("api")
                  .appendingPathComponent(rawValue(repo.type))
                  .appendingPath(repo.id)
                  .appendingPathComponent("revision")
                  .appendingPathComponent(revision);
    auto [body, response] = httpGet(url, stop);
    std::vector<std::string> names = parseRepositoryListing(body);
    // No globs means every listed name.
    if (globs.empty()) return names;
    std::vector<std::string> selected;
    std::unordered_set<std::string> seen;
    for (const auto& name : names) {
        bool matches = std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return globMatches(g, name); });
        // Keeps the listing order and drops repeated names; a name that several globs match is
        // still kept once.
        if (matches && seen.insert(name).second) selected.push_back(name);
    }
    return selected;
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::vector<std::string>& globs) const {
    return getFilenames(Repo{repoId, RepoType::models}, "main", globs);
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& glob) const {
    return getFilenames(repo, "main", std::vector<std::string>{glob});
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::string& glob) const {
    return getFilenames(Repo{repoId, RepoType::models}, "main", std::vector<std::string>{glob});
}

Config HubApi::whoami(std::stop_token stop) const {
    // No token at all fails before any request; an empty token still goes ahead, without an
    // Authorization header.
    if (!hfToken_) throw HubClientError::authorizationRequired();
    Url url = endpointUrl().appendingPathComponent("api").appendingPathComponent("whoami-v2");
    auto [body, response] = httpGet(url, stop);
    Config account = JsonReader::read(body);
    // The answer must be a JSON object.
    if (!account.dictionary()) throw HubClientError::parse();
    return account;
}

Config HubApi::configuration(const fs::path& fileURL) const {
    // Files inside the download base are read without following links, paths outside it follow
    // them; the size is bounded by kMaxFileBytes.
    std::string bytes = JsonReader::readFileBytes(fileURL, JsonReader::kMaxFileBytes, linksAt(fileURL));
    Config config;
    try {
        config = JsonReader::read(bytes);
    } catch (const JsonTooLargeError&) {
        throw;  // like a file past the size bound: the reason is the size, not the syntax
    } catch (const JsonReadError&) {
        // Any other read error is reported as a serialization failure that names the file.
        throw HubClientError::jsonSerialization(
            fileURL, "JSON Serialization failed for " + fileUrlDescription(fileURL) +
                         ". Please verify that you have set the HF_TOKEN environment variable.");
    }
    if (!config.dictionary()) throw HubClientError::parse();
    return config;
}

Config HubApi::configuration(std::string_view fileName, const Repo& repo) const {
    return configuration(localRepoLocation(repo) / fs::path(fileName));
}

fs::path HubApi::localRepoLocation(const Repo& repo) const {
    // Cache layout is downloadBase/<type>/<id>, with each slash in the id becoming a folder.
    return downloadBase_ / std::string(rawValue(repo.type)) / fs::path(repo.id);
}

// Compares normalized absolute paths component by component; the path is inside when the base is a
// prefix of it. A trailing slash leaves an empty last component, which normal() drops by taking
// the parent, so "base/" and "base" compare equal. The comparison is lexical only, without
// resolving links.
bool HubApi::inDownloadBase(const fs::path& path) const {
    auto normal = [](const fs::path& p) {
        std::error_code error;
        fs::path absolute = fs::absolute(p, error);
        absolute = (error ? p : absolute).lexically_normal();
        return absolute.has_filename() || !absolute.has_relative_path() ? absolute : absolute.parent_path();
    };
    const fs::path base = normal(downloadBase_);
    const fs::path inside = normal(path);
    return std::mismatch(base.begin(), base.end(), inside.begin(), inside.end()).first == base.end();
}

platform::Links HubApi::linksAt(const fs::path& path) const {
    // Inside the download base, links are not followed.
    return inDownloadBase(path) ? platform::Links::notFollowed : platform::Links::followed;
}

// Walks the folder depth first, skipping hidden entries and never descending into hidden folders
// such as .cache. An unreadable starting folder gives an empty list; an error during the walk ends
// it with the files found so far.
std::vector<fs::path> HubApi::getFileUrls(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return files;
    for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(error)) {
        if (error) break;
        const auto& entry = *it;
        bool hidden = entry.path().filename().string().starts_with(".");
        if (hidden) {
            if (entry.is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (entry.is_regular_file()) files.push_back(entry.path());  // throws when the type can't be read
    }
    return files;
}

// ---- remote file metadata -------------------------------------------------------

namespace {

// Drops a weak marker and the quotes around the value: W/"abc" becomes abc. Every leading and
// trailing quote goes, not just one pair.
std::optional<std::string> normalizeEtag(std::optional<std::string> etag) {
    if (!etag) return etag;
    std::string_view text = *etag;
    if (text.starts_with("W/")) text.remove_prefix(2);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// Strips all leading and trailing slashes so that endpoints compare without them.
std::string trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Xet data needs both the x-xet-hash header and a refresh route, taken from the Link entry with
// relation xet-auth or else from X-Xet-Refresh-Route; without either the file has no xet data. The
// header names must match exactly as sent.
std::optional<HubApi::XetFileData> parseXetFileData(const HttpResponse& response, const std::string& endpoint) {
    auto fileHash = response.headers.exactValue("x-xet-hash");
    if (!fileHash) return std::nullopt;
    std::optional<std::string> route;
    if (auto link = response.headers.exactValue("Link")) route = linkUrl(*link, "xet-auth");
    if (!route) route = response.headers.exactValue("X-Xet-Refresh-Route");
    if (!route) return std::nullopt;
    std::string defaultEndpoint(HubApi::kDefaultEndpoint);
    // A route on the default endpoint is rewritten to the configured one: every occurrence of the
    // default endpoint text, without its edge slashes, is replaced, so the route keeps its path on
    // the client's endpoint.
    if (route->starts_with(defaultEndpoint)) {
        std::string from = trimSlashes(defaultEndpoint);
        std::string to = trimSlashes(endpoint.empty() ? defaultEndpoint : endpoint);
        std::string replaced;
        size_t pos = 0;
        // Copies the text between hits and appends the replacement for each hit; the rest after
        // the last hit is added below.
        for (size_t hit; (hit = route->find(from, pos)) != std::string::npos; pos = hit + from.size()) {
            replaced.append(*route, pos, hit - pos).append(to);
        }
        replaced.append(*route, pos);
        route = replaced;
    }
    return HubApi::XetFileData{*fileHash, *route};
}

}  // namespace

HubApi::FileMetadata HubApi::getFileMetadata(const Url& url, std::stop_token stop) const {
    // A HEAD with only relative redirects followed, whose headers are then turned into metadata.
    return fileMetadataFromResponse(httpHead(url, stop), url, endpoint_);
}

// A 302 answer's Location is the file's storage location; otherwise the URL that answered is used,
// and failing both the requested URL. The linked etag and linked size headers take precedence over
// Etag and Content-Length, and a size that does not parse leaves the size empty.
HubApi::FileMetadata fileMetadataFromResponse(const HttpResponse& response, const Url& url,
                                              const std::string& endpoint) {
    HubApi::FileMetadata metadata;
    std::optional<std::string> location;
    if (response.statusCode == 302) {
        location = response.headers.value("Location");
    } else if (!response.url.empty()) {
        location = response.url;
    }
    metadata.location = location.value_or(url.string());
    metadata.commitHash = response.headers.value("X-Repo-Commit");
    auto linkedEtag = response.headers.value("X-Linked-Etag");
    metadata.etag = normalizeEtag(linkedEtag ? linkedEtag : response.headers.value("Etag"));
    auto sizeText = response.headers.value("X-Linked-Size");
    if (!sizeText) sizeText = response.headers.value("Content-Length");
    if (sizeText) metadata.size = parseDecimalInt64(*sizeText);
    metadata.xetFileData = parseXetFileData(response, endpoint);
    return metadata;
}

std::vector<HubApi::FileMetadata> HubApi::getFileMetadata(const Repo& repo, const std::string& revision,
                                                          const std::vector<std::string>& globs,
                                                          std::stop_token stop) const {
    // One listing request, then one HEAD per selected name in listing order; the first failure
    // ends the whole call.
    auto names = getFilenames(repo, revision, globs, stop);
    Url base = resolveBase(repo, revision);
    std::vector<FileMetadata> result;
    for (const auto& name : names) result.push_back(getFileMetadata(base.appendingPath(name), stop));
    return result;
}

std::vector<HubApi::FileMetadata> HubApi::getFileMetadata(const std::string& repoId, const std::string& revision,
                                                          const std::vector<std::string>& globs) const {
    return getFileMetadata(Repo{repoId, RepoType::models}, revision, globs);
}

std::vector<HubApi::FileMetadata> HubApi::getFileMetadata(const Repo& repo, const std::string& revision,
                                                          const std::string& glob) const {
    return getFileMetadata(repo, revision, std::vector<std::string>{glob});
}

std::vector<HubApi::FileMetadata> HubApi::getFileMetadata(const std::string& repoId, const std::string& revision,
                                                          const std::string& glob) const {
    return getFileMetadata(Repo{repoId, RepoType::models}, revision, std::vector<std::string>{glob});
}

// ---- cache records -----------------------------------------------------------------

std::optional<LocalDownloadFileMetadata> HubApi::readDownloadMetadata(const fs::path& metadataPath) const {
    // The cache-record members forward to the free functions of the same names.
    return hub::readDownloadMetadata(metadataPath);
}

void HubApi::writeDownloadMetadata(std::string_view commitHash, std::string_view etag,
                                   const fs::path& metadataPath) const {
    hub::writeDownloadMetadata(commitHash, etag, metadataPath);
}

bool HubApi::isValidHash(std::string_view hash, std::string_view pattern) const {
    return hub::isValidHash(hash, pattern);
}

std::string HubApi::computeFileHash(const fs::path& file, std::stop_token stop) const {
    return hub::computeFileHash(file, stop);
}

}  // namespace hub
