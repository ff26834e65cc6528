#pragma once

// The limits of every number setting, for the settings dialog and for what
// is read back from the settings file.

struct SettingRange {
    // What the dialog offers.
    int least = 0;
    int most = 0;
    int step = 1;
    // What a stored value may be. Wider than the dialog's, so a value set by
    // hand (1 s of idle) still counts; but never one that would stall or
    // flood tavri. A value outside is cut to the nearer limit, or, below
    // `kept_least` when `too_small_is_unset`, taken as no value at all.
    int kept_least = 0;
    int kept_most = 0;
    int fallback = 0;
    bool too_small_is_unset = true;
};

inline constexpr int SECONDS_PER_DAY = 24 * 60 * 60;
inline constexpr int MS_PER_MINUTE = 60 * 1000;

inline constexpr SettingRange AUTOSAVE_IDLE_SEC_RANGE{5, 3600, 1, 1, SECONDS_PER_DAY, 60};
inline constexpr SettingRange CLIP_POLL_MS_RANGE{100, 5000, 100, 1, MS_PER_MINUTE, 500};
// 0 or less keeps the list empty; a longer list than this is never useful.
inline constexpr SettingRange RECENT_MAX_RANGE{0, 200, 1, 0, 1000, 20, false};

// `value` as read from the settings file, within the range's kept limits.
[[nodiscard]] int kept_setting(const SettingRange& range, int value);
