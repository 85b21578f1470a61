#include "home_chat_stores.h"

#include "features/attachments/data/attachment_services.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/uploads_avatar_uploader.h"
#include "features/attachments/data/uploads_scope.h"
#include "features/cache/timeline_cache_services.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/group_invites_api.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/presentation/mention_draft.h"
#include "velmorix_app_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Holds one store; disposing it stops every request it still runs.
template<typename Store> class HeldStore final : public HomeChatStore {
public:
    explicit HeldStore(std::unique_ptr<Store> store)
        : m_store(std::move(store)) {}
    QObject *object() const override { return m_store.get(); }
    void dispose() override { m_store->dispose(); }

private:
    std::unique_ptr<Store> m_store;
};

QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

} // namespace

AppHomeChatStores::AppHomeChatStores(VelmorixAppState *app)
    : HomeChatStoreFactory(app)
    , m_app(app) {
    connect(app, &VelmorixAppState::timelineCacheChanged, this,
            &HomeChatStoreFactory::servicesChanged);
}

std::unique_ptr<HomeChatStore> AppHomeChatStores::makeTimeline(const QString &chatId) {
    if (!m_app)
        return nullptr;
    VelmorixAppState *app = m_app;
    const TimelineCacheServices &services = app->timelineCacheServices();
    TimelineStore::Inputs inputs;
    inputs.api = app->messages();
    inputs.cache = services.timelineCache;
    inputs.chatId = chatId;
    inputs.currentUserId = [app = QPointer<VelmorixAppState>(app)] {
        return app ? app->knownUserId() : QString();
    };
    inputs.durableOutbox = services.outboxRuntime;
    inputs.nameOf = [self = QPointer<const AppHomeChatStores>(this)](const QString &userId) {
        return self ? self->nameOf(userId) : std::nullopt;
    };
    QPointer<ChatListStore> chats = app->chatList();
    inputs.onChatActivity = [chats] {
        if (chats)
            fireAndForget(chats->recoverOnResume(), u"chat list catch-up"_s);
    };
    inputs.onReadState = [chats](const ReadState &state) {
        if (chats)
            chats->applyReadState(state);
    };
    inputs.onSessionInvalid = app->revalidateDetached();
    inputs.outboxCache = services.outbox;
    inputs.reactionCatalogue = app->reactions();
    inputs.realtime = app->realtime();
    inputs.sessionToken = app->tokenGetter();
    inputs.sounds = app->sounds();
    inputs.olderSendsWaiting = [app = QPointer<VelmorixAppState>(app)](const QString &id) {
        return app && app->sendsHeldIn(id);
    };
    auto store = std::make_unique<TimelineStore>(std::move(inputs));
    fireAndForget(store->hydrate(), u"timeline hydrate"_s);
    fireAndForget(store->load(), u"timeline load"_s);
    return std::make_unique<HeldStore<TimelineStore>>(std::move(store));
}

std::unique_ptr<HomeChatStore> AppHomeChatStores::makeUploads(const QString &chatId) {
    if (!m_app)
        return nullptr;
    UploadsScope *scope = m_app->uploadsScope();
    if (!scope || !scope->uploads())
        return nullptr;
    AttachmentUploadStore::Environment environment;
    environment.picker = m_app->attachmentServices()->picker();
    auto store = std::make_unique<AttachmentUploadStore>(
        scope->uploads(), chatId, m_app->timelineCacheServices().durableAttachments,
        m_app->revalidateDetached(), m_app->tokenGetter(), std::move(environment));
    return std::make_unique<HeldStore<AttachmentUploadStore>>(std::move(store));
}

std::unique_ptr<HomeChatStore> AppHomeChatStores::makeMentionDraft(const QString &,
                                                                   DraftText *text) {
    if (!text)
        return nullptr;
    return std::make_unique<HeldStore<MentionDraft>>(std::make_unique<MentionDraft>(text));
}

std::unique_ptr<ForwardStore>
AppHomeChatStores::makeForward(Message message, QString sourceChatId,
                               ForwardStore::OpenTimeline openTimeline) {
    if (!m_app || !m_app->messages())
        return nullptr;
    return std::make_unique<ForwardStore>(m_app->messages(), std::move(message),
                                          m_app->revalidateDetached(), m_app->tokenGetter(),
                                          std::move(sourceChatId), std::move(openTimeline));
}

std::unique_ptr<MessageSearchStore> AppHomeChatStores::makeMessageSearch() {
    if (!m_app || !m_app->messages())
        return nullptr;
    return std::make_unique<MessageSearchStore>(m_app->messages(), m_app->tokenGetter());
}

QCoro::Task<std::optional<QString>>
AppHomeChatStores::forwardDropped(ChatListItem row, DraggedMessage dragged,
                                  ForwardStore::OpenTimeline openTimeline) {
    if (!m_app || !m_app->messages())
        co_return std::nullopt;
    // The forward keeps what it reads: the app state may go while it waits.
    DroppedForward forward(m_app->messages(), m_app->tokenGetter(), std::move(openTimeline),
                           m_app->revalidateDetached());
    auto sending = forward.to(std::move(row), std::move(dragged));
    co_return co_await std::move(sending);
}

