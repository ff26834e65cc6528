#pragma once

// When the window's next draft pass is due. The first change after a pass
// starts the clock; further changes do not restart it, so steady typing is
// drafted about once a second rather than never, and no change waits longer
// than one delay for its draft. Times are a monotonic clock's milliseconds.
// QtCore only.

#include <QtGlobal>

#include <optional>

class DraftClock
{
public:
    static constexpr qint64 DELAY_MS = 1000;

    // A change at `now_ms`. Returns the milliseconds until the pass when this
    // change started the clock (the caller arms its timer with them), nullopt
    // when a pass is due already.
    std::optional<qint64> change(qint64 now_ms);
    // The pass ran (or is under way): the next change starts the clock again.
    void pass();

    [[nodiscard]] bool running() const { return due_ms_.has_value(); }
    // When the pass is due; nullopt while the clock is stopped.
    [[nodiscard]] std::optional<qint64> due_ms() const { return due_ms_; }

private:
    std::optional<qint64> due_ms_;
};
