#pragma once

// The list of a memo's earlier versions: newest first and selected, each row
// its time, size and first line, and a preview of the chosen version with
// the lines the memo no longer has marked. Return (or "この版に戻す")
// chooses, Esc closes. A version whose bytes are corrupt is dropped from
// the list when it would be shown, never shown as text.

#include "storage/version_store.h"

#include <QDialog>

#include <optional>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

class VersionList : public QDialog
{
    Q_OBJECT

public:
    VersionList(const VersionStore& store, const QString& memo_id, const QString& current_text,
                QWidget* parent);

    // The chosen version's text, once the dialog was accepted.
    [[nodiscard]] const std::optional<QString>& chosen_text() const { return chosen_; }

private:
    void show_row(int row);
    void choose();

    const VersionStore& store_;
    QList<VersionEntry> versions_;
    QStringList current_lines_;
    std::optional<QString> shown_; // the text in the preview
    std::optional<QString> chosen_;
    QListWidget* rows_ = nullptr;
    QPlainTextEdit* preview_ = nullptr;
    QPushButton* btn_restore_ = nullptr;
};
