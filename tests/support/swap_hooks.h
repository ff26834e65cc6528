#pragma once

// What the checked writes do at their swap points in the tests: run the
// hook set for that point, so a test can play another program writing in
// that moment (storage/swap_point.h). Empty by default.

#include <QString>

#include <functional>

// Runs between a write's check of the target and its swap.
void set_before_swap_hook(std::function<void(const QString& path)> hook);
// Runs right after a replace's swap, before what it took out is compared.
void set_after_swap_hook(std::function<void(const QString& path)> hook);
