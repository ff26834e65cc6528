/*
 * Brings a stored number within its kept limits: under CLIP_POLL_MS_RANGE, 0 gives 500 and 70000
 * gives 60000.
 */
#include "rules/setting_ranges.h"

int kept_setting(const SettingRange& range, int value)
{
    if (value < range.kept_least)
        return range.too_small_is_unset ? range.fallback : range.kept_least;
    return value > range.kept_most ? range.kept_most : value;
}
