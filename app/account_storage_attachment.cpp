// Storage attachment: after sign-in the signed-in account's caches are
// attached and its durable outbox partition resumed. One attachment runs at
// a time; every step after an await checks that the root is still mounted
// and that no session end raised the account generation meanwhile.

#include "account_storage_attachment.h"

#include "core/console.h"
#include "core/ui/toast_messenger.h"
#include "features/attachments/data/attachment_services.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/chat_list_read_ahead.h"
#include "features/cache/invite_link_cache.h"
#include "features/cache/outbox_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/gazebos/data/gazebo_cache.h"
#include "features/messages/data/background_delivery.h"
#include "features/messages/data/message_outbox_start.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/outbox/data/outbox_migrations.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// How long quitting waits for the account's storage work in flight.
constexpr std::chrono::milliseconds exitQuietLimit{2000};

std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One step of forgetting an account: a failure is logged and the next step
// runs, so a failed delete never leaves the account's rows behind.
template<typename T> QCoro::Task<bool> attempt(QCoro::Task<T> step, QString label) {
    try {
        co_await std::move(step);
        co_return true;
    } catch (...) {
        detail::logDetachedFailure(label, std::current_exception());
        co_return false;
    }
}

} // namespace

AccountStorageAttachment::AccountStorageAttachment(AppServiceGraph &services,
                                                   FollowedWorkspace followed, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_followed(std::move(followed)) {
}

AccountStorageAttachment::~AccountStorageAttachment() = default;

const TimelineCacheServices &AccountStorageAttachment::timelineCacheServices() const {
    static const TimelineCacheServices none;
    return m_account ? m_account->services : none;
}

QString AccountStorageAttachment::outboxWorkerName(int generation) {
    return u"app-outbox-worker-"_s + QString::number(generation);
}

QCoro::Task<void> AccountStorageAttachment::stopAttaching() {
    // Running attachments stop at their next check.
    ++m_accountGeneration;
    m_cacheAttachAgain = false;
    if (!m_cacheAttach)
        co_return;
    SharedResult<void> running = *m_cacheAttach;
    try {
        co_await running;
    } catch (...) {
        // Already logged where the loop ends; the session end goes on.
    }
}

bool AccountStorageAttachment::isCurrent(const QPointer<AccountStorageAttachment> &self,
                                         int generation) const {
    return self && !self->disposed() && self->m_accountGeneration == generation;
}

bool AccountStorageAttachment::isFor(const QString &workspaceId, const QString &userId) const {
    const auto *signedIn = std::get_if<Authenticated>(&m_services.auth()->state());
    if (!signedIn)
        return false;
    if (!signedIn->context)
        return true;
    const SessionContext &context = *signedIn->context;
    return (context.workspace.id.isEmpty() || context.workspace.id == workspaceId) &&
           (context.user.id.isEmpty() || context.user.id == userId);
}

void AccountStorageAttachment::scheduleCacheAttach() {
    if (disposed())
        return;
    // Requests during a run collapse into one more run.
    if (m_cacheAttach) {
        m_cacheAttachAgain = true;
        return;
    }
    SharedResult<void> loop = SharedResult<void>::start(runCacheAttachLoop(m_accountGeneration));
    const quint64 serial = ++m_cacheAttachSerial;
    m_cacheAttach = loop;
    fireAndForget(whenCacheAttachEnds(loop, serial), u"storage attachment"_s);
}

QCoro::Task<void> AccountStorageAttachment::runCacheAttachLoop(int generation) {
    QPointer<AccountStorageAttachment> self(this);
    do {
        m_cacheAttachAgain = false;
        co_await attachCache(generation);
        if (!self)
            co_return;
    } while (m_cacheAttachAgain && isCurrent(self, generation));
}

QCoro::Task<void> AccountStorageAttachment::whenCacheAttachEnds(SharedResult<void> loop,
                                                                quint64 serial) {
    QPointer<AccountStorageAttachment> self(this);
    try {
        co_await loop;
    } catch (...) {
        // That run ends; the next signed-in pass asks again.
        detail::logDetachedFailure(u"storage attachment"_s, std::current_exception());
    }
    if (!self || self->m_cacheAttachSerial != serial)
        co_return;
    self->m_cacheAttach.reset();
    // A request that arrived while a failing or stale run ended starts a
    // fresh run with the generation of now.
    if (self->m_cacheAttachAgain && !self->disposed())
        self->scheduleCacheAttach();
}

QCoro::Task<void> AccountStorageAttachment::attachCache(int generation) {
    QPointer<AccountStorageAttachment> self(this);
    ++m_cacheAttachRuns;
    const auto *signedIn = std::get_if<Authenticated>(&m_services.auth()->state());
    const SessionContext *context = signedIn && signedIn->context ? &*signedIn->context : nullptr;
    const std::optional<StoredAccount> &stored = m_services.auth()->storedAccount();
    std::optional<QString> workspaceId = context ? nonEmpty(context->workspace.id) : std::nullopt;
    std::optional<QString> userId = context ? nonEmpty(context->user.id) : std::nullopt;
    if (!workspaceId && stored)
        workspaceId = nonEmpty(stored->workspaceId);
    if (!userId && stored)
        userId = nonEmpty(stored->userId);
    if (!workspaceId || !userId)
        co_return;
    // Another workspace than the one followed is attached by the re-entry,
    // once the old workspace's storage was released: attached now, the old
    // partition would be replaced without being fenced.
    if (const std::optional<QString> followed = m_followed(); followed && *followed != *workspaceId)
        co_return;
    std::optional<QString> subject;
    if (context && context->identitySubject)
        subject = context->identitySubject->trimmed();
    // An id with ":" makes no key: nothing is attached.
    const std::optional<QString> key = CacheDatabase::accountKey(*userId, *workspaceId);
    if (!key)
        co_return;
    // Already attached as far as possible.
    if (m_account && m_account->accountKey == *key &&
        (m_account->services.outboxRuntime || !subject || subject->isEmpty()))
        co_return;
    SharedResult<std::shared_ptr<CacheDatabase>> opening = m_services.cache();
    std::shared_ptr<CacheDatabase> database = co_await opening;
    if (!database) {
        if (isCurrent(self, generation))
            waitForKeptCache(*workspaceId, *key, subject);
        co_return;
    }
    if (!isCurrent(self, generation))
        co_return;
    auto attach = [self, database, generation, workspace = *workspaceId, user = *userId,
                   account = *key, subject](CacheWriteScope) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->attachCacheTo(database, generation, workspace, user, account, subject);
    };
    co_await database->guard(std::move(attach));
}

