#pragma once

// How tavri presents itself to the desktop: the one id that names its
// desktop entry, icon and metainfo, labels that survive the toolkit's
// mnemonic rule, and the window's first size. QtCore only.

#include <QSize>
#include <QString>

// Set by the build, so the installed files and the program agree.
inline constexpr char APP_ID[] = TAVRI_APP_ID;

// The text to give a tab or menu entry so that it shows `text` exactly:
// the toolkit otherwise takes "&" as the mark of a keyboard mnemonic.
[[nodiscard]] QString mnemonic_safe(const QString& text);

// `wanted`, shrunk in either direction that does not fit `available`. An
// invalid or empty `available` (no screen known) leaves it as it is.
[[nodiscard]] QSize fit_window_size(const QSize& wanted, const QSize& available);
