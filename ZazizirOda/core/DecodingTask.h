#pragma once

// The task of a transcription: write down what is said in the spoken language,
// or translate it.

#include <array>
#include <string>
#include <string_view>

#include "ZazizirOda/core/JSONCoding.h"

namespace zaziziroda {

enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> allDecodingTasks{DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" or "translate".
std::string_view description(DecodingTask task) noexcept;

// JSON form: an object whose only key names the case and holds an empty
// object, such as {"translate":{}}.
OrderedJSON toJSON(DecodingTask task);
// Reads that form. Keys that name no case are ignored; anything but exactly one
// case key is a type mismatch "Invalid number of keys found, expected one.".
DecodingTask decodingTaskFromJSON(const OrderedJSON& value, std::string_view path = {});

}  // namespace zaziziroda