QCoro::Task<void> AccountStorageAttachment::attachCacheTo(std::shared_ptr<CacheDatabase> database,
                                                          int generation, QString workspaceId,
                                                          QString userId, QString accountKey,
                                                          std::optional<QString> subject) {
    QPointer<AccountStorageAttachment> self(this);
    // The account changed while the database opened.
    if (!isFor(workspaceId, userId))
        co_return;
    // From here on every step also stops when the session moved to
    // another account meanwhile.
    co_await database->registerAccount(userId, workspaceId);
    if (!isCurrent(self, generation) || !isFor(workspaceId, userId))
        co_return;
    m_registeredUserId = userId;
    if (subject && !subject->isEmpty())
        m_registeredSubject = subject;
    // Chat list: attach a cache over the database and the key, then
    // hydrate from it.
    auto chatListCache = std::make_shared<ChatListCache>(database, accountKey);
    // A list read ahead for another account is dropped here.
    m_chatListReadAheadOver = true;
    chatListCache->adoptReadAhead(std::exchange(m_chatListReadAhead, nullptr));
    self->m_services.chatList()->useCache(std::move(chatListCache));
    auto hydrating = self->m_services.chatList()->hydrate();
    co_await std::move(hydrating);
    if (!self || !isCurrent(self, generation) || !isFor(workspaceId, userId))
        co_return;

    // The durable outbox, only for an identity subject.
    std::shared_ptr<DurableOutboxStore> store;
    std::shared_ptr<MessageOutboxRuntime> runtime;
    DurableAttachments durable;
    const QString workerName = outboxWorkerName(generation);
    if (subject && !subject->isEmpty()) {
        store = std::make_shared<DurableOutboxStore>(database);
        OutboxIdentityMigration migration(database->connection());
        co_await migration.run(*subject, workspaceId);
        if (!self)
            co_return;
        OutboxPartition resumed = co_await store->resume(*subject, userId, workspaceId);
        if (!self)
            co_return;
        const bool stale = m_accountGeneration != generation ||
                           !std::holds_alternative<Authenticated>(m_services.auth()->state());
        // Another workspace now: the partition stays for when it returns.
        const bool elsewhere = !stale && !isFor(workspaceId, userId);
        if (stale || disposed() || elsewhere) {
            // No attachment queue runs yet: the fence, then the partition
            // goes when stale.
            auto releasing = releasePartition(store.get(), resumed, nullptr, {}, stale);
            co_await std::move(releasing);
            co_return;
        }
        // Attachment queue over the store and partition (its cancel aborts
        // the executor's upload) and the executor the router hands uploads.
        durable =
            m_services.attachmentServices()->attachPartition(store.get(), resumed, workerName);
        // The runtime's session failure revalidates, then renews that same
        // runtime while this account is still the one signed in.
        auto built = std::make_shared<QPointer<MessageOutboxRuntime>>();
        auto sessionFailure = [self, built, generation] {
            if (self)
                fireAndForget(self->revalidateDurableOutbox(*built, generation),
                              u"outbox revalidate"_s);
        };
        // Transport over the messages interface with the token getter, the
        // router, the runtime (it starts at once) and, with a queue,
        // committed messages marking the upload they depended on consumed.
        runtime =
            startMessageOutbox(store, resumed, m_services.messages(), m_services.tokenGetter(),
                               durable.executor.get(), durable.queue, workerName,
                               std::move(sessionFailure), m_services.dependencies().outboxOptions);
        *built = runtime.get();
    }

    if (isCurrent(self, generation) && isFor(workspaceId, userId) && m_account &&
        m_account->accountKey != accountKey) {
        // Never replace another account's running outbox unfenced.
        if (std::optional<AttachedOutbox> previous = detachOutbox()) {
            auto releasing = releaseOutbox(std::move(*previous), false);
            co_await std::move(releasing);
            if (!self)
                co_return;
        }
    }
    if (isCurrent(self, generation) && isFor(workspaceId, userId)) {
        AccountStorage next;
        next.accountKey = accountKey;
        next.services.inviteLinks = std::make_shared<InviteLinkCache>(
            database, accountKey, m_services.dependencies().clock);
        next.services.timelineCache = std::make_shared<TimelineCache>(
            database, accountKey, TimelineCache::defaultWindow, TimelineCache::defaultMaxAge,
            m_services.dependencies().clock);
        next.services.outbox = std::make_shared<OutboxCache>(database, accountKey);
        next.services.outboxRuntime = runtime;
        next.workerName = workerName;
        next.services.durableAttachments = durable.queue;
        next.attachmentExecutor = std::move(durable.executor);
        std::shared_ptr<TimelineCache> timeline = next.services.timelineCache;
        std::shared_ptr<InviteLinkCache> inviteLinks = next.services.inviteLinks;
        setAccountStorage(std::move(next));
        // The outbox sends the older messages first now.
        m_heldChats.clear();
        if (const std::optional<std::int64_t> lost = database->takeLostUnsent())
            announceLostUnsent(*lost);
        // Workspace invitations: attach the invite-link cache.
        fireAndForget(m_services.workspaceInvites()->useCache(std::move(inviteLinks)),
                      u"invite links"_s);
        // GIFs: attach a recent-GIF cache over the database and the key.
        m_services.attachmentServices()->attachAccount(database, accountKey);
        fireAndForget(timeline->expireStale(), u"timeline expiry"_s);
        // Background delivery over the chat list, the messages interface and
        // the timeline cache; it replaces a running one, then starts.
        if (std::shared_ptr<BackgroundDelivery> running = std::exchange(m_backgroundDelivery, {}))
            fireAndForget(stopDelivery(std::move(running)), u"background delivery stop"_s);
        m_backgroundDelivery =
            BackgroundDelivery::startFor(m_services.chatList(), m_services.messages(), timeline,
                                         m_services.tokenGetter(), m_services.userIdGetter());
        // Gazebos: attach a gazebo cache over the database and the key, then
        // hydrate from it.
        m_services.gazebos()->useCache(std::make_shared<GazeboCache>(database, accountKey));
        fireAndForget(m_services.gazebos()->hydrate(), u"gazebos hydrate"_s);
        co_return;
    }
    // Unmounted, signed out or moved to another account meanwhile: stop
    // what was built.
    if (runtime && self) {
        const bool stale = m_accountGeneration != generation;
        AttachedOutbox built{
            store, runtime->partition(), durable.queue, runtime,
            std::shared_ptr<DurableAttachmentExecutor>(std::move(durable.executor))};
        auto releasing = releaseOutbox(std::move(built), stale);
        co_await std::move(releasing);
    }
}

