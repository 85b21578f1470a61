#pragma once

#include "core/async.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/group_records.h"
#include "features/realtime/socket_event.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

class RealtimeConnection;

enum class GroupPhase { idle, loading, ready, failed };

// One group as its information pane shows it: the details with the user's
// capabilities, the roster with roles and presence, the member commands and
// the edit of title, description and photo. Membership events of the group
// reload the details and the first members page; a burst of them leads to
// one running reload and one more after it. Nothing notifies after
// `dispose`.
class GroupStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Callback = std::function<void()>;

    GroupStore(ChatsApi *api, QString chatId, QString selfId, Callback onAccessLost,
               Callback revalidate, RealtimeConnection *realtime, TokenGetter token,
               std::function<QString()> commandId = {}, QObject *parent = nullptr);
    ~GroupStore() override;

    QCoro::Task<void> load();
    // Errors other than the store's own reach the caller.
    QCoro::Task<void> loadMore();

    // Owner, administrators, everyone else; each by the lower-cased name.
    [[nodiscard]] const std::vector<ChatMember> &members() const;
    [[nodiscard]] bool isBusy(const QString &userId) const { return m_busy.contains(userId); }
    [[nodiscard]] bool isSelf(const QString &userId) const { return userId == m_selfId; }
    [[nodiscard]] GroupPhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const std::optional<GroupChatDetails> &details() const { return m_details; }
    [[nodiscard]] const std::optional<QString> &nextMemberCursor() const { return m_nextCursor; }
    [[nodiscard]] bool loadingMore() const { return m_loadingMore; }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] bool reloading() const { return m_reload && !m_reload->isFinished(); }
    [[nodiscard]] const QString &chatId() const { return m_chatId; }

    // None on success or when nothing ran, else the text for the user.
    QCoro::Task<std::optional<QString>> transferOwnership(QString userId);
    QCoro::Task<std::optional<QString>> setRole(QString userId, QString role);
    QCoro::Task<std::optional<QString>> removeMember(QString userId);
    QCoro::Task<std::optional<QString>> addMembers(QStringList userIds);
    QCoro::Task<std::optional<QString>> addBots(QStringList botIds);
    // An empty description goes as null.
    QCoro::Task<std::optional<QString>> save(QString title, QString description,
                                             std::optional<QString> newPhotoAttachmentId,
                                             bool removePhoto);

    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    using Roster = std::vector<std::pair<QString, ChatMember>>;
    enum class Effect { reload, role, remove };

    // Static: a member call on a store that is gone is itself an error.
    [[nodiscard]] static bool superseded(const QPointer<GroupStore> &self, int generation);
    void notify();
    QCoro::Task<std::pair<Roster, std::optional<QString>>> readPage(QString token,
                                                                    std::optional<QString> cursor);
    void swapRoster(Roster roster, std::optional<QString> nextCursor);
    void onEvent(const SocketEvent &event);
    void applyPresence(const Json &data);
    void reload();
    QCoro::Task<void> runReload();
    void accessLost();
    QCoro::Task<std::optional<QString>> memberCommand(QString userId, Effect effect, QString role);
    QCoro::Task<std::optional<QString>> addAll(QStringList ids, bool bots);
    QCoro::Task<void> sendCommand(QString token, QString userId, Effect effect, QString role);

    ChatsApi *m_api;
    QString m_chatId;
    QString m_selfId;
    Callback m_onAccessLost;
    Callback m_revalidate;
    TokenGetter m_token;
    std::function<QString()> m_commandId;
    QMetaObject::Connection m_events;

    bool m_disposed = false;
    int m_generation = 0;
    GroupPhase m_phase = GroupPhase::idle;
    std::optional<QString> m_error;
    std::optional<GroupChatDetails> m_details;
    Roster m_roster; // in insertion order
    mutable std::optional<std::vector<ChatMember>> m_sorted;
    std::optional<QString> m_nextCursor;
    std::int64_t m_rosterVersion = 0;
    bool m_loadingMore = false;
    QSet<QString> m_busy;
    bool m_saving = false;
    std::optional<SharedResult<void>> m_reload;
    bool m_reloadAgain = false;
};

} // namespace velmorix
