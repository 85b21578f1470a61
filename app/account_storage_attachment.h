#pragma once

#include "account_storage.h"
#include "app_service_graph.h"
#include "core/async.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class BackgroundDelivery;
class ChatListReadAhead;
struct ChatMove;

// The signed-in account's local storage: after sign-in its caches are
// attached to the stores and its durable outbox partition resumed; at a
// workspace leave or session end they are detached and, when asked, the
// account's rows forgotten. One attachment runs at a time; every step after
// an await checks that no session end raised the account generation.
class AccountStorageAttachment : public QObject {
    Q_OBJECT
public:
    // The workspace the session follower entered, while it runs.
    using FollowedWorkspace = std::function<std::optional<QString>()>;

    AccountStorageAttachment(AppServiceGraph &services, FollowedWorkspace followed,
                             QObject *parent = nullptr);
    ~AccountStorageAttachment() override;

    [[nodiscard]] const std::optional<AccountStorage> &storage() const { return m_account; }
    [[nodiscard]] const TimelineCacheServices &timelineCacheServices() const;
    [[nodiscard]] bool sendsHeldIn(const QString &chatId) const;
    [[nodiscard]] BackgroundDelivery *backgroundDelivery() const {
        return m_backgroundDelivery.get();
    }
    [[nodiscard]] std::shared_ptr<BackgroundDelivery> sharedBackgroundDelivery() const {
        return m_backgroundDelivery;
    }
    // Raised at every session end; work of an older generation stops.
    [[nodiscard]] int generation() const { return m_accountGeneration; }
    [[nodiscard]] static QString outboxWorkerName(int generation);

    void scheduleCacheAttach();
    // While a stored session is confirmed: the stored account's cached chat
    // list is read on a worker, for the attachment's hydrate to take.
    void readAheadChatList();
    // The workspace is left: background delivery stops, the outbox's work
    // stops and its partition stays for the next attachment.
    QCoro::Task<void> releaseWorkspaceStorage();
    // The session ends: running attachments stop at their next check, and
    // the one running is waited for.
    QCoro::Task<void> stopAttaching();
    // Takes the account's background delivery; the caller stops it.
    [[nodiscard]] std::shared_ptr<BackgroundDelivery> takeBackgroundDelivery() {
        return std::exchange(m_backgroundDelivery, {});
    }
    // Takes the account's outbox out of the attached storage.
    std::optional<AttachedOutbox> detachOutbox();
    // Whose rows and partitions the session end forgets.
    [[nodiscard]] const std::optional<QString> &registeredUserId() const {
        return m_registeredUserId;
    }
    [[nodiscard]] const std::optional<QString> &registeredSubject() const {
        return m_registeredSubject;
    }
    // `keepOutbox`: the session expired, so the account's unsent operations
    // stay, fenced, for when the same account signs in again.
    QCoro::Task<void> forgetCachedAccount(std::optional<QString> userId,
                                          std::optional<QString> subject, bool keepOutbox);
    // A chat whose access was revoked forgets its cached timeline and queue.
    void forgetChat(const QString &chatId);
    // A chat moved to another workspace takes its queued sends along.
    QCoro::Task<void> moveChat(ChatMove move);
    // Stops a delivery nobody holds any more.
    static QCoro::Task<void> stopDelivery(std::shared_ptr<BackgroundDelivery> delivery);
    // At exit: background delivery disposed, the outbox's work awaited
    // briefly and the database closed, keeping the partition.
    void stopOnExit();

    // What the tests read.
    [[nodiscard]] bool attachRunning() const { return m_cacheAttach.has_value(); }
    [[nodiscard]] int attachRuns() const { return m_cacheAttachRuns; }
    [[nodiscard]] const QString &storageNotice() const { return m_storageNotice; }

Q_SIGNALS:
    // The per-account services a screen reads changed.
    void servicesChanged();

private:
    QCoro::Task<void> runCacheAttachLoop(int generation);
    QCoro::Task<void> whenCacheAttachEnds(SharedResult<void> loop, quint64 serial);
    QCoro::Task<void> attachCache(int generation);
    QCoro::Task<void> attachCacheTo(std::shared_ptr<CacheDatabase> database, int generation,
                                    QString workspaceId, QString userId, QString accountKey,
                                    std::optional<QString> subject);
    QCoro::Task<void> startChatListReadAhead();
    // Replaces the attached storage; the screens are told only when they
    // would see other services.
    void setAccountStorage(std::optional<AccountStorage> next);
    // The cache file stayed where it was without a database: hold the chats
    // whose older sends it keeps, and try it again later.
    void waitForKeptCache(const QString &workspaceId, const QString &accountKey,
                          const std::optional<QString> &subject);
    // Tells the person, once, of unsent messages a damaged cache file took
    // with it (-1: how many is not known).
    void announceLostUnsent(std::int64_t lost);
    // Once per kind of trouble: the data folder takes no writes, or the disk
    // has no room; the app then runs without its cache.
    void announceDiskTrouble(bool noSpace);
    void showNotice();
    // The outbox runtime's session failure: revalidate, then renew that
    // runtime when the same account is still signed in.
    QCoro::Task<void> revalidateDurableOutbox(QPointer<MessageOutboxRuntime> runtime,
                                              int generation);
    [[nodiscard]] bool isCurrent(const QPointer<AccountStorageAttachment> &self,
                                 int generation) const;
    // Whether the session is still signed in to this account.
    [[nodiscard]] bool isFor(const QString &workspaceId, const QString &userId) const;
    [[nodiscard]] bool disposed() const { return m_services.isDisposed(); }

    AppServiceGraph &m_services;
    FollowedWorkspace m_followed;
    // Per-account storage.
    std::optional<AccountStorage> m_account;
    // Whose rows and partitions the session end forgets: the account last
    // registered, kept after a workspace leave.
    std::optional<QString> m_registeredUserId;
    std::optional<QString> m_registeredSubject;
    // Background delivery of the attached account; shared so that a stop in
    // progress keeps it alive.
    std::shared_ptr<BackgroundDelivery> m_backgroundDelivery;
    // While the cache file refuses writes or the disk is full: the unsent
    // messages per chat it holds, and the timer that tries it again.
    QHash<QString, int> m_heldChats;
    QTimer *m_cacheRetry = nullptr;
    std::optional<SharedResult<void>> m_cacheAttach;
    quint64 m_cacheAttachSerial = 0;
    bool m_cacheAttachAgain = false;
    // How many attachment runs started; for tests.
    int m_cacheAttachRuns = 0;
    // The last notice about the cache file, as shown.
    QString m_storageNotice;
    int m_accountGeneration = 0;
    // Asked once per process; the first attachment takes or drops it.
    bool m_chatListReadAheadAsked = false;
    bool m_chatListReadAheadOver = false;
    std::shared_ptr<ChatListReadAhead> m_chatListReadAhead;
};

} // namespace velmorix
