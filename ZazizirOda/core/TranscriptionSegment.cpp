/*
 * Shifts transcription segments along the timeline and converts segments and word timings to and
 * from ordered JSON. Every encoder and decoder takes a path and extends it with each key or array
 * index before passing it down, so an error can name the exact field that failed. Token
 * log-probability maps are stored as JSON objects keyed by decimal token ids, and the two helpers
 * in the json namespace convert them. The optional "words" list is written only when present and
 * read only when found.
 */
#include "ZazizirOda/core/TranscriptionSegment.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/base/SampleRate.h"

namespace zaziziroda {

TranscriptionSegment TranscriptionSegment::movedBy(float seconds) const {
    TranscriptionSegment moved = *this;
    // The product is computed in float and then cast, which truncates toward zero. With the 16 kHz
    // rate, 1.5 s adds 24000 samples and -0.5 s subtracts 8000; any fraction of a sample is
    // dropped.
    moved.seek += static_cast<std::int64_t>(seconds * float(platform::kSpeechSampleRate));
    moved.start += seconds;
    moved.end += seconds;
    // Segments without word timestamps have no words to shift. The loop changes only the copy's
    // words, so the original segment is left untouched.
    if (moved.words) {
        for (WordTiming& word : *moved.words) {
            word.start += seconds;
            word.end += seconds;
        }
    }
    return moved;
}


OrderedJSON WordTiming::toJSON(std::string_view path) const {
    OrderedJSON object = OrderedJSON::object();
    object["word"] = word;
    object["tokens"] = tokens;
    object["start"] = json::encodeFloat(start, json::joinPath(path, "start"));
    object["end"] = json::encodeFloat(end, json::joinPath(path, "end"));
    object["probability"] = json::encodeFloat(probability, json::joinPath(path, "probability"));
    return object;
}

WordTiming WordTiming::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    WordTiming timing;
    timing.word = json::readString(o.required("word"), o.keyPath("word"));
    timing.tokens = json::readInt64Array(o.required("tokens"), o.keyPath("tokens"));
    timing.start = json::readFloat(o.required("start"), o.keyPath("start"));
    timing.end = json::readFloat(o.required("end"), o.keyPath("end"));
    timing.probability = json::readFloat(o.required("probability"), o.keyPath("probability"));
    return timing;
}

namespace json {

OrderedJSON encodeTokenLogProbs(const std::map<std::int64_t, float>& map, std::string_view path) {
    OrderedJSON object = OrderedJSON::object();
    // std::map iterates in ascending id order, so ids -1, 5 and 12 become the keys "-1", "5" and
    // "12" in that order.
    for (const auto& [token, logProb] : map) {
        std::string key = std::to_string(token);
        object[key] = encodeFloat(logProb, joinPath(path, key));
    }
    return object;
}

std::map<std::int64_t, float> readTokenLogProbs(const OrderedJSON& value, std::string_view path) {
    ObjectReader object(value, std::string(path));
    std::map<std::int64_t, float> map;
    for (const auto& [key, logProb] : value.items()) {
        std::int64_t token = 0;
        // from_chars accepts decimal digits with an optional leading minus, so "+5" and " 5" fail.
        // A value outside the int64 range also sets an error code.
        auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), token);
        // The end check rejects trailing text such as "12a", which from_chars would otherwise read
        // as 12. The empty check covers the key "".
        if (key.empty() || error != std::errc() || end != key.data() + key.size()) {
            throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, object.keyPath(key),
                                    "the key \"" + key + "\" is not a token id");
        }
        // The keys "7" and "007" both parse to 7, so the later one in iteration order overwrites
        // the earlier.
        map[token] = readFloat(logProb, object.keyPath(key));
    }
    return map;
}

}  // namespace json

OrderedJSON TranscriptionSegment::toJSON(std::string_view path) const {
    auto at = [&](std::string_view key) { return json::joinPath(path, key); };
    OrderedJSON object = OrderedJSON::object();
    object["id"] = id;
    object["seek"] = seek;
    object["start"] = json::encodeFloat(start, at("start"));
    object["end"] = json::encodeFloat(end, at("end"));
    object["text"] = text;
    object["tokens"] = tokens;
    OrderedJSON logProbs = OrderedJSON::array();
    // Each map becomes one object, and the index is appended to the path so an encoding error
    // names which token's map failed.
    for (std::size_t i = 0; i < tokenLogProbs.size(); ++i) {
        logProbs.push_back(json::encodeTokenLogProbs(tokenLogProbs[i], json::indexPath(at("tokenLogProbs"), i)));
    }
    object["tokenLogProbs"] = std::move(logProbs);
    object["temperature"] = json::encodeFloat(temperature, at("temperature"));
    object["avgLogprob"] = json::encodeFloat(avgLogprob, at("avgLogprob"));
    object["compressionRatio"] = json::encodeFloat(compressionRatio, at("compressionRatio"));
    object["noSpeechProb"] = json::encodeFloat(noSpeechProb, at("noSpeechProb"));
    // An absent list writes no key, and fromJSON reads that back as absent. An empty list writes
    // [] and reads back as an empty list, so both round-trip equal under operator==.
    if (words) {
        OrderedJSON list = OrderedJSON::array();
        for (std::size_t i = 0; i < words->size(); ++i) {
            list.push_back((*words)[i].toJSON(json::indexPath(at("words"), i)));
        }
        object["words"] = std::move(list);
    }
    return object;
}

TranscriptionSegment TranscriptionSegment::fromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader o(value, std::string(path));
    // This lambda reads every required float key; a missing key fails inside o.required.
    auto number = [&](std::string_view key) { return json::readFloat(o.required(key), o.keyPath(key)); };
    TranscriptionSegment segment;
    segment.id = json::readInt64(o.required("id"), o.keyPath("id"));
    segment.seek = json::readInt64(o.required("seek"), o.keyPath("seek"));
    segment.start = number("start");
    segment.end = number("end");
    segment.text = json::readString(o.required("text"), o.keyPath("text"));
    segment.tokens = json::readInt64Array(o.required("tokens"), o.keyPath("tokens"));
    segment.tokenLogProbs = json::readArray(o.required("tokenLogProbs"), o.keyPath("tokenLogProbs"),
                                            json::readTokenLogProbs);
    segment.temperature = number("temperature");
    segment.avgLogprob = number("avgLogprob");
    segment.compressionRatio = number("compressionRatio");
    segment.noSpeechProb = number("noSpeechProb");
    // A null pointer here leaves words absent, which matches a segment that was encoded without
    // them.
    if (const OrderedJSON* words = o.optional("words")) {
        segment.words = json::readArray(*words, o.keyPath("words"), [](const OrderedJSON& w, std::string_view p) {
            return WordTiming::fromJSON(w, p);
        });
    }
    return segment;
}

}  // namespace zaziziroda
