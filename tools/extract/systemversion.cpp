/*
 * Finds a readable name for the running system. systemVersionText reads the os-release files in
 * turn and gives each text to versionFromOsRelease, which collects the assignments and picks a
 * name from them.
 */
#include "systemversion.h"

#include <fstream>
#include <map>
#include <sstream>

namespace extract {

namespace {

// One value of an os-release assignment: shell-like, optionally quoted, with backslash
// escapes inside double quotes.
std::string unquote(const std::string &raw)
{
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return raw.substr(1, raw.size() - 2);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash directly before the closing quote has nothing left to escape and is kept
            // as it is.
            if (raw[i] == '\\' && i + 2 < raw.size())
                ++i;
            out += raw[i];
        }
        return out;
    }
    return raw;
}

} // namespace

std::string versionFromOsRelease(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string raw = line.substr(equals + 1);
        // Trailing blanks must go first, or unquote would not see the closing quote as the last
        // character.
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
            raw.pop_back();
        // A key assigned twice keeps its last value.
        values[line.substr(0, equals)] = unquote(raw);
    }
    // operator[] yields an empty string for a missing key, so missing and empty are treated alike.
    if (const auto pretty = values["PRETTY_NAME"]; !pretty.empty())
        return pretty;
    std::string name = values["NAME"];
    const std::string version = values["VERSION"];
    if (!name.empty() && !version.empty())
        name += ' ';
    return name + version;
}

std::string systemVersionText()
{
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        // A file that opens but names nothing falls through to the next path.
        if (auto version = versionFromOsRelease(text.str()); !version.empty())
            return version;
    }
    return "Linux";
}

} // namespace extract
