#pragma once

// The threads the search index works on, and how they give way to the
// window's: a batch thread waits for its turn, and a typed query runs just
// below the window's thread. A step helper shares a step's work with a
// second thread. QtCore only; POSIX threads.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

// How a thread is scheduled: a typed query runs as the window's thread does,
// so nothing the window would not wait for comes before it.
struct Schedule {
    int policy = SCHED_OTHER;
    sched_param param{};
};

// Just below `thread`'s own where priorities rank threads (real time), so
// the window's thread still comes first when both want the processor.
[[nodiscard]] Schedule schedule_below(pthread_t thread);

// A batch thread never takes the processor from the window's thread as it
// wakes: it waits for its turn. Off, the thread goes back to `normal`.
void set_batch(pthread_t thread, bool on, const Schedule& normal);

// A second thread the listing and the reading share their work with, one
// job at a time, as the system calls and the folding of a hundred thousand
// files keep one processor busy for seconds. It runs as a batch thread.
class StepHelper
{
public:
    StepHelper() = default;
    ~StepHelper();
    StepHelper(const StepHelper&) = delete;
    StepHelper& operator=(const StepHelper&) = delete;

    // Offers `job` to the helper while the caller goes on. The caller must
    // finish() before it touches anything the job does.
    void start(std::function<void()> job);
    // Waits for the job when the helper has started it; one the helper had
    // no processor for yet is taken back and run here (a job that takes its
    // work piece by piece finds none left).
    void finish();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;
    bool running_ = false; // the helper has taken job_
    bool stop_ = false;
    std::thread thread_;
};
