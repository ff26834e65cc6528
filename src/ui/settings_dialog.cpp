/*
 * Builds the form once in the constructor from the records handed in, then keeps the user's edits
 * until the caller asks for them. Spin boxes and check boxes hold their own values; the folder and
 * the font, picked in dialogs of their own, live in chosen_dir_ and editor_, with a label showing
 * each. The result methods put fresh records together from both places and change nothing. Cancel
 * does not put the fields back, so results are meant to be read only after the dialog was
 * accepted.
 */
#include "ui/settings_dialog.h"

#include "rules/setting_ranges.h"
#include "ui/editor_look.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{

// The label in the folder row and in the font row takes all the spare width, which keeps the
// buttons beside it at the right edge.
constexpr int DIR_LABEL_STRETCH = 1;

// The range goes in before the value so a stored value is clamped to this
// row's limits, not to QSpinBox's default 0..99.
QSpinBox* make_spin(QWidget* parent, const QString& object_name, const SettingRange& range,
                    const QString& suffix, int value)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(object_name);
    spin->setRange(range.least, range.most);
    spin->setSingleStep(range.step);
    spin->setSuffix(suffix);
    spin->setValue(value);
    return spin;
}

} // namespace

// The three records are only read here. The folder and the editor's record are copied before the
// body runs, because the labels built below are filled from those copies.
SettingsDialog::SettingsDialog(const AppPrefs& prefs, QWidget* parent, const EditorPrefs& editor,
                               const FoldRules& fold)
    : QDialog(parent), chosen_dir_(prefs.save_dir), editor_(editor)
{
    setWindowTitle(QStringLiteral("設定"));
    setModal(true);

    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    root->addLayout(form);

    auto* dir_row = new QWidget(this);
    auto* dir_layout = new QHBoxLayout(dir_row);
    dir_layout->setContentsMargins(0, 0, 0, 0);
    // The label holds a shortened path for display only; chosen_dir_ keeps the full one, so the
    // folder must never be read back from the label.
    lbl_dir = new QLabel(abbreviate_path(chosen_dir_), dir_row);
    lbl_dir->setObjectName(QStringLiteral("lbl_dir"));
    lbl_dir->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dir_layout->addWidget(lbl_dir, DIR_LABEL_STRETCH);
    auto* btn_choose_dir = new QPushButton(QStringLiteral("変更…"), dir_row);
    btn_choose_dir->setObjectName(QStringLiteral("btn_choose_dir"));
    // Both buttons read "変更…"; a screen reader tells them apart.
    btn_choose_dir->setAccessibleName(QStringLiteral("保存先を変更…"));
    // Enter accepts the dialog even while this button has the focus.
    btn_choose_dir->setAutoDefault(false);
    dir_layout->addWidget(btn_choose_dir);
    connect(btn_choose_dir, &QPushButton::clicked, this, &SettingsDialog::choose_dir);
    form->addRow(QStringLiteral("保存先"), dir_row);

    spin_idle = make_spin(this, QStringLiteral("spin_idle"), AUTOSAVE_IDLE_SEC_RANGE,
                          QStringLiteral(" 秒"), prefs.autosave_idle_sec);
    form->addRow(QStringLiteral("自動保存"), spin_idle);

    spin_poll = make_spin(this, QStringLiteral("spin_poll"), CLIP_POLL_MS_RANGE,
                          QStringLiteral(" ms"), prefs.clip_poll_ms);
    form->addRow(QStringLiteral("クリップボード監視間隔"), spin_poll);

    spin_recent = make_spin(this, QStringLiteral("spin_recent"), RECENT_MAX_RANGE, QString(),
                            prefs.recent_max);
    form->addRow(QStringLiteral("履歴の最大件数"), spin_recent);

    auto* font_row = new QWidget(this);
    auto* font_layout = new QHBoxLayout(font_row);
    font_layout->setContentsMargins(0, 0, 0, 0);
    lbl_font = new QLabel(font_row);
    lbl_font->setObjectName(QStringLiteral("lbl_font"));
    font_layout->addWidget(lbl_font, DIR_LABEL_STRETCH);
    auto* btn_choose_font = new QPushButton(QStringLiteral("変更…"), font_row);
    btn_choose_font->setObjectName(QStringLiteral("btn_choose_font"));
    btn_choose_font->setAccessibleName(QStringLiteral("フォントを変更…"));
    btn_choose_font->setAutoDefault(false);
    font_layout->addWidget(btn_choose_font);
    auto* btn_default_font = new QPushButton(QStringLiteral("既定に戻す"), font_row);
    btn_default_font->setObjectName(QStringLiteral("btn_default_font"));
    btn_default_font->setAutoDefault(false);
    font_layout->addWidget(btn_default_font);
    connect(btn_choose_font, &QPushButton::clicked, this, &SettingsDialog::choose_font);
    connect(btn_default_font, &QPushButton::clicked, this, &SettingsDialog::reset_font);
    form->addRow(QStringLiteral("フォント"), font_row);
    // Fills the label made empty above, so it has to come after lbl_font exists.
    show_font();

    chk_wrap = new QCheckBox(QStringLiteral("ウィンドウの幅で折り返す"), this);
    chk_wrap->setObjectName(QStringLiteral("chk_wrap"));
    // Toggling the box does not touch editor_.wrap; the two meet again only in
    // result_editor_prefs().
    chk_wrap->setChecked(editor_.wrap);
    form->addRow(QStringLiteral("行の折り返し"), chk_wrap);

    chk_fold_kana = new QCheckBox(QStringLiteral("ひらがなとカタカナを区別しない"), this);
    chk_fold_kana->setObjectName(QStringLiteral("chk_fold_kana"));
    chk_fold_kana->setChecked(fold.kana);
    form->addRow(QStringLiteral("検索"), chk_fold_kana);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("button_box"));
    // Push buttons in a dialog take Enter while focused unless autoDefault is off. With it off for
    // the buttons in the rows, Enter goes to OK.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    root->addWidget(buttons);
}

