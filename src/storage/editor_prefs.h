#pragma once

// How every memo's editor looks: its font, line wrapping and zoom, kept in
// the settings store beside the settings record. QtCore only: the font is
// kept as the toolkit's own description string.

#include <QString>

class PrefStore;

inline constexpr int ZOOM_MIN = -8;
inline constexpr int ZOOM_MAX = 24;

struct EditorPrefs {
    // QFont::toString() of the chosen font; empty for the platform's own.
    QString font;
    bool wrap = true;
    // Points added to the font's size, between ZOOM_MIN and ZOOM_MAX.
    int zoom = 0;

    bool operator==(const EditorPrefs&) const = default;
};

// `zoom` moved by `steps`, kept within ZOOM_MIN..ZOOM_MAX.
[[nodiscard]] int zoom_by(int zoom, int steps);

// Unusable stored values read as their defaults, one key at a time.
// Read and written through the settings store, so an unusable settings file
// is never opened.
[[nodiscard]] EditorPrefs load_editor_prefs(const PrefStore& settings);
void save_editor_prefs(PrefStore& settings, const EditorPrefs& prefs);
