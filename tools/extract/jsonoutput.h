#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace extract {

// Compact JSON with every object's keys in sorted order, non-ASCII as plain UTF-8 and "/"
// written as "\/". Throws when a string is not valid UTF-8.
std::string encodeAnswer(const nlohmann::json &answer);

// The error object {"error": sentence}.
std::string encodeError(const std::string &sentence);

// Standard Base64 with "=" padding and no line breaks.
std::string base64(const std::vector<std::uint8_t> &bytes);

} // namespace extract
