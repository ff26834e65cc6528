/*
 * Builds a dialog listing a memo's earlier versions above a read-only preview that marks the lines
 * differing from the current text. The constructor takes the version list once and fills one row
 * per entry, so a row number indexes both the widget and the entries. Moving through the rows
 * reads and decodes that version, and this decoded text is what gets handed back on acceptance.
 * The memo itself is not changed here.
 */
#include "ui/version_list.h"

#include "storage/persistence.h"
#include "text/line_diff.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace
{

constexpr QSize LIST_SIZE(720, 520);
constexpr int SIZE_DECIMALS = 1;
// Past this many marks the preview would spend longer marking than showing.
constexpr qsizetype MAX_MARKED_LINES = 20'000;
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString NONE = QStringLiteral("以前の版はありません");

QString row_text(const VersionEntry& v)
{
    // The traditional format counts in steps of 1024 but writes SI units, so 1536 bytes reads as
    // about 1.5 kB.
    return v.time.toLocalTime().toString(TIME_FORMAT) + QStringLiteral("   ") +
           QLocale::system().formattedDataSize(v.size, SIZE_DECIMALS,
                                               QLocale::DataSizeTraditionalFormat) +
           QStringLiteral("   ") + v.first_line;
}

} // namespace

VersionList::VersionList(const VersionStore& store, const QString& memo_id,
                         const QString& current_text, QWidget* parent)
    : QDialog(parent), store_(store), versions_(store.versions(memo_id)),
      current_lines_(current_text.split(u'\n'))
{
    setObjectName(QStringLiteral("version_list"));
    setWindowTitle(QStringLiteral("以前の版"));
    resize(LIST_SIZE);

    rows_ = new QListWidget(this);
    rows_->setObjectName(QStringLiteral("version_rows"));
    rows_->setAccessibleName(QStringLiteral("以前の版の一覧"));
    preview_ = new QPlainTextEdit(this);
    preview_->setObjectName(QStringLiteral("version_preview"));
    preview_->setAccessibleName(QStringLiteral("選んだ版の内容"));
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab reaches it, so a keyboard can read and copy from the old text;
    // Tab leaves it again rather than typing a tab into it.
    preview_->setFocusPolicy(Qt::StrongFocus);
    preview_->setTabChangesFocus(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btn_restore_ = buttons->addButton(QStringLiteral("この版に戻す"), QDialogButtonBox::AcceptRole);
    btn_restore_->setObjectName(QStringLiteral("btn_restore_version"));
    btn_restore_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &VersionList::choose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(rows_, &QListWidget::itemActivated, this, &VersionList::choose);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(rows_);
    split->addWidget(preview_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(buttons);

    for (const VersionEntry& v : versions_)
        rows_->addItem(row_text(v));
    // Connected before the first row is selected, so that selection already fills the preview and
    // sets the button.
    connect(rows_, &QListWidget::currentRowChanged, this, &VersionList::show_row);
    if (versions_.isEmpty()) {
        rows_->addItem(NONE);
        // Without flags the placeholder can't be selected or activated; it has no entry behind it.
        rows_->item(0)->setFlags(Qt::NoItemFlags);
        btn_restore_->setEnabled(false);
    } else {
        rows_->setCurrentRow(0);
    }
    rows_->setFocus();
}

void VersionList::show_row(int row)
{
    // Dropped first, so a failed read can't leave the previous version's text to be restored.
    shown_.reset();
    // A version that cannot be read goes from the list; the next one shows.
    while (row >= 0 && row < versions_.size()) {
        const std::optional<QByteArray> bytes = store_.read(versions_[row]);
        if (bytes)
            shown_ = decode_memo_bytes(*bytes);
        if (shown_)
            break;
        versions_.removeAt(row);
        // Taking the item and moving the current row would otherwise emit currentRowChanged and
        // re-enter this function mid-loop.
        const QSignalBlocker block(rows_);
        delete rows_->takeItem(row);
        // The following version moves into the same row; past the end it steps back. With three
        // versions and row 2 removed, row becomes 1; with the only one removed it becomes -1 and
        // the loop ends.
        row = std::min<int>(row, int(versions_.size()) - 1);
        rows_->setCurrentRow(row);
    }
    // An empty version still counts as shown and can be restored; only a missing one disables the
    // button.
    btn_restore_->setEnabled(shown_.has_value());
    preview_->setPlainText(shown_.value_or(QString()));
    if (!shown_)
        return;
    const QList<bool> differing = lines_differing(shown_->split(u'\n'), current_lines_);
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat changed;
    changed.setBackground(palette().color(QPalette::Highlight).lighter());
    // Colours the full width of the line, so the cursor needs no selection and empty lines show
    // too.
    changed.setProperty(QTextFormat::FullWidthSelection, true);
    QTextBlock block = preview_->document()->firstBlock();
    // Flags and text blocks advance together, one per line; the limit counts marks made, not lines
    // passed.
    for (qsizetype i = 0;
         i < differing.size() && block.isValid() && marks.size() < MAX_MARKED_LINES;
         ++i, block = block.next()) {
        if (differing[i]) {
            QTextCursor cursor(block);
            marks.append({cursor, changed});
        }
    }
    preview_->setExtraSelections(marks);
}

void VersionList::choose()
{
    // Activating a row gets here without the button, so its disabled state alone is not enough.
    if (!shown_)
        return;
    chosen_ = shown_;
    accept();
}
