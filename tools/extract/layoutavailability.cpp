/*
 * Reports layout recognition as available only when the build enables the engine and both language
 * models are present as non-empty regular files.
 */
#include "layoutavailability.h"

#include <sys/stat.h>

#ifndef HOLLET_LAYOUT_ENGINE
#define HOLLET_LAYOUT_ENGINE 0
#endif

namespace extract {

namespace {

bool isModelFile(const std::string &path)
{
    struct stat status{};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

} // namespace

bool documentLayoutAvailable(const std::string &dataDirectory)
{
    // An empty directory would otherwise make the paths below start at the filesystem root.
    if (!HOLLET_LAYOUT_ENGINE || dataDirectory.empty())
        return false;
    return isModelFile(dataDirectory + "/deu.traineddata")
            && isModelFile(dataDirectory + "/eng.traineddata");
}

} // namespace extract
