#include "search/memo_index.h"

#include "rules/naming.h"
#include "search/folder_watch.h"
#include "search/index_threads.h"
#include "search/memo_matching.h"
#include "search/memo_reading.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace
{

// Answers while memos are still read come at most this often.
constexpr qint64 ANSWER_EVERY_NS = 30'000'000;
constexpr int WATCH_DELAY_MS = 150;
constexpr qint64 NS_PER_MS = 1'000'000;
// After a deleted memo's name.
const QString DELETED_MARK = QStringLiteral(" (削除済み)");

} // namespace

// ---------------------------------------------------------------- the index's thread

// Reads the memos (memo_reading) and keeps the last query's hits up to date
// with them.
struct MemoIndex::Worker {

    explicit Worker(MemoIndex* owner) : owner_(owner) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // ---- asked from the window's thread, under `mutex`
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::optional<ReadRequest> refresh;
    std::optional<std::vector<OpenMemo>> open;
    std::optional<QString> query;
    std::optional<FoldRules> rules;
    std::vector<QByteArray> touched; // names in the main folder changed since
    std::shared_ptr<const MemoSnapshot> published = std::make_shared<MemoSnapshot>();
    std::atomic<quint64> asked{0};
    std::thread thread;
    // The window's own schedule, or just below it, which a query asked runs
    // under.
    Schedule normal = schedule_below(pthread_self());
    // Lifted to `normal` by a query asked, until it is answered.
    bool lifted = false;

    void run();
    // Files read from disk; asked from any thread.
    [[nodiscard]] quint64 files_read() const { return reader_.files_read(); }

private:
    void apply_rules(const FoldRules& next);
    void list_step();
    void read_step();
    // Reads the files of the main folder a watch saw change again and puts
    // them in place, keeping every other memo and the hits found in them.
    void apply_touched();
    void publish();
    void search_all();
    void answer();
    // Hands `results` to the window's thread, with how far the refreshes are.
    void post(const std::shared_ptr<const MemoResults>& results);
    [[nodiscard]] bool cancelled() const { return asked.load() != generation_; }

    MemoIndex* owner_;
    MemoReader reader_;
    bool has_query_ = false;
    QString query_;
    std::vector<SearchWord> words_;
    std::vector<SearchWord> last_words_; // what hits_ answer when narrow_
    quint64 generation_ = 0;
    std::vector<MemoHit> hits_;
    bool hits_valid_ = false;
    std::shared_ptr<const MemoSnapshot> hits_memos_; // what hits_ were found in
    bool narrow_ = false;                            // the query asked only narrows the last one
    bool answer_due_ = false;
    QElapsedTimer since_answer_;
};

void MemoIndex::Worker::run()
{
    // It waits, lists and reads as a batch thread, so neither a request nor
    // the next step takes the processor from the window's thread; a query
    // with words is answered as an ordinary thread, with its helpers.
    {
        const std::lock_guard lock(mutex);
        if (!lifted)
            set_batch(pthread_self(), true, normal);
    }
    since_answer_.start();
    for (;;) {
        std::optional<ReadRequest> refresh_request;
        std::optional<std::vector<OpenMemo>> open_request;
        std::optional<QString> query_request;
        std::optional<FoldRules> rules_request;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] {
                return stop || rules || refresh || open || query || reader_.is_listing() ||
                       reader_.is_reading() || answer_due_ || (has_query_ && !hits_valid_) ||
                       !touched.empty() || reader_.has_touched();
            });
            if (stop)
                return;
            refresh_request.swap(refresh);
            open_request.swap(open);
            query_request.swap(query);
            rules_request.swap(rules);
            reader_.add_touched(std::exchange(touched, {}));
        }
        if (rules_request)
            apply_rules(*rules_request);
        if (open_request) {
            reader_.set_open_memos(*open_request);
            publish();
            hits_valid_ = false;
        }
        if (refresh_request)
            reader_.start_listing(*std::move(refresh_request));
        if (query_request) {
            has_query_ = true;
            query_ = *query_request;
            std::vector<SearchWord> words = split_query(query_, reader_.rules());
            // A query that only adds to the last one looks among its hits.
            // The empty query's hits leave out memos listed only when matched.
            narrow_ = hits_valid_ && hits_memos_ == published && !words_.empty() &&
                      std::all_of(words_.begin(), words_.end(), [&](const SearchWord& old) {
                          return std::any_of(words.begin(), words.end(),
                                             [&](const SearchWord& w) { return w.implies(old); });
                      });
            last_words_ = std::exchange(words_, std::move(words));
            generation_ = asked.load();
            hits_valid_ = false;
        }
        if (has_query_ && !hits_valid_) {
            // The window waits for this answer alone: the thread was lifted
            // as it was asked (or is now, for words asked again), and goes
            // back once no other query waits.
            {
                const std::lock_guard lock(mutex);
                if (!lifted && !words_.empty()) {
                    set_batch(pthread_self(), false, normal);
                    lifted = true;
                }
            }
            search_all();
            const std::lock_guard lock(mutex);
            if (lifted && !query) {
                set_batch(pthread_self(), true, normal);
                lifted = false;
            }
        } else if (reader_.is_listing()) {
            list_step();
        } else if (reader_.is_reading()) {
            read_step();
        } else if (reader_.has_touched()) {
            apply_touched();
        } else if (answer_due_) {
            answer();
        }
    }
}

