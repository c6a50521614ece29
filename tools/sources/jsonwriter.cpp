/*
 * Turns listings, left-out names and file details into compact JSON by appending to one string,
 * with the keys in the order written here instead of sorted. Paths and folder names go through
 * appendJsonString for escaping, while a listing's identities and fingerprints are copied between
 * quotes unchanged. Nothing here checks UTF-8, so the strings must be valid beforehand.
 */
#include "jsonwriter.h"

#include <charconv>
#include <string>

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
    // An estimate to save regrowing: 2 bytes for the brackets and 200 for an entry. Longer entries
    // still fit, because the string grows.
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

std::string encodeUnreadable(const std::vector<UnreadableNames> &unreadable)
{
    std::string out = "{\"unreadable\":[";
    bool first = true;
    for (const UnreadableNames &names : unreadable) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"folder\":";
        appendJsonString(out, names.folder);
        out += ",\"count\":";
        out += std::to_string(names.count);
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::string encodeFileInfo(const SourceDirectory::FileInfo &info)
{
    // The longest signed 64-bit value, -9223372036854775808, takes 20 characters, so to_chars
    // cannot run out of room and its error code is not examined.
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, info.size).ptr;
    std::string out = "{\"size\":";
    out.append(number, end);
    out += ",\"fingerprint\":";
    appendJsonString(out, info.fingerprint);
    out += '}';
    return out;
}
