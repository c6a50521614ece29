#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace extract {

inline constexpr std::size_t maxRequestBytes = 16384;

// One run: the request's bytes (at most maxRequestBytes + 1 of them are kept; inputTooLarge
// tells that there were more than maxRequestBytes) → the answer's bytes, always one JSON object.
std::string runRequest(std::string_view input, bool inputTooLarge);

} // namespace extract