void MemoIndex::Worker::apply_rules(const FoldRules& next)
{
    reader_.set_rules(next);
    hits_valid_ = false;
    hits_.clear();
    words_ = split_query(query_, reader_.rules());
    last_words_.clear();
    publish();
}

void MemoIndex::Worker::list_step()
{
    if (!reader_.list_step())
        return;
    hits_valid_ = false;
    publish();
    answer_due_ = true;
}

void MemoIndex::Worker::read_step()
{
    const ReadStep step = reader_.read_step();
    publish();
    if (!has_query_ || !hits_valid_) {
        answer_due_ = answer_due_ || !reader_.is_reading();
        return;
    }
    const std::shared_ptr<const MemoSnapshot> memos = published;
    const auto in_step = [&](const MemoHit& hit) {
        return qsizetype(hit.memo) >= step.from && qsizetype(hit.memo) < step.to;
    };
    if (words_.empty()) {
        // The empty query lists every memo, its text read or not, but those
        // found not to be text: only they can leave it.
        if (step.excluded) {
            std::erase_if(hits_, [&](const MemoHit& hit) {
                return in_step(hit) && memos->record(hit.memo).kind() == MemoRecord::Kind::excluded;
            });
        }
    } else {
        // Only the memos just read can have changed their answer.
        std::vector<MemoHit> fresh;
        if (!find_hits(*memos, words_, step.from, step.to, fresh, [this] { return cancelled(); }))
            return; // the next query is waiting
        std::erase_if(hits_, in_step);
        if (!fresh.empty()) {
            rank_hits(*memos, fresh);
            std::vector<MemoHit> merged;
            merged.reserve(hits_.size() + fresh.size());
            std::merge(
                hits_.begin(), hits_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
                [&](const MemoHit& a, const MemoHit& b) { return ranks_before(*memos, a, b); });
            hits_ = std::move(merged);
        }
    }
    hits_memos_ = memos;
    answer_due_ = true;
    if (!reader_.is_reading() || since_answer_.nsecsElapsed() >= ANSWER_EVERY_NS)
        answer();
}

void MemoIndex::Worker::apply_touched()
{
    const std::optional<FilesMoved> moved = reader_.read_touched();
    if (!moved)
        return;
    const qsizetype old_count = moved->old_count;
    const qsizetype placed = moved->count;
    const std::vector<qint64>& moved_to = moved->moved_to;
    const bool hits_kept = has_query_ && hits_valid_ && hits_memos_ == published;
    publish();
    if (!hits_kept) {
        hits_valid_ = false;
        return;
    }
    // The hits follow their memos; only the fresh ones are looked at.
    const std::shared_ptr<const MemoSnapshot> memos = published;
    std::vector<MemoHit> kept;
    kept.reserve(hits_.size());
    for (MemoHit hit : hits_) {
        if (qsizetype(hit.memo) >= old_count) {
            hit.memo = quint32(qsizetype(hit.memo) - old_count + placed);
        } else if (moved_to[hit.memo] >= 0) {
            hit.memo = quint32(moved_to[hit.memo]);
        } else {
            continue;
        }
        kept.push_back(hit);
    }
    std::vector<MemoHit> found;
    for (const qint64 at : moved->fresh_at)
        find_hits(*memos, words_, at, at + 1, found, {});
    rank_hits(*memos, found);
    hits_.clear();
    std::merge(kept.begin(), kept.end(), found.begin(), found.end(), std::back_inserter(hits_),
               [&](const MemoHit& a, const MemoHit& b) { return ranks_before(*memos, a, b); });
    hits_memos_ = memos;
    answer();
}

