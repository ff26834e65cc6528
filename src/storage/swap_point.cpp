#include "storage/swap_point.h"

void at_swap_point(SwapPoint /*point*/, const QString& /*path*/) {}