void AccountStorageAttachment::readAheadChatList() {
    const AuthState &state = m_services.auth()->state();
    if (!std::holds_alternative<AuthUnknown>(state) &&
        !std::holds_alternative<Authenticated>(state)) {
        // Signed out or without a workspace: nothing will take it.
        m_chatListReadAhead.reset();
        m_chatListReadAheadOver = true;
        return;
    }
    if (m_chatListReadAheadAsked || !std::holds_alternative<AuthUnknown>(state))
        return;
    m_chatListReadAheadAsked = true;
    fireAndForget(startChatListReadAhead(), u"chat list read-ahead"_s);
}

QCoro::Task<void> AccountStorageAttachment::startChatListReadAhead() {
    QPointer<AccountStorageAttachment> self(this);
    // Called as the restored session turns unknown, with its stored account
    // in place: the worker starts before the first frame holds this thread up.
    const std::optional<StoredAccount> stored = m_services.auth()->storedAccount();
    if (disposed() || m_chatListReadAheadOver || !stored)
        co_return;
    const std::optional<QString> key =
        CacheDatabase::accountKey(stored->userId, stored->workspaceId);
    if (!key)
        co_return;
    const int generation = m_accountGeneration;
    SharedResult<std::shared_ptr<CacheDatabase>> opening = m_services.cache();
    std::shared_ptr<CacheDatabase> database = co_await opening;
    if (!database || !isCurrent(self, generation) || m_chatListReadAheadOver)
        co_return;
    m_chatListReadAhead = ChatListReadAhead::start(*database, *key);
}

