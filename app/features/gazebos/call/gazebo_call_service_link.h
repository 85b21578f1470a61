#pragma once

#include "features/gazebos/call/gazebo_call_core.h"

#include <cstdint>
#include <optional>

namespace velmorix {

// The platform's call service for the running call: prepared before the
// connect, started once connected, kept up to date, stopped with the call.
// Owns the identity (nonce and call generation) the service knows the call by.
class GazeboCallServiceLink final {
public:
    explicit GazeboCallServiceLink(GazeboCallCore &core);

    [[nodiscard]] std::optional<QString> sessionNonce() const { return m_sessionNonce; }
    [[nodiscard]] std::optional<std::int64_t> callGeneration() const { return m_callGeneration; }
    // Whether the service's request is about the running call.
    [[nodiscard]] bool names(const QString &gazeboId, const QString &nonce,
                             std::int64_t generation) const;
    void forget();

    struct Identity {
        QString nonce;
        std::int64_t generation = 0;
    };
    // A new identity for the call, and the service prepared with it; without
    // a service, or one that cannot prepare, the call goes on without.
    QCoro::Task<Identity> prepare(Gazebo gazebo, std::uint64_t joinGeneration);
    QCoro::Task<void> start(Gazebo gazebo, std::uint64_t joinGeneration);
    void update();
    QCoro::Task<void> stopPrepared(QString gazeboId, QString nonce, std::int64_t generation);
    QCoro::Task<void> clearPreparedIdentity(QString nonce, std::int64_t generation);

private:
    GazeboCallCore &m_core;
    std::optional<QString> m_sessionNonce;
    std::optional<std::int64_t> m_callGeneration;
};

} // namespace velmorix
