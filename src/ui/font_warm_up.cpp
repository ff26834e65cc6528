/*
 * Leaves fontconfig's process-wide initialisation to a thread the caller holds.
 */
#include "ui/font_warm_up.h"

#include <fontconfig/fontconfig.h>

std::jthread warm_up_fonts()
{
    return std::jthread([] { FcInit(); });
}
