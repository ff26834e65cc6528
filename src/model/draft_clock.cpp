/*
 * Keeps one deadline, which change() sets only while none stands and pass() clears.
 */
#include "model/draft_clock.h"

std::optional<qint64> DraftClock::change(qint64 now_ms)
{
    if (due_ms_)
        return std::nullopt;
    due_ms_ = now_ms + DELAY_MS;
    return DELAY_MS;
}

void DraftClock::pass()
{
    due_ms_.reset();
}