QCoro::Task<std::vector<Message>>
AppHomeChatStores::historyAround(QString chatId, QString messageId, QString token) {
    QPointer<VelmorixAppState> app = m_app;
    if (!app || !app->messages())
        co_return {};
    auto reading = app->messages()->history(std::move(chatId), std::move(token), std::nullopt,
                                            std::move(messageId), 1);
    MessagePage page = co_await std::move(reading);
    co_return std::move(page.messages);
}

std::unique_ptr<ChatAttachmentStore>
AppHomeChatStores::makeAttachments(QString chatId, std::function<void()> onLost) {
    if (!m_app || !m_app->chatsApi())
        return nullptr;
    return std::make_unique<ChatAttachmentStore>(std::move(chatId), m_app->chatsApi(),
                                                 std::move(onLost), m_app->revalidateDetached(),
                                                 m_app->realtime(), m_app->tokenGetter());
}

std::unique_ptr<GroupStore> AppHomeChatStores::makeGroup(QString chatId,
                                                         std::function<void()> onAccessLost) {
    if (!m_app || !m_app->chatsApi())
        return nullptr;
    return std::make_unique<GroupStore>(m_app->chatsApi(), std::move(chatId), m_app->knownUserId(),
                                        std::move(onAccessLost), m_app->revalidateDetached(),
                                        m_app->realtime(), m_app->tokenGetter());
}

std::unique_ptr<GroupThreadsStore> AppHomeChatStores::makeThreads(QString chatId) {
    if (!m_app || !m_app->chatsApi())
        return nullptr;
    return std::make_unique<GroupThreadsStore>(m_app->chatsApi(), std::move(chatId),
                                               m_app->tokenGetter());
}

std::unique_ptr<BotsApi> AppHomeChatStores::makeBots(BotsApi::WorkspaceIdGetter) {
    // The root's interface reads the same workspace: the session's, else the
    // stored account's.
    return m_app ? m_app->makeBotsApi() : nullptr;
}

std::unique_ptr<AvatarUploaderHandle> AppHomeChatStores::makeChatAvatarUploader() {
    if (!m_app || !m_app->attachmentServices())
        return nullptr;
    std::shared_ptr<AvatarUploader> uploader =
        m_app->attachmentServices()->makeAvatarUploader(UploadsAvatarUploader::chatAvatar);
    if (!uploader)
        return nullptr;
    return std::make_unique<AvatarUploaderHandle>(std::move(uploader));
}

namespace {

// Keeps a group's invite interface alive exactly as long as its store.
class OwnedInviteListing final : public QObject {
public:
    OwnedInviteListing(std::unique_ptr<GroupInvitesApi> api, QObject *store)
        : QObject(store)
        , m_api(std::move(api)) {}

private:
    std::unique_ptr<GroupInvitesApi> m_api;
};

} // namespace

std::unique_ptr<WorkspaceInvitesStore> AppHomeChatStores::makeGuestInvites(QString chatId) {
    if (!m_app || !m_app->chatsApi())
        return nullptr;
    std::unique_ptr<GroupInvitesApi> api = m_app->chatsApi()->invitesOf(std::move(chatId));
    if (!api)
        return nullptr;
    auto store = std::make_unique<WorkspaceInvitesStore>(api.get(), m_app->revalidateCallback(),
                                                         m_app->realtime(), m_app->tokenGetter());
    new OwnedInviteListing(std::move(api), store.get());
    if (std::shared_ptr<InviteLinkCache> links = m_app->timelineCacheServices().inviteLinks)
        fireAndForget(store->useCache(std::move(links)), u"guest invite links"_s);
    return store;
}

void AppHomeChatStores::subscribeToChat(const QString &chatId) {
    if (m_app && m_app->realtime())
        m_app->realtime()->subscribeToChat(chatId);
}

void AppHomeChatStores::unsubscribeFromChat(const QString &chatId) {
    if (m_app && m_app->realtime())
        m_app->realtime()->unsubscribeFromChat(chatId);
}

std::optional<QString> AppHomeChatStores::nameOf(const QString &userId) const {
    if (!m_app)
        return std::nullopt;
    if (const auto *signedIn = std::get_if<Authenticated>(&m_app->auth()->state());
        signedIn && signedIn->context && signedIn->context->user.id == userId) {
        const AuthUser &user = signedIn->context->user;
        if (const QString name = trimmedOrEmpty(user.displayName); !name.isEmpty())
            return name;
        if (const QString email = trimmedOrEmpty(user.email); !email.isEmpty())
            return email;
    }
    UserDirectoryStore *directory = m_app->directory();
    if (!directory)
        return std::nullopt;
    if (const auto user = directory->user(userId))
        return user->title();
    return std::nullopt;
}

} // namespace velmorix
