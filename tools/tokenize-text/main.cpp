// tokenize-text: encodes each line of standard input with the tokenizer in a
// model folder and prints the ids, space-separated, one line per input line.
// The speech trainer uses it so that its targets are the engine's own ids.
//
//   tokenize-text TOKENIZER_FOLDER < lines > ids

#include <exception>
#include <iostream>
#include <string>

#include "Hub/HubApi.h"
#include "Tokenizers/AutoTokenizer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tokenize-text TOKENIZER_FOLDER < lines\n";
        return 2;
    }
    try {
        const auto tokenizer = tokenizers::AutoTokenizer::fromModelFolder(argv[1], hub::HubApi(), true);
        std::string line;
        while (std::getline(std::cin, line)) {
            const auto ids = tokenizer->encode(line, false);
            for (size_t i = 0; i < ids.size(); ++i) std::cout << (i ? " " : "") << ids[i];
            std::cout << '\n';
        }
    } catch (const std::exception& error) {
        std::cerr << "tokenize-text: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
