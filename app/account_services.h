#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

class AttachmentServices;
class AuthRepository;
class BotsApi;
class ChatListStore;
class ChatsApi;
class MessageSounds;
class MessagesApi;
class ReactionCatalogue;
class RealtimeConnection;
class UploadsScope;
class UserDirectoryStore;
struct TimelineCacheServices;

// The signed-in account's services as the per-chat stores read them. The
// composition root provides them; what builds stores over them depends on
// this, never on the root.
class AccountServices {
public:
    using Getter = std::function<std::optional<QString>()>;

    virtual AuthRepository *auth() = 0;
    virtual RealtimeConnection *realtime() = 0;
    virtual ChatsApi *chatsApi() = 0;
    virtual ChatListStore *chatList() = 0;
    virtual ReactionCatalogue *reactions() = 0;
    virtual MessagesApi *messages() = 0;
    virtual MessageSounds *sounds() = 0;
    virtual AttachmentServices *attachmentServices() = 0;
    virtual UploadsScope *uploadsScope() = 0;
    virtual UserDirectoryStore *directory() = 0;
    [[nodiscard]] virtual std::unique_ptr<BotsApi> makeBotsApi() const = 0;
    [[nodiscard]] virtual const TimelineCacheServices &timelineCacheServices() const = 0;
    // Running without cache while the cache file still holds unsent messages
    // of this chat: a newer send would overtake them, so it waits.
    [[nodiscard]] virtual bool sendsHeldIn(const QString &chatId) const = 0;
    [[nodiscard]] virtual Getter tokenGetter() const = 0;
    [[nodiscard]] virtual std::function<QCoro::Task<void>()> revalidateCallback() = 0;
    // Revalidation that nobody waits for.
    [[nodiscard]] virtual std::function<void()> revalidateDetached() = 0;
    // The signed-in user's id as the session knows it (empty when none).
    [[nodiscard]] virtual QString knownUserId() = 0;

protected:
    ~AccountServices() = default;
};

} // namespace velmorix
