#pragma once

#include "core/async.h"
#include "delayed_call.h"
#include "push_deep_link.h"
#include "push_notification.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmorix {

class PlatformAppBadge;

// The push service's message streams, as data maps. Linux has no such
// service, so there is no implementation here.
class FirebasePushMessages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The message whose notification launched the application, if any.
    virtual QCoro::Task<std::optional<QVariantMap>> takeLaunchMessage() = 0;

Q_SIGNALS:
    // A message that arrived while the application was in front.
    void foregroundMessage(const QVariantMap &data);
    // A message whose notification the user opened.
    void openedMessage(const QVariantMap &data);
};

// Turns the tapped push notification into a pending deep link for the home
// screen and keeps the icon badge equal to the unread count.
class PushInbox : public QObject {
    Q_OBJECT
public:
    using Link = std::shared_ptr<const PushDeepLink>;

    static constexpr std::chrono::milliseconds linkLifetime{30000};

    PushInbox(std::shared_ptr<FirebasePushMessages> messages,
              std::shared_ptr<PlatformAppBadge> badge, DelayedCallFactory timers = qtDelayedCalls(),
              QObject *parent = nullptr);
    ~PushInbox() override;

    // The link the home screen should open, or none.
    [[nodiscard]] Link pendingLink() const { return m_pendingLink; }
    // `link` must be the very object pendingLink holds.
    void linkHandled(const Link &link);
    void linkDeferred(const Link &link);

    [[nodiscard]] bool isStarted() const { return m_started; }

    QCoro::Task<void> start();
    QCoro::Task<void> stop();
    void dispose();
    void reportLocalUnread(int count);

Q_SIGNALS:
    void pendingLinkChanged();

private:
    void received(const PushNotification &notification, quint64 generation);
    void tapped(const PushNotification &notification, quint64 generation);
    void offer(const PushDeepLink &link);
    void setPendingLink(Link link);
    void armExpiry(Link link);
    SharedResult<void> paint();
    QCoro::Task<void> drain();

    std::shared_ptr<FirebasePushMessages> m_messages;
    std::shared_ptr<PlatformAppBadge> m_badge;
    DelayedCallFactory m_timers;

    Link m_pendingLink;
    std::unique_ptr<DelayedCall> m_expiry;
    bool m_started = false;
    quint64 m_generation = 0;
    QMetaObject::Connection m_foreground;
    QMetaObject::Connection m_opened;
    std::optional<int> m_serverBadge;
    std::optional<int> m_localUnread;
    std::optional<int> m_nextCount;
    std::optional<SharedResult<void>> m_painting;
};

} // namespace velmorix
