/*
 * Builds the stores behind a chat screen from the signed-in account's services, handing each one
 * the interfaces, token getter and callbacks it needs. Factories that depend on the account ask
 * services() first and return null or an empty result when it, or an interface they need, is
 * absent, so callers must handle that. The timeline, upload and mention stores are returned
 * wrapped in a handle that owns them. Callbacks kept by a timeline hold guarded pointers, because
 * they can run after this factory or the chat list is gone.
 */
#include "home_chat_stores.h"

#include "account_services.h"
#include "features/attachments/data/attachment_services.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/uploads_avatar_uploader.h"
#include "features/attachments/data/uploads_scope.h"
#include "features/auth/data/auth_repository.h"
#include "features/bots/data/bots_api.h"
#include "features/cache/timeline_cache_services.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/group_invites_api.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/messages/presentation/mention_draft.h"
#include "features/notifications/message_sounds.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/user_directory_store.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Holds one store; disposing it stops every request it still runs.
template<typename Store> class HeldStore final : public HomeChatStore {
public:
    // Takes over the store, which lives exactly as long as this handle.
    explicit HeldStore(std::unique_ptr<Store> store)
        : m_store(std::move(store)) {}
    // Lends the store without giving up ownership, so the pointer must not be used after the
    // handle is destroyed.
    QObject *object() const override { return m_store.get(); }
    // Only forwards the call: the store object itself stays allocated until the handle goes, so
    // object() still returns it after disposal.
    void dispose() override { m_store->dispose(); }

private:
    std::unique_ptr<Store> m_store;
};

// Folds a missing text and a blank one into the same empty string, so nameOf() needs a single
// isEmpty() test before trying its next source.
QString trimmedOrEmpty(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

} // namespace

// The services pointer is a plain one and cannot tell when its target is gone. The guarded pointer
// to root stands in for that, so the other methods go through services() and do not read
// m_services directly.
AppHomeChatStores::AppHomeChatStores(QObject *root, AccountServices *services)
    : HomeChatStoreFactory(root)
    , m_root(root)
    , m_services(services) {
}

// Collects the timeline's inputs, then starts its first reads before handing it over. Inputs that
// may change during the store's life, such as the user id, are passed as functions and read again
// at each call.
std::unique_ptr<HomeChatStore> AppHomeChatStores::makeTimeline(const QString &chatId) {
    AccountServices *app = services();
    if (!app)
        return nullptr;
    const TimelineCacheServices &services = app->timelineCacheServices();
    TimelineStore::Inputs inputs;
    inputs.api = app->messages();
    inputs.cache = services.timelineCache;
    inputs.chatId = chatId;
    // Two checks guard this call: the pointer to the factory, then services() for the root. If
    // either is gone the id is empty.
    inputs.currentUserId = [self = QPointer<const AppHomeChatStores>(this)] {
        AccountServices *app = self ? self->services() : nullptr;
        return app ? app->knownUserId() : QString();
    };
    inputs.durableOutbox = services.outboxRuntime;
    inputs.nameOf = [self = QPointer<const AppHomeChatStores>(this)](const QString &userId) {
        return self ? self->nameOf(userId) : std::nullopt;
    };
    // Both callbacks below capture this guarded pointer by value, so activity reported after the
    // chat list is destroyed is ignored.
    QPointer<ChatListStore> chats = app->chatList();
    inputs.onChatActivity = [chats] {
        if (chats)
            fireAndForget(chats->recoverOnResume(), u"chat list catch-up"_s);
    };
    inputs.onReadState = [chats](const ReadState &state) {
        if (chats)
            chats->applyReadState(state);
    };
    // Unlike the lambdas above, this callback is made by the services and captures nothing of this
    // factory.
    inputs.onSessionInvalid = app->revalidateDetached();
    inputs.outboxCache = services.outbox;
    inputs.reactionCatalogue = app->reactions();
    inputs.realtime = app->realtime();
    inputs.sessionToken = app->tokenGetter();
    inputs.sounds = app->sounds();
    // Reports false once the services are gone, so a timeline that outlives them sees no older
    // sends waiting.
    inputs.olderSendsWaiting = [self = QPointer<const AppHomeChatStores>(this)](const QString &id) {
        AccountServices *app = self ? self->services() : nullptr;
        return app && app->sendsHeldIn(id);
    };
    // The inputs are moved from here on, so every field has to be set above this line.
    auto store = std::make_unique<TimelineStore>(std::move(inputs));
    // The call to hydrate() comes before the one to load(), and neither is awaited: the caller
    // receives the store while both may still be running.
    fireAndForget(store->hydrate(), u"timeline hydrate"_s);
    fireAndForget(store->load(), u"timeline load"_s);
    return std::make_unique<HeldStore<TimelineStore>>(std::move(store));
}

