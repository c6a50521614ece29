/*
 * Decodes the JSON request into a Request and gives an empty result for malformed input. The three
 * required fields must be strings, optional ones may be missing or null but not of another type,
 * and pid must be a whole number that fits 32 bits. Unknown keys are ignored, and whether an
 * operation has the fields it needs is left to the caller.
 */
#include "request.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using nlohmann::json;

std::optional<int64_t> wholeNumber(const json &value)
{
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get<int64_t>();
    case json::value_t::number_unsigned: {
        const auto number = value.get<uint64_t>();
        // The parser stores non-negative integers as unsigned, so values above 9223372036854775807
        // arrive here and would turn negative in the cast.
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    case json::value_t::number_float: {
        // A number written with a fraction or exponent arrives as a double: 42.0 gives 42, while
        // 42.5 differs from its truncated value and is rejected.
        const double number = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || number != std::trunc(number) || number < -0x1p63 ||
            number >= 0x1p63)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

namespace {

bool requiredText(const json &object, const char *key, std::string &out)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

bool optionalText(const json &object, const char *key, std::optional<std::string> &out)
{
    const auto it = object.find(key);
    // Missing and null both succeed and leave out untouched, so false means a value of the wrong
    // type.
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

std::optional<Request> Request::decode(std::string_view bytes)
{
    // The last argument turns parse exceptions off; malformed input comes back as a discarded
    // value.
    const json object = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;

    Request request;
    if (!requiredText(object, "operation", request.operation) ||
        !requiredText(object, "root", request.root) ||
        !requiredText(object, "rootIdentity", request.rootIdentity) ||
        !optionalText(object, "relative", request.relative) ||
        !optionalText(object, "identity", request.identity) ||
        !optionalText(object, "nonce", request.nonce))
        return std::nullopt;

    const auto pid = object.find("pid");
    if (pid != object.end() && !pid->is_null()) {
        const auto number = wholeNumber(*pid);
        // The range is checked before narrowing, since 4294967297 would otherwise become pid 1.
        if (!number || *number < std::numeric_limits<int32_t>::min() ||
            *number > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        request.pid = static_cast<int32_t>(*number);
    }
    return request;
}
