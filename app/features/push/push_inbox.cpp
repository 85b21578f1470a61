/*
 * Turns push messages into a pending link and a badge count. Foreground messages update just the
 * badge; opened ones, and the message that launched the application, also offer their link. Each
 * change ends in paint(), which records the newest count and shares one running drain() among its
 * callers. start() takes a new generation and stop() clears m_started, so handlers from an earlier
 * run do nothing.
 */
#include "push_inbox.h"

#include "platform_app_badge.h"

#include <QCoroTimer>
#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmorix {
namespace {

// Gives fireAndForget a task to run; the parameter is a copy, so it stays valid after drain()
// resets m_painting.
QCoro::Task<void> awaitPainting(SharedResult<void> painting) {
    co_await painting;
}

} // namespace

PushInbox::PushInbox(std::shared_ptr<FirebasePushMessages> messages,
                     std::shared_ptr<PlatformAppBadge> badge, DelayedCallFactory timers,
                     QObject *parent)
    : QObject(parent)
    , m_messages(std::move(messages))
    , m_badge(std::move(badge))
    , m_timers(std::move(timers)) {
}

PushInbox::~PushInbox() = default;

QCoro::Task<void> PushInbox::start() {
    if (m_started)
        co_return;
    m_started = true;
    const quint64 generation = ++m_generation;
    // Both signals are connected before the wait below, so messages that arrive during it are not
    // missed.
    m_foreground = connect(m_messages.get(), &FirebasePushMessages::foregroundMessage, this,
                           [this, generation](const QVariantMap &data) {
                               if (const auto notification = PushNotification::fromData(data))
                                   received(*notification, generation);
                           });
    m_opened = connect(m_messages.get(), &FirebasePushMessages::openedMessage, this,
                       [this, generation](const QVariantMap &data) {
                           if (const auto notification = PushNotification::fromData(data))
                               tapped(*notification, generation);
                       });

    QPointer<PushInbox> guard(this);
    // The local pointer keeps the source alive during the wait, even if the inbox is destroyed
    // meanwhile.
    const std::shared_ptr<FirebasePushMessages> messages = m_messages;
    const std::optional<QVariantMap> launch = co_await messages->takeLaunchMessage();
    if (!guard || !launch)
        co_return;
    if (const auto notification = PushNotification::fromData(*launch))
        tapped(*notification, generation);
}

void PushInbox::received(const PushNotification &notification, quint64 generation) {
    if (!m_started || generation != m_generation)
        return;
    // A message without a badge leaves the last server count standing.
    if (notification.badge)
        m_serverBadge = notification.badge;
    fireAndForget(awaitPainting(paint()), u"push badge"_s);
}

void PushInbox::tapped(const PushNotification &notification, quint64 generation) {
    if (!m_started || generation != m_generation)
        return;
    if (notification.badge)
        m_serverBadge = notification.badge;
    offer(notification.deepLink);
    fireAndForget(awaitPainting(paint()), u"push badge"_s);
}

void PushInbox::offer(const PushDeepLink &link) {
    auto offered = std::make_shared<const PushDeepLink>(link);
    setPendingLink(offered);
    armExpiry(std::move(offered));
}

void PushInbox::setPendingLink(Link link) {
    const bool same = link == m_pendingLink || (link && m_pendingLink && *link == *m_pendingLink);
    if (same)
        return;
    m_pendingLink = std::move(link);
    Q_EMIT pendingLinkChanged();
}

void PushInbox::armExpiry(Link link) {
    m_expiry.reset();
    QPointer<PushInbox> guard(this);
    m_expiry = m_timers(linkLifetime, [guard, link] {
        if (!guard)
            return;
        guard->m_expiry.reset();
        if (guard->m_pendingLink == link)
            guard->setPendingLink(nullptr);
    });
}

void PushInbox::linkHandled(const Link &link) {
    if (!link || link != m_pendingLink)
        return;
    m_expiry.reset();
    setPendingLink(nullptr);
}

void PushInbox::linkDeferred(const Link &link) {
    if (!link || link != m_pendingLink)
        return;
    // The link gets the full 30 s again, counted from now.
    armExpiry(link);
}

void PushInbox::reportLocalUnread(int count) {
    // Counts reported before start() or after stop() are ignored.
    if (!m_started || m_localUnread == count)
        return;
    m_localUnread = count;
    fireAndForget(awaitPainting(paint()), u"push badge"_s);
}

SharedResult<void> PushInbox::paint() {
    // A local count wins over the server's once it is known: with 5 from the server and 3 reported
    // locally, 3 is painted. With neither, the badge goes to 0.
    m_nextCount = m_localUnread ? *m_localUnread : m_serverBadge.value_or(0);
    if (!m_painting)
        m_painting = SharedResult<void>::start(drain());
    return *m_painting;
}

QCoro::Task<void> PushInbox::drain() {
    QPointer<PushInbox> guard(this);
    // Changes made in the same turn are painted once.
    co_await QCoro::sleepFor(0ms);
    if (!guard)
        co_return;
    const std::shared_ptr<PlatformAppBadge> badge = m_badge;
    // Counts that arrive during show() overwrite each other in m_nextCount: if 4 and then 5 come
    // in while 3 is being shown, the next round paints 5 and 4 is skipped.
    while (guard && m_nextCount) {
        const int count = *m_nextCount;
        m_nextCount.reset();
        std::exception_ptr failure;
        try {
            co_await badge->show(count);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Cleared before rethrowing, or later paint() calls would join this failed run and
            // never start a new one.
            if (guard)
                m_painting.reset();
            std::rethrow_exception(failure);
        }
    }
    if (guard)
        m_painting.reset();
}

QCoro::Task<void> PushInbox::stop() {
    if (!m_started)
        co_return;
    // Cleared first, so messages and local counts that arrive from here on are ignored.
    m_started = false;
    m_expiry.reset();
    setPendingLink(nullptr);
    // Both counts must go before paint(), which would otherwise choose one of them instead of 0.
    m_serverBadge.reset();
    m_localUnread.reset();
    disconnect(m_foreground);
    disconnect(m_opened);
    // Shows 0, which removes the badge.
    const SharedResult<void> painting = paint();
    co_await painting;
}

void PushInbox::dispose() {
    fireAndForget(stop(), u"push inbox stop"_s);
    m_pendingLink.reset();
    disconnect(this, &PushInbox::pendingLinkChanged, nullptr, nullptr);
}

} // namespace velmorix
