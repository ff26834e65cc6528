#include "ui/search_popup.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

namespace
{

constexpr int POPUP_MARGIN = 8;
constexpr int POPUP_MIN_WIDTH = 320;
constexpr double POPUP_HEIGHT_SHARE = 0.6;
constexpr int ROW_PADDING = 4;
constexpr int LINE_GAP = 2;
constexpr int LINE_WIDTH_LIMIT = 100000;

const QString PLACEHOLDER = QStringLiteral("メモを検索");
const QString LOADING = QStringLiteral("読み込み中\u2026");
const QString COUNT = QStringLiteral("%1 件");
const QString OPENS_WHEN_READ = QStringLiteral("読み終えたら開きます");
const QString NEW_MEMO_PREFIX = QStringLiteral("新規メモ: ");
// Letters reaching furthest up and down in the scripts a memo may hold.
const QString SCRIPT_SAMPLE_ALWAYS =
    QStringLiteral("Ågjpqy_| \u00C9\u0176 漢字かなカナ한글 \U0001F600");
// Words of scripts that need a font of their own to be shaped.
const std::array<std::pair<QFontDatabase::WritingSystem, const char16_t*>, 5> SCRIPT_SAMPLE_WORDS{{
    {QFontDatabase::Cyrillic, u"Жжйщ"},
    {QFontDatabase::Greek, u"\u0394\u03BE\u03B6"},
    {QFontDatabase::Arabic, u"\u0639\u0631\u0628\u064A"},
    {QFontDatabase::Devanagari, u"\u0915\u093F\u0932\u0941"},
    {QFontDatabase::Thai, u"\u0E01\u0E34\u0E4A\u0E38"},
}};

// The sample, without the scripts no installed font writes: those add no
// height, and Qt warns once for every font it tries on them.
const QString& script_sample()
{
    static const QString sample = [] {
        const QList<QFontDatabase::WritingSystem> installed = QFontDatabase::writingSystems();
        QString text = SCRIPT_SAMPLE_ALWAYS;
        for (const auto& [system, word] : SCRIPT_SAMPLE_WORDS) {
            if (installed.contains(system))
                text += u' ' + QString::fromUtf16(word);
        }
        return text;
    }();
    return sample;
}

// One line of text with its marks in bold on the highlight colour, clipped
// to `rect`.
void draw_marked(QPainter& painter, const QRect& rect, const QString& text,
                 const QList<MatchRange>& marks, const QFont& font, const QPalette& palette)
{
    QTextLayout layout(text, font);
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat marked;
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

// The hits of the last answer; the line a row shows is made when the row is
// first drawn, so only the rows on screen cost anything.
class SearchResultModel : public QAbstractListModel
{
public:
    // Which memo a row is, across answers.
    struct RowId {
        QString memo_id;
        QString folder;
        QByteArray name;

        bool operator==(const RowId&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    void set_results(std::shared_ptr<const MemoResults> results)
    {
        beginResetModel();
        results_ = std::move(results);
        offer_new_ = results_->hits().empty() && !results_->words().empty();
        shown_ = std::min(hit_count(), ROWS_STEP);
        lines_.clear();
        endResetModel();
    }

    // Takes the whole answer that follows the first rows it shows, without
    // a reset, when those rows stand first in it: the rows on screen are
    // not drawn again. False when it does not follow them.
    bool follow_with(const std::shared_ptr<const MemoResults>& results)
    {
        const MemoResults& shown = *results_;
        if (!shown.partial() || results->query() != shown.query() ||
            &results->memos() != &shown.memos() || results->hits().size() < shown.hits().size() ||
            !std::equal(shown.hits().begin(), shown.hits().end(), results->hits().begin()))
            return false;
        results_ = results;
        return true;
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override
    {
        if (parent.isValid())
            return 0;
        return offer_new_ ? 1 : shown_;
    }

    // Rows are handed to the view a step at a time, as it scrolls: a view
    // lays out every row it is given, at every answer.
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override
    {
        return !parent.isValid() && shown_ < hit_count();
    }

    void fetchMore(const QModelIndex& parent) override
    {
        if (canFetchMore(parent))
            show_rows(shown_ + ROWS_STEP);
    }

    // At least `rows` rows are in the view, as many as there are hits.
    void show_rows(int rows)
    {
        rows = std::min(rows, hit_count());
        if (offer_new_ || rows <= shown_)
            return;
        beginInsertRows({}, shown_, rows - 1);
        shown_ = rows;
        endInsertRows();
    }

    [[nodiscard]] int hit_count() const { return static_cast<int>(results_->hits().size()); }

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        if (offer_new_)
            return role == Qt::DisplayRole ? QVariant(title(0)) : QVariant();
        const MemoHit& hit = results_->hits()[index.row()];
        if (role == Qt::DisplayRole)
            return QString(title(index.row()) + u'\n' + line(index.row()).text);
        if (role == Qt::ToolTipRole)
            return results_->path(hit);
        return {};
    }

    [[nodiscard]] const MemoResults& results() const { return *results_; }
    [[nodiscard]] bool is_new_row(int row) const { return offer_new_ && row == 0; }

    // The row's first line: the memo's stem, or the offer of a new memo.
    [[nodiscard]] QString title(int row) const
    {
        if (offer_new_)
            return NEW_MEMO_PREFIX + results_->query().trimmed();
        return results_->stem(results_->hits()[row]);
    }

    [[nodiscard]] QList<MatchRange> title_marks(int row) const
    {
        return offer_new_ ? QList<MatchRange>{} : results_->stem_marks(results_->hits()[row]);
    }

    [[nodiscard]] const HitLine& line(int row) const
    {
        if (offer_new_)
            return NO_LINE;
        auto it = lines_.find(row);
        if (it == lines_.end())
            it = lines_.insert(row, results_->line(results_->hits()[row]));
        return *it;
    }

    [[nodiscard]] RowId id(int row) const
    {
        if (offer_new_ || row < 0 || row >= rowCount())
            return {};
        const MemoHit& hit = results_->hits()[row];
        const MemoSnapshot& memos = results_->memos();
        if (QString id = memos.memo_id(hit.memo); !id.isEmpty())
            return {std::move(id), {}, {}};
        const MemoRecord& record = memos.record(hit.memo);
        return {{}, memos.folders.value(record.folder), record.name_bytes().toByteArray()};
    }

    [[nodiscard]] int row_of(const RowId& id) const
    {
        if (offer_new_)
            return -1;
        const std::vector<MemoHit>& hits = results_->hits();
        const MemoSnapshot& memos = results_->memos();
        for (size_t i = 0; i < hits.size(); ++i) {
            const QString memo_id = memos.memo_id(hits[i].memo);
            if (memo_id != id.memo_id)
                continue;
            if (!memo_id.isEmpty())
                return static_cast<int>(i);
            const MemoRecord& record = memos.record(hits[i].memo);
            if (record.name_bytes() == id.name && memos.folders.value(record.folder) == id.folder)
                return static_cast<int>(i);
        }
        return -1;
    }

private:
    static constexpr int ROWS_STEP = 200;
    inline static const HitLine NO_LINE{};
    std::shared_ptr<const MemoResults> results_ = std::make_shared<MemoResults>();
    bool offer_new_ = false;
    int shown_ = 0;
    mutable QHash<int, HitLine> lines_;
};

namespace
{

// The height one line of `font` needs for whatever script it holds: the
// fallback fonts of other scripts can reach further up and down than the
// font itself.
int line_height(const QFont& font)
{
    static QHash<QString, int> known;
    const QString key = font.key();
    if (const auto it = known.constFind(key); it != known.constEnd())
        return *it;
    QTextLayout layout(script_sample(), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(LINE_WIDTH_LIMIT);
    layout.endLayout();
    const int height = std::max(QFontMetrics(font).lineSpacing(),
                                line.isValid() ? static_cast<int>(std::ceil(line.height())) : 0);
    known.insert(key, height);
    return height;
}

// Lays out word `word` of the script sample in `font` and its bold form,
// then the next word a turn of the event loop later: the fallback fonts the
// rows need are loaded a few at a time, not all in the step that shows the
// first rows.
void load_fallback_fonts(QObject* context, QFont font, qsizetype word)
{
    const QStringList words = script_sample().split(u' ');
    if (word >= words.size())
        return;
    for (const bool bold : {false, true}) {
        font.setBold(bold);
        QTextLayout layout(words[word], font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
    }
    QTimer::singleShot(0, context,
                       [context, font, word] { load_fallback_fonts(context, font, word + 1); });
}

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
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        QPalette palette = opt.palette;
        if (opt.state.testFlag(QStyle::State_Selected))
            palette.setColor(QPalette::Text, palette.color(QPalette::HighlightedText));
        painter->setPen(palette.color(QPalette::Text));

        const QFont title_font = bold(opt.font);
        const int first_height = line_height(title_font);
        const int second_height = line_height(opt.font);
        const QRect inner = opt.rect.adjusted(ROW_PADDING, ROW_PADDING, -ROW_PADDING, -ROW_PADDING);
        const QRect first(inner.left(), inner.top(), inner.width(), first_height);
        const QRect second(inner.left(), inner.top() + first_height + LINE_GAP, inner.width(),
                           second_height);
        const int row = index.row();
        draw_marked(*painter, first, model_.title(row), model_.title_marks(row), title_font,
                    palette);
        const HitLine& line = model_.line(row);
        draw_marked(*painter, second, line.text, line.marks, opt.font, palette);
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& /*index*/) const override
    {
        return {option.rect.width(), line_height(bold(option.font)) + line_height(option.font) +
                                         LINE_GAP + 2 * ROW_PADDING};
    }

private:
    static QFont bold(QFont font)
    {
        font.setBold(true);
        return font;
    }

    const SearchResultModel& model_;
};

} // namespace

SearchPopup::SearchPopup(MemoIndex& index, QWidget* parent)
    : QFrame(parent, Qt::Popup), index_(index), edit_(new QLineEdit(this)),
      status_(new QLabel(this)), list_(new QListView(this)), model_(new SearchResultModel(this))
{
    setObjectName(QStringLiteral("search_popup"));
    setAccessibleName(QStringLiteral("メモの検索"));
    setFrameShape(QFrame::StyledPanel);
    edit_->setObjectName(QStringLiteral("search_edit"));
    edit_->setAccessibleName(PLACEHOLDER);
    edit_->setPlaceholderText(PLACEHOLDER);
    edit_->setClearButtonEnabled(true);
    status_->setObjectName(QStringLiteral("search_status"));
    list_->setObjectName(QStringLiteral("search_list"));
    list_->setAccessibleName(QStringLiteral("見つかったメモ"));
    list_->setModel(model_);
    list_->setItemDelegate(new SearchResultDelegate(*model_, list_));
    list_->setUniformItemSizes(true);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN, POPUP_MARGIN);
    layout->addWidget(edit_);
    layout->addWidget(status_);
    layout->addWidget(list_);

    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        moved_ = false;
        choose_pending_ = false;
        index_.ask(text);
    });
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& row) { choose(row.row()); });
    connect(&index_, &MemoIndex::answered, this, [this] {
        if (isVisible())
            show_answer();
    });
    connect(&index_, &MemoIndex::loaded, this, [this] {
        update_status();
        if (isVisible() && choose_pending_ && answers_query())
            choose(list_->currentIndex().row());
    });
    // What the first showing would do, a turn of the event loop later: the
    // styles, the layout with the fonts of its texts, then the fonts rows need.
    QTimer::singleShot(0, this, [this] {
        for (QWidget* widget : findChildren<QWidget*>())
            widget->ensurePolished();
        ensurePolished();
        keep_status_height();
        update_status();
        this->layout()->activate();
        QTimer::singleShot(0, this, [this] { load_fallback_fonts(this, list_->font(), 0); });
    });
}

