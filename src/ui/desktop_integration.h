#pragma once

// The widget side of fitting into the desktop: the application's identity
// and icon, and the keys the platform expects beside the program's own.

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QStringList>

// The application icon from the built-in PNGs, decoded on a thread of their
// own while the start goes on.
[[nodiscard]] QIcon app_icon();

// Names the application to the desktop (the desktop entry's id, so docks and
// window lists match the window to its entry) and gives every window the icon.
void apply_desktop_identity();

// Qt's own strings (the editor's context menu, the dialogs' buttons) in the
// user's language, from Qt's installed translations; nothing when none fits.
void load_toolkit_translations();

class QMimeData;

// The local files a drag carries; empty for text, and for a drag holding any
// remote URL.
[[nodiscard]] QStringList dropped_local_files(const QMimeData* mime);

// `own` first, so a menu shows it, then the platform's keys for `standard`,
// or `fallback` where the platform defines none.
[[nodiscard]] QList<QKeySequence> shortcuts_with_platform_keys(const QKeySequence& own,
                                                               QKeySequence::StandardKey standard,
                                                               const QKeySequence& fallback = {});
