#pragma once

#include <string>

namespace extract {

// The running system's human-readable name and version ("Debian GNU/Linux 12 (bookworm)"),
// from os-release; "Linux" when neither file tells.
std::string systemVersionText();

// The same, from the text of an os-release file; empty when it names nothing.
std::string versionFromOsRelease(const std::string &text);

} // namespace extract
