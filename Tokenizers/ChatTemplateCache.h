#pragma once

// The compiled chat templates of one tokenizer, keyed by their full source
// text. Lookups and stores take the lock; compiling happens outside it, so a
// slow compile never blocks other conversations, and when two threads compile
// the same source at once the first to store wins. Failed compiles are not
// stored. The cache only grows.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace jinja {
class Template;
}

namespace tokenizers {

class ChatTemplateCache {
public:
    // The compiled template of the source (lstrip and trim blocks off);
    // throws the template language's compile error.
    std::shared_ptr<const jinja::Template> compiled(const std::string& source);

    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const jinja::Template>> templates_;
};

}  // namespace tokenizers
