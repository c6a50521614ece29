#include "jsonoutput.h"

namespace extract {

std::string encodeAnswer(const nlohmann::json &answer)
{
    // nlohmann keeps object keys in a std::map, so they come out sorted by their bytes.
    const std::string compact = answer.dump();
    // "/" can only occur inside strings in compact JSON, so a global replacement is exact.
    std::string escaped;
    escaped.reserve(compact.size() + compact.size() / 16);
    for (const char c : compact) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

std::string encodeError(const std::string &sentence)
{
    return encodeAnswer(nlohmann::json{{"error", sentence}});
}

std::string base64(const std::vector<std::uint8_t> &bytes)
{
    static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace extract