void MemoIndex::Worker::publish()
{
    auto snapshot = std::make_shared<const MemoSnapshot>(reader_.memos());
    const std::lock_guard lock(mutex);
    published = std::move(snapshot);
}

void MemoIndex::Worker::search_all()
{
    const std::shared_ptr<const MemoSnapshot> memos = published;
    const LastHits last{last_words_, hits_};
    const bool narrow = narrow_ && hits_memos_ == memos;
    // Over many memos the rows on screen come first, and the whole answer
    // (and its count) follows behind them, below the window's thread.
    const auto first_rows = [&](std::vector<MemoHit>&& rows) {
        post(std::make_shared<const MemoResults>(query_, memos, std::move(rows),
                                                 reader_.is_complete(), reader_.rules(), true));
        const std::lock_guard lock(mutex);
        if (lifted) {
            set_batch(pthread_self(), true, normal);
            lifted = false;
        }
    };
    std::vector<MemoHit> hits;
    if (!search_memos(*memos, words_, narrow ? &last : nullptr, hits, first_rows,
                      [this] { return cancelled(); }))
        return;
    hits_ = std::move(hits);
    hits_memos_ = memos;
    hits_valid_ = true;
    answer();
}

void MemoIndex::Worker::post(const std::shared_ptr<const MemoResults>& results)
{
    const quint64 generation = generation_;
    const quint64 listed = reader_.listed_number();
    const quint64 finished = reader_.finished_number();
    MemoIndex* owner = owner_;
    QMetaObject::invokeMethod(
        owner,
        [owner, results, generation, listed, finished] {
            owner->on_answer(results, generation, listed, finished);
        },
        Qt::QueuedConnection);
}

void MemoIndex::Worker::answer()
{
    answer_due_ = false;
    since_answer_.restart();
    std::shared_ptr<const MemoResults> results;
    if (has_query_ && hits_valid_)
        results = std::make_shared<const MemoResults>(query_, published, hits_,
                                                      reader_.is_complete(), reader_.rules());
    post(results);
}

// ---------------------------------------------------------------- MemoIndex

MemoIndex::MemoIndex(QObject* parent) : QObject(parent), worker_(std::make_shared<Worker>(this))
{
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

MemoIndex::~MemoIndex()
{
    if (watch_thread_) {
        // The thread deletes what it was left to delete as it ends.
        if (watcher_)
            watcher_->deleteLater();
        watch_thread_->quit();
        watch_thread_->wait();
    }
    // The thread posts to this object; it must be done before it goes.
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
    }
    worker_->wake.notify_all();
    worker_->thread.join();
}

void MemoIndex::refresh(const QString& folder, const QStringList& extra_files,
                        const ChosenEncodings& encodings)
{
    // A folder watched since it was listed is known as it stands: the
    // answers come from what is kept, and its changes follow as they come.
    // A folder missing when the watch began is not watched: it is listed.
    if (watcher_ && watched_folder_ && refresh_asked_ > 0 && folder == folder_ &&
        extra_files == extra_files_ && encodings == encodings_ && !changed_all_)
        return;
    changed_all_ = false;
    changed_.clear();
    folder_ = folder;
    extra_files_ = extra_files;
    encodings_ = encodings;
    ++refresh_asked_;
    loading_ = true;
    listed_ = false;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->refresh = ReadRequest{folder, extra_files, refresh_asked_, encodings};
    }
    worker_->wake.notify_all();
    if (watcher_)
        watch(folder_);
}

void MemoIndex::set_open_memos(const std::vector<OpenMemo>& memos)
{
    open_ = memos;
    offer_memos();
}

void MemoIndex::set_deleted_memos(const QList<DeletedMemoText>& memos)
{
    deleted_ = memos;
    offer_memos();
}

std::optional<QString> MemoIndex::deleted_text(const QString& memo_id) const
{
    for (const DeletedMemoText& gone : deleted_) {
        if (!memo_id.isEmpty() && gone.memo_id == memo_id)
            return gone.text;
    }
    return std::nullopt;
}

