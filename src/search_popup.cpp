/*
 * Shows the index's hits for the typed text as a list under a line edit, and reports the memo the
 * user picks. Each change of the text, and each update of the index while the popup is visible,
 * goes through run_query(), which hands a new query and its hits to the model in one reset. The
 * delegate paints straight from the model's hits and lines rather than from the item's text. The
 * keyboard focus stays in the line edit, whose event filter passes the moving and choosing keys on
 * to the list.
 */
#include "search_popup.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace
{

constexpr int POPUP_MARGIN = 8;
constexpr int POPUP_MIN_WIDTH = 320;
constexpr double POPUP_HEIGHT_SHARE = 0.6;
constexpr int ROW_PADDING = 4;
constexpr int LINE_GAP = 2;
// Wide enough that a line is not wrapped: draw_marked() lays out a single line, and what wrapped
// past it would not be drawn.
constexpr int LINE_WIDTH_LIMIT = 100000;

const QString PLACEHOLDER = QStringLiteral("メモを検索");
const QString LOADING = QStringLiteral("読み込み中\u2026");

// One line of text with its marks in bold on the highlight colour, clipped
// to `rect`.
void draw_marked(QPainter& painter, const QRect& rect, const QString& text,
                 const QList<MatchRange>& marks, const QFont& font, const QPalette& palette)
{
    QTextLayout layout(text, font);
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat marked;
    // The marked text gets its own foreground, while the rest is drawn in the pen the painter
    // already has, so the caller sets that pen first.
    marked.setFontWeight(QFont::Bold);
    marked.setBackground(palette.color(QPalette::Highlight).lighter());
    marked.setForeground(palette.color(QPalette::Text));
    for (const MatchRange& mark : marks)
        formats.append({static_cast<int>(mark.start), static_cast<int>(mark.length), marked});
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(LINE_WIDTH_LIMIT);
    layout.endLayout();
    painter.save();
    painter.setClipRect(rect);
    layout.draw(&painter, rect.topLeft());
    painter.restore();
}

} // namespace

// The hits of the last query; the line a row shows is made when the row is
// first asked for, so only the rows on screen cost anything.
class SearchResultModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The query is kept beside its hits because line() needs it later. `lines_` is emptied to the
    // same length, so no row can show a line made for an earlier query. The reset also makes the
    // view drop its current row, which run_query() sets again.
    void set_results(MemoQuery query, std::vector<MemoHit> hits)
    {
        beginResetModel();
        query_ = std::move(query);
        hits_ = std::move(hits);
        lines_.assign(hits_.size(), std::nullopt);
        endResetModel();
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(hits_.size());
    }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const MemoHit& hit = hits_[index.row()];
        // The stem and the line joined as plain text; paint() clears it and draws the two parts
        // itself.
        if (role == Qt::DisplayRole)
            return QString(hit.stem + u'\n' + line(index.row()).text);
        if (role == Qt::ToolTipRole)
            return hit.path;
        return {};
    }

    [[nodiscard]] const MemoHit& hit(int row) const { return hits_[row]; }

    // Fills the row's slot on first use, which is why `lines_` is mutable. The reference holds
    // until the next set_results().
    [[nodiscard]] const HitLine& line(int row) const
    {
        std::optional<HitLine>& cached = lines_[row];
        if (!cached)
            cached = query_.line_for(hits_[row]);
        return *cached;
    }

    // Path and tag must both match, so an open memo and a file with the same path count as
    // different rows; -1 when the memo is no longer among the hits.
    [[nodiscard]] int row_of(const QString& path, quintptr tag) const
    {
        for (size_t i = 0; i < hits_.size(); ++i) {
            if (hits_[i].path == path && hits_[i].tag == tag)
                return static_cast<int>(i);
        }
        return -1;
    }

private:
    MemoQuery query_;
    std::vector<MemoHit> hits_;
    mutable std::vector<std::optional<HitLine>> lines_;
};

namespace
{

// Two lines a row: the stem in bold, the matching line under it.
class SearchResultDelegate : public QStyledItemDelegate
{
public:
    SearchResultDelegate(const SearchResultModel& model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // With the text cleared, the style draws only the item's background and selection, and the
        // two marked lines go on top.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        QPalette palette = opt.palette;
        // draw_marked() takes its text colour from the Text role, so on a selected row that role
        // is given the highlighted colour.
        if (opt.state.testFlag(QStyle::State_Selected))
            palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
        painter->setPen(palette.color(QPalette::Text));

        QFont stem_font = opt.font;
        stem_font.setBold(true);
        const int height = opt.fontMetrics.lineSpacing();
        const QRect inner = opt.rect.adjusted(ROW_PADDING, ROW_PADDING, -ROW_PADDING, -ROW_PADDING);
        const QRect first(inner.left(), inner.top(), inner.width(), height);
        const QRect second(inner.left(), inner.top() + height + LINE_GAP, inner.width(), height);
        const MemoHit& hit = model_.hit(index.row());
        draw_marked(*painter, first, hit.stem, hit.stem_marks, stem_font, palette);
        const HitLine& line = model_.line(index.row());
        draw_marked(*painter, second, line.text, line.marks, opt.font, palette);
    }