void SearchPopup::popup_over(QWidget* over)
{
    const QRect area(over->mapToGlobal(QPoint(0, 0)), over->size());
    const int width = std::max(POPUP_MIN_WIDTH, area.width() - 2 * POPUP_MARGIN);
    const auto height = static_cast<int>(area.height() * POPUP_HEIGHT_SHARE);
    setGeometry(area.left() + (area.width() - width) / 2, area.top() + POPUP_MARGIN, width, height);
    {
        const QSignalBlocker quiet(edit_);
        edit_->clear();
    }
    moved_ = false;
    choose_pending_ = false;
    index_.ask(QString());
    index_.set_watching(true);
    show_answer();
    show();
    activateWindow();
    edit_->setFocus(Qt::PopupFocusReason);
}

void SearchPopup::hideEvent(QHideEvent* event)
{
    // The index goes on following the folder, so the popup opened again
    // answers at once from what it keeps.
    QFrame::hideEvent(event);
}

void SearchPopup::show_answer()
{
    if (model_->follow_with(index_.results())) {
        update_status();
        if (choose_pending_ && answers_query())
            choose(list_->currentIndex().row());
        return;
    }
    const QModelIndex current = list_->currentIndex();
    const bool keep = moved_ && current.isValid();
    const SearchResultModel::RowId id =
        keep ? model_->id(current.row()) : SearchResultModel::RowId{};
    const int top = keep ? list_->visualRect(current).top() : 0;

    model_->set_results(index_.results());
    const int rows = model_->rowCount();
    int row = keep ? model_->row_of(id) : 0;
    if (row < 0) {
        row = 0;
        moved_ = false;
    }
    model_->show_rows(row + 1);
    if (rows > 0) {
        list_->setCurrentIndex(model_->index(row));
        if (moved_) {
            // The chosen memo stays where it was on screen.
            QScrollBar* bar = list_->verticalScrollBar();
            bar->setValue(bar->value() + list_->visualRect(model_->index(row)).top() - top);
        } else {
            list_->scrollToTop();
        }
    }
    update_status();
    if (choose_pending_ && answers_query())
        choose(list_->currentIndex().row());
}

