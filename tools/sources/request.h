#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one request a run answers, decoded strictly from the JSON object on standard input.
struct Request
{
    static constexpr size_t maxBytes = 16384;

    std::string operation;
    std::string root;
    std::string rootIdentity;
    std::optional<std::string> relative;
    std::optional<std::string> identity;
    std::optional<int32_t> pid;
    std::optional<std::string> nonce;

    // Empty when the bytes are not such an object.
    static std::optional<Request> decode(std::string_view bytes);
};

// The value of a JSON number that is a whole number (42 and 42.0 alike) within the signed 64-bit
// range; empty for fractions, other types and numbers out of range.
std::optional<int64_t> wholeNumber(const nlohmann::json &value);
