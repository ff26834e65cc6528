/*
 * Asks the modal questions of a save and turns the button pressed into a return value; acting on
 * the answer is left to the caller.
 */
#include "ui/save_questions.h"

#include <QMessageBox>
#include <QPushButton>

void warn_save_dir(QWidget* parent, const QString& error)
{
    QMessageBox::warning(parent, QStringLiteral("保存先エラー"),
                         QStringLiteral("保存先フォルダを作成できません:\n") + error);
}

bool ask_read_only_copy(QWidget* parent, const QString& path)
{
    // Enter answers yes, the default button; Escape or closing the box counts as No and gives
    // false.
    return QMessageBox::question(
               parent, QStringLiteral("読み取り専用"),
               QStringLiteral("読み取り専用のファイルです。このファイルは書き換えずに、"
                              "変更をすぐ隣に新しいファイルとして保存しますか?\n") +
                   path,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

Unencodable ask_unencodable(QWidget* parent, const QString& path, const QByteArray& encoding)
{
    // Both values go into one arg() call, so a "%1" inside the path is not taken for a
    // placeholder.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("文字コード"),
                    QStringLiteral("このファイルの文字コード (%1) では保存できない文字があります。"
                                   "文字を「?」に置き換えずに保存する方法を選んでください。\n%2")
                        .arg(QString::fromLatin1(encoding), path),
                    QMessageBox::Cancel, parent);
    QPushButton* utf8 = box.addButton(QStringLiteral("UTF-8 で保存"), QMessageBox::AcceptRole);
    QPushButton* copy = box.addButton(
        QStringLiteral("このファイルは残し、UTF-8 のコピーを隣に保存"), QMessageBox::AcceptRole);
    box.setDefaultButton(utf8);
    box.exec();
    // The result of exec() does not name a custom button, so the clicked one is compared; Cancel
    // and Escape match neither and end in refuse.
    if (box.clickedButton() == utf8)
        return Unencodable::write_utf8;
    if (box.clickedButton() == copy)
        return Unencodable::utf8_copy;
    return Unencodable::refuse;
}
