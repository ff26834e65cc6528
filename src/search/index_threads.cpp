/*
 * Sets thread scheduling and runs one job at a time on a second thread. start() leaves the job in
 * job_, and whichever of loop() and finish() claims it first under mutex_ runs it. An empty job_
 * means that nothing is pending.
 */
#include "search/index_threads.h"

#include <QtGlobal>

#include <utility>

Schedule schedule_below(pthread_t thread)
{
    Schedule schedule;
    if (pthread_getschedparam(thread, &schedule.policy, &schedule.param) != 0)
        return {};
    // FIFO priority 10 becomes 9; one already at the policy's minimum stays, as a lower value
    // would be rejected.
    if ((schedule.policy == SCHED_FIFO || schedule.policy == SCHED_RR) &&
        schedule.param.sched_priority > sched_get_priority_min(schedule.policy))
        --schedule.param.sched_priority;
    return schedule;
}

void set_batch(pthread_t thread, bool on, const Schedule& normal)
{
#if defined(SCHED_BATCH)
    if (on) {
        const sched_param param{};
        pthread_setschedparam(thread, SCHED_BATCH, &param);
    } else if (pthread_setschedparam(thread, normal.policy, &normal.param) != 0) {
        const sched_param param{};
        pthread_setschedparam(thread, SCHED_OTHER, &param);
    }
#else
    Q_UNUSED(thread);
    Q_UNUSED(on);
    Q_UNUSED(normal);
#endif
}

StepHelper::~StepHelper()
{
    {
        const std::lock_guard lock(mutex_);
        // A job already running completes before the join; one merely offered is dropped.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void StepHelper::start(std::function<void()> job)
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { loop(); });
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        running_ = false;
    }
    wake_.notify_all();
}

void StepHelper::finish()
{
    std::unique_lock lock(mutex_);
    if (job_ && !running_) {
        // Emptied before unlocking, so the helper cannot run the same job too.
        const std::function<void()> job = std::exchange(job_, nullptr);
        lock.unlock();
        job();
        return;
    }
    done_.wait(lock, [this] { return !job_; });
}

void StepHelper::loop()
{
    set_batch(pthread_self(), true, Schedule{});
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || (job_ && !running_); });
        if (stop_)
            return;
        running_ = true;
        lock.unlock();
        // Runs unlocked, so job_ must not be replaced until finish() has returned.
        job_();
        lock.lock();
        job_ = nullptr;
        running_ = false;
        done_.notify_all();
    }
}
