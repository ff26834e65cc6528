#pragma once

// The modal dialog that edits the four settings.

#include "persistence.h"

#include <QDialog>

class QLabel;
class QSpinBox;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(const AppPrefs& prefs, QWidget* parent);

    // A new record from the fields: the folder chosen so far and the three
    // spin boxes, each clamped to its row's range.
    [[nodiscard]] AppPrefs result_prefs() const;

public slots:
    // "変更…": asks for a folder and creates it at once.
    void choose_dir();

private:
    QString chosen_dir_;
    QLabel* lbl_dir = nullptr;
    QSpinBox* spin_idle = nullptr;
    QSpinBox* spin_poll = nullptr;
    QSpinBox* spin_recent = nullptr;
};