void AccountStorageAttachment::setAccountStorage(std::optional<AccountStorage> next) {
    static const TimelineCacheServices none;
    const TimelineCacheServices &before = m_account ? m_account->services : none;
    const bool rebuild = before.dependentsRebuildFor(next ? next->services : none);
    m_account = std::move(next);
    if (rebuild && !disposed())
        Q_EMIT servicesChanged();
}

void AccountStorageAttachment::waitForKeptCache(const QString &workspaceId,
                                                const QString &accountKey,
                                                const std::optional<QString> &subject) {
    const std::optional<CacheDatabase::KeptFile> kept = CacheDatabase::lastKeptFile();
    if (disposed() || !kept)
        return;
    announceDiskTrouble(kept->noSpace);
    m_heldChats = CacheDatabase::unsentPerChat(kept->path, subject, workspaceId, accountKey);
    if (!m_cacheRetry) {
        m_cacheRetry = new QTimer(this);
        m_cacheRetry->setSingleShot(true);
        connect(m_cacheRetry, &QTimer::timeout, this, [this] {
            if (disposed() || m_account)
                return;
            // Opened again: the file may take writes now, or the disk has
            // room again. The attachment then resumes the same outbox.
            m_services.forgetCache();
            scheduleCacheAttach();
        });
    }
    if (!m_cacheRetry->isActive())
        m_cacheRetry->start(m_services.dependencies().cacheRetryInterval);
}

bool AccountStorageAttachment::sendsHeldIn(const QString &chatId) const {
    return !m_account && m_heldChats.value(chatId) > 0;
}

void AccountStorageAttachment::announceLostUnsent(std::int64_t lost) {
    if (disposed() || lost == 0)
        return;
    m_storageNotice =
        lost > 0
            ? u"Файл кэша был повреждён: не удалось восстановить неотправленные сообщения (%1)"_s
                  .arg(lost)
            : u"Файл кэша был повреждён: часть неотправленных сообщений могла потеряться"_s;
    if (ToastMessenger *host = m_services.toastHost()) {
        ToastRequest request;
        request.message = m_storageNotice;
        request.tone = AppToastTone::Caution;
        // With an action the notice stays long enough to be read.
        request.actionLabel = u"Понятно"_s;
        request.onAction = [] {};
        host->show(std::move(request));
    }
}