AppPrefs SettingsDialog::result_prefs() const
{
    // Filled by position: folder, idle seconds, poll milliseconds, history length. The last three
    // all come from int values, so swapping two of them would still compile.
    return AppPrefs{chosen_dir_, spin_idle->value(), spin_poll->value(), spin_recent->value()};
}

EditorPrefs SettingsDialog::result_editor_prefs() const
{
    // Starts from the kept record so that fields without a widget here survive: zoom 3 with wrap
    // on, and the box cleared, gives zoom 3 with wrap off.
    EditorPrefs out = editor_;
    out.wrap = chk_wrap->isChecked();
    return out;
}

FoldRules SettingsDialog::result_fold_rules() const
{
    // Starts from default rules, not from those the constructor received, so a field other than
    // kana comes back at its default.
    FoldRules rules;
    rules.kana = chk_fold_kana->isChecked();
    return rules;
}

void SettingsDialog::choose_font()
{
    bool ok = false;
    // The picker starts from the font without zoom. The zoom stays in editor_, so storing a zoomed
    // size as the font would count it twice.
    EditorPrefs unzoomed = editor_;
    unzoomed.zoom = 0;
    const QFont font = QFontDialog::getFont(&ok, editor_look(unzoomed).font, this,
                                            QStringLiteral("フォントを選択"));
    // getFont() hands back the starting font on Cancel. Storing that would turn an empty, default
    // setting into an explicit font.
    if (!ok)
        return;
    editor_.font = font.toString();
    show_font();
}

void SettingsDialog::reset_font()
{
    // An empty string stands for the default font; zoom and wrap are left alone.
    editor_.font.clear();
    show_font();
}

void SettingsDialog::show_font()
{
    EditorPrefs unzoomed = editor_;
    unzoomed.zoom = 0;
    const QFont font = editor_look(unzoomed).font;
    // A font sized in pixels reports a point size of -1, so its pixel size is shown: 10.5 points
    // reads "10.5", 14 pixels reads "14", with no unit in either case.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    QString text = font.family() + u' ' + QString::number(size);
    // Tests the stored string, not the resulting font: picking the very font that is the default
    // still drops the mark.
    if (editor_.font.isEmpty())
        text += QStringLiteral(" (既定)");
    lbl_font->setText(text);
}

void SettingsDialog::choose_dir()
{
    const QString dir =
        QFileDialog::getExistingDirectory(this, QStringLiteral("保存先を選択"), chosen_dir_);
    // An empty path means the folder dialog was cancelled.
    if (dir.isEmpty())
        return;

    // A folder that cannot be created would only fail later at the first
    // save, so refuse it here and keep the previous one.
    QString error;
    // Must succeed before chosen_dir_ changes. A folder created here stays on disk even if the
    // settings are cancelled afterwards.
    if (!ensure_dir(dir, &error)) {
        QMessageBox::warning(this, QStringLiteral("保存先エラー"),
                             QStringLiteral("保存先を作成できませんでした: ") + dir +
                                 QLatin1Char('\n') + error);
        return;
    }
    chosen_dir_ = dir;
    lbl_dir->setText(abbreviate_path(chosen_dir_));
}
