/*
 * Serialises nlohmann values by appending to the caller's string, so nested values share one
 * buffer. appendJson walks objects and arrays recursively, sends strings and keys through a UTF-8
 * check and on to appendJsonString, and leaves numbers, booleans and null to the library.
 * appendJsonString does the escaping but does not check the encoding itself. When a string fails
 * the check, the exception leaves whatever was already appended in the buffer.
 */
#include "jsontext.h"

#include <stdexcept>

namespace helperio {

namespace {

// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Special lead bytes narrow this range: E0 80 80 would be an overlong form, so after E0 it
        // starts at A0; ED A0 80 would be a surrogate, so after ED it ends at 9F.
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Must come before the later bytes are read: a text ending in E2 82 has 2 bytes left for a
        // length of 3 and is rejected.
        if (text.size() - i < length)
            return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

void appendCheckedString(std::string &out, const std::string &text)
{
    if (!validUtf8(text))
        throw std::invalid_argument("a string is not valid UTF-8");
    appendJsonString(out, text);
}

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // start of the run of characters that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast matters where char is signed: bytes of non-ASCII characters would be negative,
        // compare below 0x20 and be escaped one by one instead of copied.
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += digits[static_cast<unsigned char>(c) >> 4];
            out += digits[c & 0x0F];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void appendJson(std::string &out, const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        // nlohmann keeps object keys in a std::map, so they come out sorted by their bytes.
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendCheckedString(out, it.key());
            out += ':';
            appendJson(out, it.value());
        }
        out += '}';
        return;
    }
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const nlohmann::json &element : value) {
            if (!first)
                out += ',';
            first = false;
            appendJson(out, element);
        }
        out += ']';
        return;
    }
    case nlohmann::json::value_t::string:
        appendCheckedString(out, value.get_ref<const std::string &>());
        return;
    default:
        // Numbers, booleans and null as nlohmann writes them.
        out += value.dump();
        return;
    }
}

} // namespace helperio
