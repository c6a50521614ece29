#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace helperio {

// Compact JSON as the helpers' callers read it: no spaces or line breaks, object keys in sorted
// order, non-ASCII text as UTF-8, control characters escaped, and every "/" written "\/".

// A string; text must be valid UTF-8.
void appendJsonString(std::string &out, std::string_view text);
// Any value. Throws std::invalid_argument when a string is not valid UTF-8.
void appendJson(std::string &out, const nlohmann::json &value);

} // namespace helperio
