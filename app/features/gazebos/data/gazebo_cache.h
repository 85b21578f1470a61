#pragma once

#include "features/gazebos/domain/gazebo.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;

struct CachedGazebos {
    std::vector<Gazebo> gazebos; // in Gazebo::compare order
    std::optional<QString> cursor;
    QSet<QString> eventIds;
    std::optional<std::int64_t> sequence;
};

// One account's gazebos and the gazebo store's sync bookkeeping in the cache
// database. An active recording session is never stored: the store learns it
// again from the backend. Each write is one transaction inside the
// database's write guard; nothing awaits while a transaction is open.
class GazeboCache final {
public:
    GazeboCache(std::shared_ptr<CacheDatabase> database, QString accountKey);

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // None when the account has neither gazebo rows nor a recovery row, or
    // when reading fails; never throws. Unreadable rows are skipped and stay.
    QCoro::Task<std::optional<CachedGazebos>> read();

    // Upserts, removes and remembers event ids; the recovery row is written
    // only with `saveCursor` (then even an absent cursor or sequence).
    // Failures reach the caller and leave nothing half-written.
    QCoro::Task<void> apply(std::vector<Gazebo> upserted = {}, std::vector<QString> removed = {},
                            std::vector<QString> eventIds = {}, std::optional<QString> cursor = {},
                            std::optional<std::int64_t> sequence = {}, bool saveCursor = false);

    // Replaces the account's three tables by the given state; the recovery
    // row is written only with `saveBoundary`.
    QCoro::Task<void> replaceSnapshot(std::vector<Gazebo> gazebos,
                                      std::vector<QString> eventIds = {},
                                      std::optional<QString> cursor = {},
                                      std::optional<std::int64_t> sequence = {},
                                      bool saveBoundary = false);

private:
    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
};

} // namespace velmorix
