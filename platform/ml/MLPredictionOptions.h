#pragma once

namespace platform {

// Options of one prediction. The defaults are all that callers use so far;
// the type exists so that predictions keep one signature as options arrive.
struct MLPredictionOptions {};

}  // namespace platform
