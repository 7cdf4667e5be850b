/*
 * Converts a DecodingTask to its name, and to and from the JSON form that wraps that name as the
 * only key of an object. Reading checks every case key, so a document that names both cases or
 * neither is rejected; it is not settled by the order of the checks.
 */
#include "ZazizirOda/core/DecodingTask.h"

#include <optional>
#include <nlohmann/json.hpp>

namespace zaziziroda {

std::string_view description(DecodingTask task) noexcept {
    return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

OrderedJSON toJSON(DecodingTask task) {
    OrderedJSON value = OrderedJSON::object();
    value[std::string(description(task))] = OrderedJSON::object();
    return value;
}

DecodingTask decodingTaskFromJSON(const OrderedJSON& value, std::string_view path) {
    json::ObjectReader object(value, std::string(path));
    std::optional<DecodingTask> found;
    int caseKeys = 0;
    for (DecodingTask task : allDecodingTasks) {
        if (object.contains(description(task))) {
            found = task;
            ++caseKeys;
        }
    }
    // found holds a value whenever caseKeys is at least one, so the dereference below runs only on
    // a set optional.
    if (caseKeys != 1) {
        throw JSONDecodingError(JSONDecodingError::Kind::typeMismatch, std::string(path),
                                "Invalid number of keys found, expected one.");
    }
    std::string_view key = description(*found);
    // The payload must be an object; its contents carry nothing.
    json::ObjectReader payload(value.at(std::string(key)), object.keyPath(key));
    return *found;
}

}  // namespace zaziziroda
