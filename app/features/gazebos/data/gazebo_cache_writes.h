#pragma once

#include "core/async.h"
#include "features/gazebos/domain/gazebo.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class GazeboCache;

// What a step of the gazebo list changed: gazebos put or taken out, and the
// event ids it consumed.
struct GazeboListChange {
    std::vector<Gazebo> upserted;
    std::vector<QString> removed;
    std::vector<QString> eventIds;

    [[nodiscard]] bool empty() const {
        return upserted.empty() && removed.empty() && eventIds.empty();
    }
    void merge(GazeboListChange other);
};

// One cache write of the queue.
struct GazeboCacheWrite {
    bool snapshot = false; // replaceSnapshot, else apply
    GazeboListChange change;
    std::optional<QString> cursor;
    std::optional<std::int64_t> sequence;
    bool save = false;
    // The cache captured when the write was prepared; none: the one
    // attached when the write runs.
    std::optional<std::shared_ptr<GazeboCache>> cache;
};

// The gazebo store's cache and its writes, run one after another in the
// order they were queued. A write prepared in a generation the store has
// left is dropped; a failed write is reported and does not stop the next.
class GazeboCacheWrites final : public QObject {
    Q_OBJECT
public:
    using IsCurrent = std::function<bool(std::uint64_t generation)>;
    using Report = std::function<void(const QString &line)>;

    GazeboCacheWrites(IsCurrent isCurrent, Report report, QObject *parent = nullptr);
    ~GazeboCacheWrites() override;

    [[nodiscard]] const std::shared_ptr<GazeboCache> &cache() const { return m_cache; }
    void setCache(std::shared_ptr<GazeboCache> cache) { m_cache = std::move(cache); }

    // Runs after every write queued before it. Awaiting it waits for the
    // queue up to this write; with `propagateError` its own failure reaches
    // the awaiter, else it was only reported.
    QCoro::Task<void> enqueue(GazeboCacheWrite write, std::uint64_t generation,
                              bool propagateError = false);
    // Later writes no longer wait for the ones queued so far.
    void restart();

private:
    static QCoro::Task<void> run(SharedResult<void> previous, QPointer<GazeboCacheWrites> self,
                                 GazeboCacheWrite write, std::uint64_t generation);
    static QCoro::Task<void> guard(SharedResult<void> step, QPointer<GazeboCacheWrites> self);

    IsCurrent m_isCurrent;
    Report m_report;
    std::shared_ptr<GazeboCache> m_cache;
    SharedResult<void> m_tail;
};

} // namespace velmorix
