/*
 * Turns results into the text the helper answers with: JSON values go through
 * helperio::appendJson, and raw bytes become Base64 so that they fit inside a JSON string. Errors
 * take the same route as answers, so both share one formatting.
 */
#include "jsonoutput.h"

#include "jsontext.h"

namespace extract {

std::string encodeAnswer(const nlohmann::json &answer)
{
    std::string encoded;
    helperio::appendJson(encoded, answer);
    return encoded;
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
    // Every started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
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
    // A single byte 0x4D fills two sextets, 19 and 16, and becomes "TQ==".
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