void AccountStorageAttachment::announceDiskTrouble(bool noSpace) {
    const QString notice =
        noSpace ? u"На диске нет места: неотправленные сообщения уйдут, когда оно освободится"_s
                : u"Папка данных недоступна для записи: неотправленные сообщения уйдут позже"_s;
    if (disposed() || m_storageNotice == notice)
        return;
    m_storageNotice = notice;
    if (ToastMessenger *host = m_services.toastHost()) {
        ToastRequest request;
        request.message = m_storageNotice;
        request.tone = AppToastTone::Caution;
        // With an action the notice stays long enough to be read.
        request.actionLabel = u"Понятно"_s;
        request.onAction = [] {};
        host->show(std::move(request));
    }
}

std::optional<AttachedOutbox> AccountStorageAttachment::detachOutbox() {
    if (!m_account || !m_account->services.outboxRuntime)
        return std::nullopt;
    const std::shared_ptr<MessageOutboxRuntime> runtime = m_account->services.outboxRuntime;
    AttachedOutbox outbox{runtime->sharedStore(), runtime->partition(),
                          m_account->services.durableAttachments, runtime,
                          m_account->attachmentExecutor};
    // Quietly: every caller replaces or clears the whole storage next, and
    // the screens rebuild once then.
    m_account->services.outboxRuntime.reset();
    m_account->services.durableAttachments.reset();
    m_account->attachmentExecutor.reset();
    return outbox;
}

QCoro::Task<void>
AccountStorageAttachment::revalidateDurableOutbox(QPointer<MessageOutboxRuntime> runtime,
                                                  int generation) {
    QPointer<AccountStorageAttachment> self(this);
    auto revalidating = m_services.auth()->revalidate();
    co_await std::move(revalidating);
    if (!isCurrent(self, generation) || !runtime ||
        !std::holds_alternative<Authenticated>(self->m_services.auth()->state()))
        co_return;
    runtime->sessionRenewed();
}

QCoro::Task<void> AccountStorageAttachment::releaseWorkspaceStorage() {
    // Nothing of the root is touched after the first await.
    // Background delivery: stop and forget.
    std::shared_ptr<BackgroundDelivery> delivery = std::exchange(m_backgroundDelivery, {});
    std::optional<AttachedOutbox> outbox = detachOutbox();
    setAccountStorage(std::nullopt);
    co_await stopDelivery(std::move(delivery));
    // The partition stays for the next attachment; only its work stops.
    if (outbox) {
        auto releasing = releaseOutbox(std::move(*outbox), false);
        co_await std::move(releasing);
    }
}

QCoro::Task<void> AccountStorageAttachment::forgetCachedAccount(std::optional<QString> userId,
                                                                std::optional<QString> subject,
                                                                bool keepOutbox) {
    QPointer<AccountStorageAttachment> self(this);
    // No screen receives the account's services any more.
    std::optional<QString> attachedKey;
    if (m_account)
        attachedKey = m_account->accountKey;
    setAccountStorage(std::nullopt);
    m_heldChats.clear();
    // Chat list, gazebos, workspace invitations and GIFs: detach their
    // caches.
    m_services.chatList()->useCache(nullptr);
    if (GazeboStore *gazebos = m_services.madeGazebos())
        gazebos->useCache(nullptr);
    if (WorkspaceInvitesStore *invites = m_services.madeWorkspaceInvites())
        fireAndForget(invites->useCache(nullptr), u"invite links"_s);
    co_await m_services.attachmentServices()->forgetAccount();
    if (!self)
        co_return;

    // The whole account goes: its rows in every workspace and every
    // partition of its identity subject, also those of workspaces left
    // earlier.
    m_registeredUserId.reset();
    m_registeredSubject.reset();
    if (!attachedKey && !userId && !subject)
        co_return;
    SharedResult<std::shared_ptr<CacheDatabase>> opening = m_services.cache();
    std::shared_ptr<CacheDatabase> database;
    try {
        database = co_await opening;
    } catch (...) {
        detail::logDetachedFailure(u"cache open"_s, std::current_exception());
    }
    if (!self || self->disposed() || !database)
        co_return;
    if (subject && !subject->isEmpty() && !keepOutbox) {
        DurableOutboxStore store(database);
        std::vector<OutboxPartition> partitions;
        try {
            partitions = store.partitionsOf(*subject);
        } catch (...) {
            detail::logDetachedFailure(u"outbox partitions"_s, std::current_exception());
        }
        for (const OutboxPartition &partition : partitions) {
            co_await attempt(store.deletePartition(partition), u"outbox partition delete"_s);
            if (!self || self->disposed())
                co_return;
        }
    }
    std::vector<QString> keys;
    if (userId && !userId->isEmpty()) {
        try {
            keys = database->accountKeysOf(*userId);
        } catch (...) {
            detail::logDetachedFailure(u"cached accounts"_s, std::current_exception());
        }
    }
    if (attachedKey && std::find(keys.begin(), keys.end(), *attachedKey) == keys.end())
        keys.push_back(*attachedKey);
    for (const QString &key : keys) {
        co_await attempt(database->forgetAccount(key), u"cached account delete"_s);
        if (!self || self->disposed())
            co_return;
    }
}

