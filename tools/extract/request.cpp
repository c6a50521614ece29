/*
 * Decodes the request text into a Request, or into nothing when it does not fit. decode parses the
 * JSON, looks keys up with member and passes each value to a strict converter. A converter that
 * meets the wrong type or range throws Invalid, which decode catches, so no partly filled request
 * gets out.
 */
#include "request.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace extract {

namespace {

using nlohmann::json;

struct Invalid
{
};

std::string toString(const json &value)
{
    if (!value.is_string())
        throw Invalid{};
    return value.get<std::string>();
}

bool toBool(const json &value)
{
    if (!value.is_boolean())
        throw Invalid{};
    return value.get<bool>();
}

// A JSON number that is exactly a 64-bit integer; "2.0" counts, "2.5" does not.
std::int64_t toInteger(const json &value)
{
    // is_number_integer() is also true for unsigned values, so those are excluded here and get
    // their own range check.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Anything above 9223372036854775807 would turn negative in the cast.
        if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw Invalid{};
        return std::int64_t(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range, hence the strict upper bound.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0
            || d >= 9223372036854775808.0)
            throw Invalid{};
        return std::int64_t(d);
    }
    throw Invalid{};
}

double toDouble(const json &value)
{
    if (!value.is_number())
        throw Invalid{};
    const double d = value.get<double>();
    if (!std::isfinite(d)) // a literal too large for a double
        throw Invalid{};
    return d;
}

// The pointer refers into object, which must outlive its use.
const json *member(const json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

std::optional<Request> Request::decode(std::string_view text)
{
    // With exceptions switched off, a syntax error comes back as a discarded value.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    try {
        Request request;
        const json *operation = member(object, "operation");
        const json *path = member(object, "path");
        if (!operation || !path)
            return std::nullopt;
        request.operation = toString(*operation);
        request.path = toString(*path);
        if (const json *v = member(object, "forceOCR"))
            request.forceOCR = toBool(*v);
        if (const json *v = member(object, "page"))
            request.page = toInteger(*v);
        if (const json *v = member(object, "processor"))
            request.processor = toString(*v);
        if (const json *v = member(object, "region")) {
            if (!v->is_array())
                return std::nullopt;
            std::vector<double> region;
            // The number of elements is not checked here: an empty array decodes as a region that
            // is present, and previewPage insists on four.
            for (const json &element : *v)
                region.push_back(toDouble(element));
            request.region = std::move(region);
        }
        return request;
    } catch (const Invalid &) {
        return std::nullopt;
    }
}

} // namespace extract
