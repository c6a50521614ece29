#pragma once

// No Qt and nothing but the standard library: the application's processor pickers ask the
// helper's question through the same library.

#include <optional>
#include <string>

namespace extract {

// Whether document-layout extraction can run: the layout engine is built in (the build
// defines HOLLET_LAYOUT_ENGINE to 1) and the German and English models are present in the data
// folder.
bool documentLayoutAvailable(const std::string &dataDirectory);

// Why document-layout extraction cannot run, as the sentence the helper answers; none when it can.
// engineBuiltIn is whether this build has the layout engine.
std::optional<std::string> documentLayoutUnavailable(bool engineBuiltIn,
                                                     const std::string &dataDirectory);
// The same for this build.
std::optional<std::string> documentLayoutUnavailable(const std::string &dataDirectory);

// Whether it can run with the models where this build's helper looks for them.
bool documentLayoutAvailableHere();

} // namespace extract
