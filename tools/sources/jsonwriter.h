#pragma once

#include "jsontext.h"
#include "sourcedirectory.h"

#include <string>
#include <string_view>
#include <vector>

// Compact JSON as the caller's reader expects it: no spaces or line breaks, non-ASCII text as
// UTF-8, control characters escaped, and every "/" written "\/". Strings must be valid UTF-8.
using helperio::appendJsonString;
std::string encodeEntries(const std::vector<SourceEntry> &entries);
// The one line `enumerate` writes on standard error when it left names out:
// {"unreadable":[{"folder":…,"count":…},…]} and a line feed.
std::string encodeUnreadable(const std::vector<UnreadableNames> &unreadable);
std::string encodeFileInfo(const SourceDirectory::FileInfo &info);
