#include "jsonwriter.h"

#include <charconv>

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0; // start of the run of characters that need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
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

namespace {

// Identities and fingerprints are made of digits, ":" and "-" only: nothing to escape.
void appendNumbersText(std::string &out, const std::string &text)
{
    out += '"';
    out += text;
    out += '"';
}

} // namespace

std::string encodeEntries(const std::vector<SourceEntry> &entries)
{
    std::string out;
    out.reserve(2 + entries.size() * 200);
    out += '[';
    bool first = true;
    for (const SourceEntry &entry : entries) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"relative\":";
        appendJsonString(out, entry.relative);
        out += ",\"identity\":";
        appendNumbersText(out, entry.identity);
        out += entry.folder ? ",\"folder\":true" : ",\"folder\":false";
        out += ",\"fingerprint\":";
        appendNumbersText(out, entry.fingerprint);
        out +=
            entry.volatileIdentity ? ",\"volatileIdentity\":true}" : ",\"volatileIdentity\":false}";
    }
    out += ']';
    return out;
}

std::string encodeFileInfo(const SourceDirectory::FileInfo &info)
{
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, info.size).ptr;
    std::string out = "{\"size\":";
    out.append(number, end);
    out += ",\"fingerprint\":";
    appendJsonString(out, info.fingerprint);
    out += '}';
    return out;
}
