#pragma once

// The font configuration loaded on a thread of its own. The first text a
// window measures makes Qt load fontconfig's configuration and caches, over
// ten milliseconds of the start; started first, the same loading runs
// beside the connection to the display. fontconfig's loading is thread-safe,
// and Qt then finds it done.

#include <thread>

// Starts the loading; the thread is joined when the returned object goes.
[[nodiscard]] std::jthread warm_up_fonts();