QCoro::Task<void>
AccountStorageAttachment::stopDelivery(std::shared_ptr<BackgroundDelivery> delivery) {
    if (delivery)
        co_await delivery->stop();
}

void AccountStorageAttachment::stopOnExit() {
    // Background delivery: dispose.
    if (m_backgroundDelivery)
        m_backgroundDelivery->dispose();
    // The account's outbox work is awaited briefly and the database closed
    // here, keeping the partition: left to process exit, destructors would
    // run under suspended coroutines.
    const std::shared_ptr<CacheDatabase> database = m_services.openedCache();
    if (!database)
        return;
    // Message outbox runtime: dispose; the sends in flight record their
    // outcome unless that takes too long.
    SharedResult<void> disposing;
    if (m_account && m_account->services.outboxRuntime)
        disposing = SharedResult<void>::start(m_account->services.outboxRuntime->dispose());
    QElapsedTimer waited;
    waited.start();
    while ((database->runningWrites() > 0 || (disposing.isValid() && !disposing.isFinished())) &&
           waited.elapsed() < exitQuietLimit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    database->close();
}

void AccountStorageAttachment::forgetChat(const QString &chatId) {
    if (!m_account)
        return;
    if (const auto &timeline = m_account->services.timelineCache)
        fireAndForget(timeline->forget(chatId), u"timeline cache"_s);
    if (const auto &outbox = m_account->services.outbox)
        fireAndForget(outbox->forgetChat(chatId), u"outbox cache"_s);
}

QCoro::Task<void> AccountStorageAttachment::moveChat(ChatMove move) {
    // The account's outbox, as its runtime drives it.
    if (!m_account || !m_account->services.outboxRuntime)
        co_return;
    const std::shared_ptr<MessageOutboxRuntime> &runtime = m_account->services.outboxRuntime;
    std::shared_ptr<DurableOutboxStore> store = runtime->sharedStore();
    const OutboxPartition partition = runtime->partition();
    try {
        auto moving = store->moveChat(move.chatId, partition, move.workspaceId);
        const std::vector<QString> moved = co_await std::move(moving);
        if (!moved.empty())
            consoleLine(u"[outbox] %1 waiting message(s) moved with %2"_s.arg(moved.size())
                            .arg(move.chatId));
    } catch (const std::exception &e) {
        consoleLine(
            u"[outbox] could not move %1: %2"_s.arg(move.chatId, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> releaseOutbox(AttachedOutbox outbox, bool deletePartition) {
    // The runtime stops before the fence, so that the sends in flight record
    // their outcome; `outbox` keeps the executor its router calls alive.
    std::function<QCoro::Task<void>()> stop;
    if (std::shared_ptr<MessageOutboxRuntime> runtime = outbox.runtime)
        stop = [runtime] { return runtime->dispose(); };
    auto releasing = releasePartition(outbox.store.get(), outbox.partition, outbox.attachments,
                                      std::move(stop), deletePartition);
    co_await std::move(releasing);
}

} // namespace velmorix
