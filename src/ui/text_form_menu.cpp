/*
 * Offers the choices of text form and line number and hands back what the user picked, changing no
 * memo itself. The menu reports through a callback with a complete TextForm, built from the form
 * it was filled with and the one property picked. The two questions run as modal boxes and return
 * an empty optional when cancelled, so callers can tell a cancel from a value.
 */
#include "ui/text_form_menu.h"

#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

// The old actions are dropped first, so the same menu can be filled again for another memo. Each
// group is exclusive, which lets one encoding and one line end be checked at a time.
void fill_text_form_menu(QMenu* menu, const TextForm& form,
                         const std::function<void(const TextForm&)>& chosen)
{
    menu->clear();
    auto* encodings = new QActionGroup(menu);
    for (const QByteArray& encoding : offered_encodings()) {
        QAction* action = menu->addAction(QString::fromLatin1(encoding));
        action->setCheckable(true);
        action->setChecked(encoding == form.encoding);
        encodings->addAction(action);
        // The form, the choice and the callback are captured by value: the caller's references may
        // be gone by the time the user clicks.
        QObject::connect(action, &QAction::triggered, menu, [form, encoding, chosen] {
            TextForm next = form;
            next.encoding = encoding;
            // UTF-16 and UTF-32 are read back only with their mark.
            next.bom = encoding.startsWith("UTF-16") || encoding.startsWith("UTF-32") ||
                       (encoding == "UTF-8" && form.encoding == "UTF-8" && form.bom);
            // The encoding now comes from the user's pick, so it no longer counts as guessed.
            next.guessed = false;
            chosen(next);
        });
    }
    menu->addSeparator();
    auto* ends = new QActionGroup(menu);
    for (const LineEnd end : {LineEnd::lf, LineEnd::crlf, LineEnd::cr}) {
        QAction* action = menu->addAction(QStringLiteral("改行: ") + line_end_label(end));
        action->setCheckable(true);
        action->setChecked(end == form.line_end);
        ends->addAction(action);
        QObject::connect(action, &QAction::triggered, menu, [form, end, chosen] {
            TextForm next = form;
            next.line_end = end;
            // One line end now holds for the whole text, so the mixed state ends with the pick.
            next.mixed_line_ends = false;
            chosen(next);
        });
    }
}

std::optional<QByteArray> ask_reopen_encoding(QWidget* parent, const QByteArray& current,
                                              bool dirty)
{
    // A clean memo skips the question. Only an explicit Yes goes on; No is the default button, and
    // closing the box counts as a refusal.
    if (dirty && QMessageBox::question(
                     parent, QStringLiteral("開き直す"),
                     QStringLiteral("保存していない変更は失われます。開き直しますか?"),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return std::nullopt;
    QStringList names;
    for (const QByteArray& encoding : offered_encodings())
        names.append(QString::fromLatin1(encoding));
    // An encoding not on offer gives -1, and the list then starts at its first entry. The entries
    // cannot be edited, so the name returned is one of those offered.
    const qsizetype at = names.indexOf(QString::fromLatin1(current));
    bool picked = false;
    const QString name =
        QInputDialog::getItem(parent, QStringLiteral("エンコーディングを指定して開き直す"),
                              QStringLiteral("エンコーディング:"), names,
                              int(std::max<qsizetype>(at, 0)), false, &picked);
    if (!picked)
        return std::nullopt;
    return name.toLatin1();
}

std::optional<int> ask_line(QWidget* parent, int current, int lines)
{
    bool picked = false;
    // The box limits the number to 1 through `lines`, so the caller need not check the range
    // again.
    const int line = QInputDialog::getInt(parent, QStringLiteral("行へ移動"),
                                          QStringLiteral("行番号 (1 - %1):").arg(lines), current, 1,
                                          lines, 1, &picked);
    if (!picked)
        return std::nullopt;
    return line;
}
