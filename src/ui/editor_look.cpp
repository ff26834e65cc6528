/*
 * Starts from the application's font for plain text editors, lets a stored font that parses
 * replace it, then adds the zoom to its size.
 */
#include "ui/editor_look.h"

#include <QApplication>

#include <algorithm>

namespace
{

// Never zoomed below a size that can still be read at all.
constexpr qreal MIN_POINT_SIZE = 4;
constexpr int MIN_PIXEL_SIZE = 5;

} // namespace

QFont default_editor_font()
{
    return QApplication::font("QPlainTextEdit");
}

EditorLook editor_look(const EditorPrefs& prefs)
{
    QFont font = default_editor_font();
    if (!prefs.font.isEmpty()) {
        QFont chosen;
        if (chosen.fromString(prefs.font))
            font = chosen;
    }
    if (prefs.zoom != 0) {
        // A font sized in pixels reports point size -1; zoom -8 on 10 points stops at 4.
        if (font.pointSizeF() > 0)
            font.setPointSizeF(std::max(font.pointSizeF() + prefs.zoom, MIN_POINT_SIZE));
        else
            font.setPixelSize(std::max(font.pixelSize() + prefs.zoom, MIN_PIXEL_SIZE));
    }
    return {font, prefs.wrap};
}
