#pragma once

#include "core/async.h"
#include "core/instant.h"
#include "delayed_call.h"
#include "push_device_storage.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class PushDeviceApi;

// The push service's token operations. Linux has no such service, so there
// is no implementation here; the composition root is given none.
class FirebasePushTokenSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The push token, or none when the user denied notifications. Raises when
    // no token could be had.
    virtual QCoro::Task<std::optional<QString>> requestToken() = 0;

Q_SIGNALS:
    void tokenRefreshed(const QString &token);
};

// Registers this device for push with the backend under a stable device id,
// again whenever the token changes, retries failed attempts every 5 s, and
// removes the registration at sign-out.
class FirebasePushRegistration : public QObject {
    Q_OBJECT
public:
    using Getter = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds retryDelay{5000};
    static constexpr Micros registrationLifetime = std::chrono::minutes(15);

    FirebasePushRegistration(std::shared_ptr<PushDeviceApi> api,
                             std::shared_ptr<FirebasePushTokenSource> tokens,
                             PreferencesPushDeviceStorage storage, Clock clock = systemClock(),
                             DelayedCallFactory timers = qtDelayedCalls(), QObject *parent = nullptr);
    ~FirebasePushRegistration() override;

    [[nodiscard]] bool isStarted() const { return m_started; }

    QCoro::Task<void> start(Getter sessionToken, Getter workspaceId);
    QCoro::Task<void> stop(std::optional<QString> sessionToken, std::optional<QString> workspaceId,
                           bool unregister = false);
    void dispose();

private:
    QCoro::Task<void> obtainAndRegister();
    QCoro::Task<void> requestAndRegister();
    QCoro::Task<void> registerToken(QString token);
    QCoro::Task<void> sendRegistration(QString deviceId, QString sessionToken, QString token,
                                       QString workspaceId);
    [[nodiscard]] bool recentlyRegistered(const QString &token) const;
    void armRetry();

    struct Flight {
        quint64 id = 0;
        SharedResult<void> result;
    };
    struct Send {
        quint64 id = 0;
        QString token;
        SharedResult<void> result;
    };

    std::shared_ptr<PushDeviceApi> m_api;
    std::shared_ptr<FirebasePushTokenSource> m_tokens;
    PreferencesPushDeviceStorage m_storage;
    Clock m_clock;
    DelayedCallFactory m_timers;

    Getter m_sessionToken;
    Getter m_workspaceId;
    bool m_started = false;
    QString m_deviceId;
    QMetaObject::Connection m_refresh;
    std::unique_ptr<DelayedCall> m_retry;
    std::optional<Flight> m_obtain;
    std::optional<Send> m_send;
    quint64 m_nextFlight = 0;
    std::optional<QString> m_lastToken;
    std::optional<Instant> m_lastRegisteredAt;
};

} // namespace velmorix
