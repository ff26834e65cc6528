/*
 * Supplies the at_swap_point that test builds link: it picks the hook stored for the point, calls
 * it with the path on the caller's thread, and does nothing when none is set.
 */
#include "support/swap_hooks.h"

#include "storage/swap_point.h"

#include <utility>

namespace
{

// A function-local static is built on first use, so the hook exists whenever it is first set or
// asked for.
std::function<void(const QString&)>& before_swap_hook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

std::function<void(const QString&)>& after_swap_hook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

void at_swap_point(SwapPoint point, const QString& path)
{
    const std::function<void(const QString&)>& hook =
        point == SwapPoint::before_swap ? before_swap_hook() : after_swap_hook();
    if (hook)
        hook(path);
}

void set_before_swap_hook(std::function<void(const QString& path)> hook)
{
    before_swap_hook() = std::move(hook);
}

void set_after_swap_hook(std::function<void(const QString& path)> hook)
{
    after_swap_hook() = std::move(hook);
}
