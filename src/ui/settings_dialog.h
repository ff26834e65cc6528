#pragma once

// The modal dialog that edits the four settings, the editor's font and line
// wrapping, and whether the search tells hiragana from katakana.

#include "storage/editor_prefs.h"
#include "storage/persistence.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QSpinBox;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(const AppPrefs& prefs, QWidget* parent, const EditorPrefs& editor = {},
                   const FoldRules& fold = {});

    // A new record from the fields: the folder chosen so far and the three
    // spin boxes, each clamped to its row's range.
    [[nodiscard]] AppPrefs result_prefs() const;
    // The font chosen so far and the wrap box; the zoom as it came in.
    [[nodiscard]] EditorPrefs result_editor_prefs() const;
    // The search's folding rules as the check box says.
    [[nodiscard]] FoldRules result_fold_rules() const;

public slots:
    // "変更…": asks for a folder and creates it at once.
    void choose_dir();
    // Asks for a font with the toolkit's font dialog.
    void choose_font();
    // Back to the platform's own font.
    void reset_font();

private:
    void show_font();

    QString chosen_dir_;
    EditorPrefs editor_;
    QLabel* lbl_font = nullptr;
    QCheckBox* chk_wrap = nullptr;
    QCheckBox* chk_fold_kana = nullptr;
    QLabel* lbl_dir = nullptr;
    QSpinBox* spin_idle = nullptr;
    QSpinBox* spin_poll = nullptr;
    QSpinBox* spin_recent = nullptr;
};
