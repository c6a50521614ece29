#pragma once

#include <string>

namespace extract {

// The named symbol of a module in the folder; nullptr when the module or the symbol is
// missing. Modules stay loaded until the process ends.
void *loadModuleSymbol(const std::string &directory, const char *module, const char *symbol);

} // namespace extract
