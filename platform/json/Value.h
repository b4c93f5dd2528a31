#pragma once

#include <nlohmann/json_fwd.hpp>

namespace wyvra::json {

// A JSON value as our coders build and read it. Keys keep the order in which they were written,
// so a record encodes its fields in the order it declares them.
using Value = nlohmann::ordered_json;

} // namespace wyvra::json
