#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace velmorix {

class CacheDatabase;

// The GIFs used last, as the JSON objects of their items. Every failure
// reaches the caller.
class RecentGifsCache final {
public:
    static constexpr int limit = 24;

    RecentGifsCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                    Clock clock = systemClock());

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // Up to 24 items, most recently used first; rows that are not a JSON
    // object are skipped.
    QCoro::Task<std::vector<Json>> read();
    // Records a use; only the 24 latest rows of the account remain.
    QCoro::Task<void> remember(QString assetId, Json item);

private:
    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
    Clock m_clock;
};

} // namespace velmorix
