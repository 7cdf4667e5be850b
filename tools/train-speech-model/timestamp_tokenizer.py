#!/usr/bin/python3
"""Writes the English Whisper tokenizer with its timestamp tokens listed.

  timestamp_tokenizer.py SOURCE_TOKENIZER_JSON VOCABULARY_SIZE TARGET_TOKENIZER_JSON

The English tokenizer's files as published stop at <|notimestamps|>; the model
predicts <|0.00|> ... <|30.00|> after it, and the engine finds them by their
text. Only the standard library is used, so a build can run it.
"""

import json
import os
import sys


def write_tokenizer_with_timestamps(source, target, vocabulary):
    with open(source, encoding="utf-8") as stream:
        tokenizer = json.load(stream)
    added = tokenizer["added_tokens"]
    if not any(token["content"] == "<|0.00|>" for token in added):
        first = next(token["id"] for token in added if token["content"] == "<|notimestamps|>") + 1
        for step in range(vocabulary - first):
            added.append({"id": first + step, "content": f"<|{step * 0.02:.2f}|>", "single_word": False,
                          "lstrip": False, "rstrip": False, "normalized": False, "special": True})
    # Written beside and then moved, so a reader never sees half a file.
    with open(target + ".tmp", "w", encoding="utf-8") as stream:
        json.dump(tokenizer, stream, ensure_ascii=False)
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    write_tokenizer_with_timestamps(sys.argv[1], sys.argv[3], int(sys.argv[2]))
