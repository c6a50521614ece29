/*
 * Decides whether document-layout extraction can run and, if not, which sentence explains it. The
 * two-argument documentLayoutUnavailable does the work and reports a missing engine before missing
 * models; the other public functions fill in this build's engine flag or folder and pass its
 * answer on.
 */
#include "layoutavailability.h"

#include <sys/stat.h>

#ifndef HOLLET_LAYOUT_ENGINE
#define HOLLET_LAYOUT_ENGINE 0
#endif
#ifndef HOLLET_LAYOUT_DATA_DIR
#error "HOLLET_LAYOUT_DATA_DIR must name the helper's folder of the recognition models"
#endif

namespace extract {

namespace {

bool isModelFile(const std::string &path)
{
    struct stat status
    {
    };
    // stat follows links, so a link to a model file counts, while an empty file or a folder of
    // that name does not.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
}

} // namespace

std::optional<std::string> documentLayoutUnavailable(bool engineBuiltIn,
                                                     const std::string &dataDirectory)
{
    if (!engineBuiltIn)
        return "This copy of Corvel was built without Local Document Layout.";
    // An empty folder name is caught first, because it would make the path "/deu.traineddata" at
    // the root of the file system.
    if (dataDirectory.empty() || !isModelFile(dataDirectory + "/deu.traineddata") ||
        !isModelFile(dataDirectory + "/eng.traineddata"))
        return "Local Document Layout needs Tesseract’s English and German language data, which "
               "aren’t installed on this computer.";
    return std::nullopt;
}

std::optional<std::string> documentLayoutUnavailable(const std::string &dataDirectory)
{
    return documentLayoutUnavailable(HOLLET_LAYOUT_ENGINE != 0, dataDirectory);
}

bool documentLayoutAvailable(const std::string &dataDirectory)
{
    return !documentLayoutUnavailable(dataDirectory);
}

bool documentLayoutAvailableHere()
{
    return documentLayoutAvailable(HOLLET_LAYOUT_DATA_DIR);
}

} // namespace extract
