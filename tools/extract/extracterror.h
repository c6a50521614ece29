#pragma once

#include <stdexcept>
#include <string>

namespace extract {

// A failure that brings its own user-facing sentence into the answer. Every other exception
// is answered with genericFailure.
class ExtractError : public std::runtime_error
{
public:
    explicit ExtractError(const std::string &sentence) : std::runtime_error(sentence) { }
};

inline constexpr const char *genericFailure = "Local PDF processing failed.";

} // namespace extract
