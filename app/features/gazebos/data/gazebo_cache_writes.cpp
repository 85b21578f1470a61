/*
 * Runs the gazebo cache's writes one after another by chaining coroutines. Each queued write
 * becomes a step that awaits the current tail before touching the cache, and a guard around that
 * step becomes the next tail. The guard reports and swallows the step's failure, so the chain goes
 * on. Both coroutines are static and reach the queue only through a QPointer, so they can outlive
 * it.
 */
#include "gazebo_cache_writes.h"

#include "core/diagnostics/caught_failure.h"
#include "features/gazebos/data/gazebo_cache.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QCoro::Task<void> done() {
    co_return;
}

} // namespace

// Appends without removing duplicates; an id put in by one change and taken out by the other ends
// up in both lists.
void GazeboListChange::merge(GazeboListChange other) {
    std::move(other.upserted.begin(), other.upserted.end(), std::back_inserter(upserted));
    std::move(other.removed.begin(), other.removed.end(), std::back_inserter(removed));
    std::move(other.eventIds.begin(), other.eventIds.end(), std::back_inserter(eventIds));
}

GazeboCacheWrites::GazeboCacheWrites(IsCurrent isCurrent, Report report, QObject *parent)
    : QObject(parent)
    , m_isCurrent(std::move(isCurrent))
    , m_report(std::move(report))
    , m_tail(SharedResult<void>::start(done())) {
}

GazeboCacheWrites::~GazeboCacheWrites() = default;

// Steps already queued hold their own copy of the old tail and still run, so a write queued after
// this can overlap them.
void GazeboCacheWrites::restart() {
    m_tail = SharedResult<void>::start(done());
}

QCoro::Task<void> GazeboCacheWrites::enqueue(GazeboCacheWrite write, std::uint64_t generation,
                                             bool propagateError) {
    const SharedResult<void> step = SharedResult<void>::start(
        run(m_tail, QPointer<GazeboCacheWrites>(this), std::move(write), generation));
    m_tail = SharedResult<void>::start(guard(step, QPointer<GazeboCacheWrites>(this)));
    // A later enqueue replaces m_tail while this one waits, so the wait needs its own copy.
    const SharedResult<void> tail = m_tail;
    if (propagateError)
        co_await step;
    else
        co_await tail;
}

QCoro::Task<void> GazeboCacheWrites::run(SharedResult<void> previous,
                                         QPointer<GazeboCacheWrites> self, GazeboCacheWrite write,
                                         std::uint64_t generation) {
    try {
        co_await previous;
    } catch (...) {
        // Only the order is awaited here: the earlier write reported its own
        // failure, and this write runs regardless.
    }
    // Asked after the wait, because the queue may be destroyed or the generation left behind while
    // earlier writes ran.
    if (!self || !self->m_isCurrent(generation))
        co_return;
    // A captured null cache drops the write instead of falling back to the attached one. The local
    // pointer keeps the cache alive if setCache swaps it during the write.
    const std::shared_ptr<GazeboCache> cache = write.cache ? *write.cache : self->m_cache;
    if (!cache)
        co_return;
    std::vector<QString> eventIds = std::move(write.change.eventIds);
    if (write.snapshot)
        co_await cache->replaceSnapshot(std::move(write.change.upserted), std::move(eventIds),
                                        write.cursor, write.sequence, write.save);
    else
        co_await cache->apply(std::move(write.change.upserted), std::move(write.change.removed),
                              std::move(eventIds), write.cursor, write.sequence, write.save);
}

QCoro::Task<void> GazeboCacheWrites::guard(SharedResult<void> step,
                                           QPointer<GazeboCacheWrites> self) {
    try {
        co_await step;
    } catch (...) {
        if (self)
            self->m_report(u"event=cache_write outcome=failed type="_s +
                           failureTypeName(std::current_exception()));
    }
}

} // namespace velmorix
