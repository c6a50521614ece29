/*
 * Passes the models folder, fixed at build time, to the availability check; without that macro
 * compilation stops.
 */
#include "documentlayout.h"

#include "layoutavailability.h"

#ifndef HOLLET_LAYOUT_DATA_DIR
#error "HOLLET_LAYOUT_DATA_DIR must name the helper's folder of the recognition models"
#endif

namespace DocumentLayout {

bool available()
{
    return extract::documentLayoutAvailable(HOLLET_LAYOUT_DATA_DIR);
}

} // namespace DocumentLayout