// Gives null not only without services but also while no uploads interface is in scope, so a
// caller can have a timeline for a chat and no upload store.
std::unique_ptr<HomeChatStore> AppHomeChatStores::makeUploads(const QString &chatId) {
    if (!services())
        return nullptr;
    UploadsScope *scope = services()->uploadsScope();
    if (!scope || !scope->uploads())
        return nullptr;
    AttachmentUploadStore::Environment environment;
    environment.picker = services()->attachmentServices()->picker();
    auto store = std::make_unique<AttachmentUploadStore>(
        scope->uploads(), chatId, services()->timelineCacheServices().durableAttachments,
        services()->revalidateDetached(), services()->tokenGetter(), std::move(environment));
    return std::make_unique<HeldStore<AttachmentUploadStore>>(std::move(store));
}

// The chat id is ignored and the services are not consulted: the draft works on the given text
// alone, and only a null text yields null.
std::unique_ptr<HomeChatStore> AppHomeChatStores::makeMentionDraft(const QString &,
                                                                   DraftText *text) {
    if (!text)
        return nullptr;
    return std::make_unique<HeldStore<MentionDraft>>(std::make_unique<MentionDraft>(text));
}

// The store is returned bare, without a HeldStore, so the caller owns it directly. The message and
// the callback are moved into it.
std::unique_ptr<ForwardStore>
AppHomeChatStores::makeForward(Message message, QString sourceChatId,
                               ForwardStore::OpenTimeline openTimeline) {
    if (!services() || !services()->messages())
        return nullptr;
    return std::make_unique<ForwardStore>(services()->messages(), std::move(message),
                                          services()->revalidateDetached(), services()->tokenGetter(),
                                          std::move(sourceChatId), std::move(openTimeline));
}

std::unique_ptr<MessageSearchStore> AppHomeChatStores::makeMessageSearch() {
    if (!services() || !services()->messages())
        return nullptr;
    return std::make_unique<MessageSearchStore>(services()->messages(), services()->tokenGetter());
}

// A coroutine whose arguments are taken by value, so they live in its frame and stay valid while
// it is suspended. Without a messages interface it finishes at once with no value.
QCoro::Task<std::optional<QString>>
AppHomeChatStores::forwardDropped(ChatListItem row, DraggedMessage dragged,
                                  ForwardStore::OpenTimeline openTimeline) {
    if (!services() || !services()->messages())
        co_return std::nullopt;
    // The forward keeps what it reads: the app state may go while it waits.
    DroppedForward forward(services()->messages(), services()->tokenGetter(), std::move(openTimeline),
                           services()->revalidateDetached());
    // The forward is a local of this coroutine, so it outlives the task awaited below. Returning
    // that task from a plain function would destroy the forward while the send still ran.
    auto sending = forward.to(std::move(row), std::move(dragged));
    co_return co_await std::move(sending);
}

// The token comes from the caller here, not from the services' getter. Missing services give an
// empty list, the same result as a page without messages, while an exception from the read is not
// caught and reaches the awaiting caller.
QCoro::Task<std::vector<Message>>
AppHomeChatStores::historyAround(QString chatId, QString messageId, QString token) {
    AccountServices *app = services();
    if (!app || !app->messages())
        co_return {};
    auto reading = app->messages()->history(std::move(chatId), std::move(token), std::nullopt,
                                            std::move(messageId), 1);
    // The services are used only before this suspension, so nothing after it depends on the root
    // still being there.
    MessagePage page = co_await std::move(reading);
    co_return std::move(page.messages);
}

std::unique_ptr<ChatAttachmentStore>
AppHomeChatStores::makeAttachments(QString chatId, std::function<void()> onLost) {
    if (!services() || !services()->chatsApi())
        return nullptr;
    return std::make_unique<ChatAttachmentStore>(std::move(chatId), services()->chatsApi(),
                                                 std::move(onLost), services()->revalidateDetached(),
                                                 services()->realtime(), services()->tokenGetter());
}

// The user id is read once, at creation, whereas a timeline asks for it through a getter each
// time. A group store therefore keeps the id known at this moment.
std::unique_ptr<GroupStore> AppHomeChatStores::makeGroup(QString chatId,
                                                         std::function<void()> onAccessLost) {
    if (!services() || !services()->chatsApi())
        return nullptr;
    return std::make_unique<GroupStore>(services()->chatsApi(), std::move(chatId), services()->knownUserId(),
                                        std::move(onAccessLost), services()->revalidateDetached(),
                                        services()->realtime(), services()->tokenGetter());
}