    // Must agree with the rectangles in paint(): with a line spacing of 16 the second line ends at
    // 4 + 16 + 2 + 16 = 38, and the lower padding makes it 42.
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& /*index*/) const override
    {
        const int height = option.fontMetrics.lineSpacing();
        return {option.rect.width(), 2 * height + LINE_GAP + 2 * ROW_PADDING};
    }

private:
    // A reference, so the model has to live as long as the delegate paints.
    const SearchResultModel& model_;
};

} // namespace

SearchPopup::SearchPopup(MemoIndex& index, QWidget* parent)
    : QFrame(parent, Qt::Popup), index_(index), edit_(new QLineEdit(this)),
      status_(new QLabel(LOADING, this)), list_(new QListView(this)),
      model_(new SearchResultModel(this))
{
    setObjectName(QStringLiteral("search_popup"));
    setFrameShape(QFrame::StyledPanel);
    edit_->setObjectName(QStringLiteral("search_edit"));
    edit_->setPlaceholderText(PLACEHOLDER);
    edit_->setClearButtonEnabled(true);
    status_->setObjectName(QStringLiteral("search_status"));
    status_->hide();
    list_->setObjectName(QStringLiteral("search_list"));
    list_->setModel(model_);
    list_->setItemDelegate(new SearchResultDelegate(*model_, list_));
    // Lets the view measure one row for all of them, which holds as sizeHint() does not look at
    // the index.
    list_->setUniformItemSizes(true);
    // Clicking or scrolling the list leaves the focus in the line edit, so typing goes on.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN);
    layout->addWidget(edit_);
    layout->addWidget(status_);
    layout->addWidget(list_);

    edit_->installEventFilter(this);
    // New text starts again from the first row, while an update of the index keeps the row the
    // user is on.
    connect(edit_, &QLineEdit::textChanged, this, [this] { run_query(false); });
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& row) { choose(row.row()); });
    // Memos read while the popup is open join the list as they come.
    connect(&index_, &MemoIndex::updated, this, [this] {
        if (isVisible())
            run_query(true);
    });
    connect(&index_, &MemoIndex::loaded, status_, &QWidget::hide);
}

void SearchPopup::popup_over(QWidget* over)
{
    const QRect area(over->mapToGlobal(QPoint(0, 0)), over->size());
    // Over a widget 400 wide the popup is 384 wide, 8 in from each side; over one 300 wide the
    // minimum of 320 wins and it stands out by 10 on each side.
    const int width = std::max(POPUP_MIN_WIDTH, area.width() - 2 * POPUP_MARGIN);
    const auto height = static_cast<int>(area.height() * POPUP_HEIGHT_SHARE);
    setGeometry(area.left() + (area.width() - width) / 2, area.top() + POPUP_MARGIN, width, height);
    edit_->clear();
    // clear() emits textChanged only when there was text, so the query is run here as well to list
    // the memos as they are now.
    run_query(false);
    show();
    activateWindow();
    edit_->setFocus(Qt::PopupFocusReason);
}

void SearchPopup::run_query(bool keep_row)
{
    // The current memo's path and tag are copied before set_results(), which replaces the hits and
    // makes this index invalid.
    const QModelIndex current = keep_row ? list_->currentIndex() : QModelIndex();
    QString path;
    quintptr tag = 0;
    if (current.isValid()) {
        path = model_->hit(current.row()).path;
        tag = model_->hit(current.row()).tag;
    }
    MemoQuery query(edit_->text());
    std::vector<MemoHit> hits = index_.search(query);
    model_->set_results(std::move(query), std::move(hits));
    const int kept = current.isValid() ? model_->row_of(path, tag) : -1;
    // A memo no longer found gives -1, which becomes row 0; with no hits at all no row is made
    // current.
    if (model_->rowCount() > 0)
        list_->setCurrentIndex(model_->index(std::max(kept, 0)));
    status_->setVisible(index_.is_loading());
}

// Does nothing for a row outside the list, such as the -1 that stands for no current row, and the
// popup then stays open. The path and tag are copied first, so they hold whatever happens to the
// hits while closing, and the popup is closed before the signal goes out.
void SearchPopup::choose(int row)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    const QString path = model_->hit(row).path;
    const quintptr tag = model_->hit(row).tag;
    close();
    emit memo_chosen(path, tag);
}

bool SearchPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int rows = model_->rowCount();
    const int row = list_->currentIndex().row();
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (rows > 0) {
            const int step = key->key() == Qt::Key_Up ? -1 : 1;
            // The ends do not wrap round. With no current row `row` is -1, and both keys then lead
            // to row 0.
            list_->setCurrentIndex(model_->index(std::clamp(row + step, 0, rows - 1)));
        }
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The list has no focus, so it gets the paging keys handed over and works out the page
        // itself.
        QApplication::sendEvent(list_, event);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(row);
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}
