#pragma once

#include "core/instant.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <memory>

namespace velmorix {

class CacheDatabase;

// The invite links this user created, so that a created link can be shown
// again after a restart. Every failure reaches the caller.
class InviteLinkCache final {
public:
    InviteLinkCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                    Clock clock = systemClock());

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // Invite id → link, every row of the account.
    QCoro::Task<std::map<QString, QString>> read();
    QCoro::Task<void> write(QString inviteId, QString url);
    QCoro::Task<void> forget(QString inviteId);

private:
    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
    Clock m_clock;
};

} // namespace velmorix
