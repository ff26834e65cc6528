#pragma once

// The font and wrapping every memo's editor shows, made from the stored
// editor preferences.

#include "storage/editor_prefs.h"

#include <QFont>

struct EditorLook {
    QFont font;
    bool wrap = true;
};

// The chosen font, or the editor's default font as the platform gives it,
// grown or shrunk by the zoom.
[[nodiscard]] EditorLook editor_look(const EditorPrefs& prefs);

// The font an editor shows when none is chosen.
[[nodiscard]] QFont default_editor_font();
