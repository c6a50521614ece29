#pragma once

#include "core/snapshot.h"

#include <QString>

// The name of the symbol image that lists (outline, tabs, search results) show for a node.
QString symbol(const HolletNode &node);
