/*
 * Opens a shared module inside a given folder and returns one of its symbols as an untyped pointer
 * for the caller to cast.
 */
#include "enginesloader.h"

#include <dlfcn.h>

namespace extract {

void *loadModuleSymbol(const std::string &directory, const char *module, const char *symbol)
{
    // Without this, an empty folder would turn into a path at the file system root.
    if (directory.empty())
        return nullptr;
    const std::string path = directory + "/" + module;
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? ::dlsym(handle, symbol) : nullptr;
}

} // namespace extract
