#pragma once

// Choosing how a file is read and written: the encoding and line ends a
// memo is saved in, the encoding a file is read again in, and the line to
// go to.

#include "text/text_encoding.h"

#include <QByteArray>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

// Fills `menu` with the encodings and line ends on offer, `form`'s own
// checked; `chosen` receives the form the user picks.
void fill_text_form_menu(QMenu* menu, const TextForm& form,
                         const std::function<void(const TextForm&)>& chosen);

// The encoding to read a file again in, after asking whether to drop the
// unsaved changes when `dirty`; nothing when the user cancels.
std::optional<QByteArray> ask_reopen_encoding(QWidget* parent, const QByteArray& current,
                                              bool dirty);

// The line (from 1) to go to among `lines`, starting at `current`.
std::optional<int> ask_line(QWidget* parent, int current, int lines);