bool SearchPopup::answers_query() const
{
    const MemoResults& results = model_->results();
    if (results.query() != edit_->text())
        return false;
    // A row the user moved to is theirs. The empty query's first row is the
    // newest memo once every name is known; a word's first row, or the
    // offer of a new memo, only once every text is read: the memo sought
    // may be one not read yet.
    if (results.partial())
        return false;
    if (moved_)
        return true;
    if (results.words().empty())
        return index_.is_listed();
    return results.complete() && !index_.is_loading();
}

void SearchPopup::keep_status_height()
{
    // As tall as its tallest text: "…" may come from a taller fallback
    // font, and the list must not move when it shows.
    int height = 0;
    for (const QString& text : {COUNT.arg(0), COUNT.arg(0) + QStringLiteral("  ") + LOADING +
                                                  QStringLiteral("  ") + OPENS_WHEN_READ}) {
        status_->setText(text);
        height = std::max(height, status_->sizeHint().height());
    }
    status_->clear();
    status_->setFixedHeight(height);
}

void SearchPopup::update_status()
{
    // The first rows alone do not know the count: the last one stays until
    // the whole answer comes.
    if (!model_->results().partial())
        count_ = model_->is_new_row(0) ? 0 : model_->hit_count();
    QString text = COUNT.arg(count_);
    if (index_.is_loading())
        text += QStringLiteral("  ") + LOADING;
    if (choose_pending_)
        text += QStringLiteral("  ") + OPENS_WHEN_READ;
    if (status_->text() != text) {
        status_->setText(text);
        // Naming the label anew tells a screen reader the count changed.
        status_->setAccessibleName(text);
    }
}

void SearchPopup::move_to(int row)
{
    model_->show_rows(row + 1);
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    row = std::clamp(row, 0, rows - 1);
    moved_ = row != 0;
    list_->setCurrentIndex(model_->index(row));
}

void SearchPopup::choose(int row)
{
    choose_pending_ = false;
    if (row < 0 || row >= model_->rowCount())
        return;
    const QString query = edit_->text();
    if (model_->is_new_row(row)) {
        close();
        emit create_requested(query.trimmed());
        return;
    }
    const MemoResults& results = model_->results();
    const MemoHit& hit = results.hits()[row];
    const QString path = results.path(hit);
    const QString memo_id = results.memo_id(hit);
    close();
    emit memo_chosen(path, memo_id, query);
}

bool SearchPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = list_->currentIndex().row();
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        move_to(row + (key->key() == Qt::Key_Up ? -1 : 1));
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QApplication::sendEvent(list_, event);
        moved_ = list_->currentIndex().row() > 0;
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The list may not answer what was typed yet, or not know every name.
        if (!answers_query()) {
            choose_pending_ = true;
            update_status();
            return true;
        }
        choose(row);
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}