void MemoIndex::offer_memos()
{
    std::vector<OpenMemo> memos = open_;
    for (const DeletedMemoText& gone : std::as_const(deleted_)) {
        memos.push_back({{},
                         file_stem(gone.path) + DELETED_MARK,
                         gone.text,
                         gone.memo_id,
                         false,
                         gone.time.toMSecsSinceEpoch() * NS_PER_MS,
                         true});
    }
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->open = std::move(memos);
    }
    worker_->wake.notify_all();
}

void MemoIndex::set_fold_rules(const FoldRules& rules)
{
    if (rules == rules_)
        return;
    rules_ = rules;
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->rules = rules;
    }
    worker_->wake.notify_all();
    offer_memos();
    if (refresh_asked_ > 0)
        refresh(folder_, extra_files_, encodings_);
}

void MemoIndex::ask(const QString& query)
{
    {
        const std::lock_guard lock(worker_->mutex);
        worker_->asked.fetch_add(1);
        worker_->query = query;
        // Lifted before it wakes, so a batch thread's wait for its turn is
        // no part of the answer.
        if (!worker_->lifted) {
            set_batch(worker_->thread.native_handle(), false, worker_->normal);
            worker_->lifted = true;
        }
    }
    worker_->wake.notify_all();
}

void MemoIndex::set_watching(bool on)
{
    if (!on) {
        if (watcher_)
            watcher_->deleteLater();
        watcher_ = nullptr;
        return;
    }
    if (watcher_)
        return;
    if (!watch_thread_) {
        // Watching a folder costs the system a look at every name it holds:
        // tens of milliseconds at a hundred thousand, so not on this thread.
        watch_thread_ = new QThread(this);
        watch_thread_->start();
    }
    watcher_ = new FolderWatch;
    watcher_->moveToThread(watch_thread_);
    if (!watch_timer_) {
        watch_timer_ = new QTimer(this);
        watch_timer_->setSingleShot(true);
        watch_timer_->setInterval(WATCH_DELAY_MS);
        connect(watch_timer_, &QTimer::timeout, this, &MemoIndex::follow_changes);
    }
    // A file written, added or removed is read again once the changes
    // pause, on the index's thread; only when the system lost track of
    // them is the folder listed again. Not pushed back by later changes,
    // so a folder written all the time is still followed within a second.
    // The watcher goes before the timer, which the index owns.
    watcher_->on_change = [this, timer = watch_timer_](const QList<QByteArray>& names,
                                                       bool overflow) {
        QMetaObject::invokeMethod(timer, [this, timer, names, overflow] {
            changed_all_ = changed_all_ || overflow;
            changed_.append(names);
            if (!timer->isActive())
                timer->start();
        });
    };
    watch(folder_);
}

void MemoIndex::follow_changes()
{
    if (changed_all_) {
        refresh(folder_, extra_files_, encodings_);
        return;
    }
    {
        const std::lock_guard lock(worker_->mutex);
        for (const QByteArray& name : std::as_const(changed_))
            worker_->touched.push_back(name);
    }
    changed_.clear();
    worker_->wake.notify_all();
}

void MemoIndex::watch(const QString& folder)
{
    watched_folder_ = !folder.isEmpty() && QFileInfo(folder).isDir();
    QMetaObject::invokeMethod(watcher_, [watcher = watcher_, folder] { watcher->watch(folder); });
}

void MemoIndex::on_answer(const std::shared_ptr<const MemoResults>& results, quint64 generation,
                          quint64 listed, quint64 finished)
{
    const bool was_loading = loading_;
    listed_ = listed >= refresh_asked_;
    loading_ = finished < refresh_asked_;
    if (results && generation == worker_->asked.load()) {
        results_ = results;
        emit answered();
    }
    if (was_loading && !loading_)
        emit loaded();
}

std::shared_ptr<const MemoSnapshot> MemoIndex::snapshot() const
{
    const std::lock_guard lock(worker_->mutex);
    return worker_->published;
}

quint64 MemoIndex::files_read() const
{
    return worker_->files_read();
}

qint64 MemoIndex::held_bytes() const
{
    const std::shared_ptr<const MemoSnapshot> memos = snapshot();
    qint64 total = 0;
    for (qsizetype i = 0; i < memos->size(); ++i)
        total += memos->record(i).held_bytes();
    return total;
}