std::unique_ptr<GroupThreadsStore> AppHomeChatStores::makeThreads(QString chatId) {
    if (!services() || !services()->chatsApi())
        return nullptr;
    return std::make_unique<GroupThreadsStore>(services()->chatsApi(), std::move(chatId),
                                               services()->tokenGetter());
}

std::unique_ptr<BotsApi> AppHomeChatStores::makeBots(BotsApi::WorkspaceIdGetter) {
    // The root's interface reads the same workspace: the session's, else the
    // stored account's.
    return services() ? services()->makeBotsApi() : nullptr;
}

std::unique_ptr<AvatarUploaderHandle> AppHomeChatStores::makeChatAvatarUploader() {
    if (!services() || !services()->attachmentServices())
        return nullptr;
    // The kind passed here makes it an uploader for chat pictures. The services may return none,
    // which is checked before wrapping.
    std::shared_ptr<AvatarUploader> uploader =
        services()->attachmentServices()->makeAvatarUploader(UploadsAvatarUploader::chatAvatar);
    if (!uploader)
        return nullptr;
    return std::make_unique<AvatarUploaderHandle>(std::move(uploader));
}

namespace {

// Keeps a group's invite interface alive exactly as long as its store.
class OwnedInviteListing final : public QObject {
public:
    // Becoming a child of the store ties the interface to it: QObject deletes its children in its
    // own destructor, which runs after the store's destructor body and members are done. The store
    // can thus still use its raw pointer while it is being torn down.
    OwnedInviteListing(std::unique_ptr<GroupInvitesApi> api, QObject *store)
        : QObject(store)
        , m_api(std::move(api)) {}

private:
    std::unique_ptr<GroupInvitesApi> m_api;
};

} // namespace

// The store gets only a raw pointer to the invite interface, so ownership of that interface has to
// be attached to the store before this method returns.
std::unique_ptr<WorkspaceInvitesStore> AppHomeChatStores::makeGuestInvites(QString chatId) {
    if (!services() || !services()->chatsApi())
        return nullptr;
    std::unique_ptr<GroupInvitesApi> api = services()->chatsApi()->invitesOf(std::move(chatId));
    if (!api)
        return nullptr;
    auto store = std::make_unique<WorkspaceInvitesStore>(api.get(), services()->revalidateCallback(),
                                                         services()->realtime(), services()->tokenGetter());
    // No leak: the store is the parent and deletes this object. Moving the unique_ptr leaves the
    // interface at the same address, so the pointer given to the store above stays valid.
    new OwnedInviteListing(std::move(api), store.get());
    // The link cache is optional. Without it the store is returned as it is, and with it the cache
    // is attached without waiting for the result.
    if (std::shared_ptr<InviteLinkCache> links = services()->timelineCacheServices().inviteLinks)
        fireAndForget(store->useCache(std::move(links)), u"guest invite links"_s);
    return store;
}

// Does nothing when there are no services or no realtime connection, and the request is not
// remembered for later.
void AppHomeChatStores::subscribeToChat(const QString &chatId) {
    if (services() && services()->realtime())
        services()->realtime()->subscribeToChat(chatId);
}

void AppHomeChatStores::unsubscribeFromChat(const QString &chatId) {
    if (services() && services()->realtime())
        services()->realtime()->unsubscribeFromChat(chatId);
}

// Tries the signed-in user's display name, then their email, then the directory. With a display
// name of two spaces and the email " a@b " the result is "a@b"; if both are blank, the own id is
// looked up in the directory like another user's.
std::optional<QString> AppHomeChatStores::nameOf(const QString &userId) const {
    if (!services())
        return std::nullopt;
    if (const auto *signedIn = std::get_if<Authenticated>(&services()->auth()->state());
        signedIn && signedIn->context && signedIn->context->user.id == userId) {
        const AuthUser &user = signedIn->context->user;
        if (const QString name = trimmedOrEmpty(user.displayName); !name.isEmpty())
            return name;
        if (const QString email = trimmedOrEmpty(user.email); !email.isEmpty())
            return email;
    }
    UserDirectoryStore *directory = services()->directory();
    if (!directory)
        return std::nullopt;
    // An id the directory does not hold gives no value, which leaves the fallback text to the
    // caller.
    if (const auto user = directory->user(userId))
        return user->title();
    return std::nullopt;
}

} // namespace velmorix
