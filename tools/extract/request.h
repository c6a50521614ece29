#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace extract {

// The one request of a run. Keys not named here are ignored; an optional key holding null
// counts as absent; a value of the wrong JSON type fails decoding even when it is never used.
struct Request
{
    std::string operation;
    std::string path;
    std::optional<bool> forceOCR;
    std::optional<std::int64_t> page;
    std::optional<std::string> processor;
    std::optional<std::vector<double>> region;

    // Returns nothing when the text is not such an object.
    static std::optional<Request> decode(std::string_view json);
};

} // namespace extract
