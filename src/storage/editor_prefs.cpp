/*
 * Loads and saves the editor's font, line wrap and zoom under three keys of a PrefStore. Loading
 * starts from the defaults in EditorPrefs and replaces only those whose stored value is usable.
 */
#include "storage/editor_prefs.h"

#include "storage/persistence.h"

#include <QVariant>

#include <algorithm>

namespace
{

const QString KEY_FONT = QStringLiteral("editor_font");
const QString KEY_WRAP = QStringLiteral("line_wrap");
const QString KEY_ZOOM = QStringLiteral("zoom");

} // namespace

int zoom_by(int zoom, int steps)
{
    // Stops at the limits, so further steps past either end change nothing.
    return std::clamp(zoom + steps, ZOOM_MIN, ZOOM_MAX);
}

EditorPrefs load_editor_prefs(const PrefStore& settings)
{
    EditorPrefs prefs;
    const QVariant font = settings.value(KEY_FONT);
    if (font.typeId() == QMetaType::QString)
        prefs.font = font.toString();
    // The native store hands back text; anything but the two words is unusable.
    const QString wrap = settings.value(KEY_WRAP).toString();
    if (wrap == QLatin1String("false"))
        prefs.wrap = false;
    bool ok = false;
    // Going through text accepts a number and its written form alike; "12x" fails and leaves the
    // default.
    const int zoom = settings.value(KEY_ZOOM).toString().trimmed().toInt(&ok);
    if (ok)
        prefs.zoom = std::clamp(zoom, ZOOM_MIN, ZOOM_MAX);
    return prefs;
}

void save_editor_prefs(PrefStore& settings, const EditorPrefs& prefs)
{
    settings.set_values({{KEY_FONT, prefs.font}, {KEY_WRAP, prefs.wrap}, {KEY_ZOOM, prefs.zoom}});
}
