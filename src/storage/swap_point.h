#pragma once

// The moments of a checked write (safe_write) when another program's write
// would matter most. tavri does nothing there: swap_point.cpp, linked into
// the program alone. The tests link their own definition instead
// (tests/support/swap_hooks), which plays another program writing in that
// moment; every program links exactly one. QtCore only.

#include <QString>

enum class SwapPoint {
    before_swap, // the target was checked; the new file is not in place yet
    after_swap,  // a replace swapped the files; what it took out is not compared yet
};

// Told by the checked writes as their write to `path` reaches `point`.
void at_swap_point(SwapPoint point, const QString& path);
