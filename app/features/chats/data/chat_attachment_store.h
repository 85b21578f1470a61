#pragma once

#include "core/async.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_attachments.h"
#include "features/realtime/socket_event.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace velmorix {

class RealtimeConnection;

// The state of one tab of a chat's attachments catalogue.
struct CatalogueTab {
    std::vector<ChatAttachmentEntry> items;
    std::optional<QString> cursor; // the next page's
    bool loading = false;          // a first page is being read
    bool loadingMore = false;      // a further page is being read
    std::optional<QString> error;
    bool asked = false; // the first page was requested at least once

    struct Changes {
        std::optional<std::vector<ChatAttachmentEntry>> items;
        std::optional<QString> cursor;
        std::optional<bool> loading;
        std::optional<bool> loadingMore;
        std::optional<QString> error;
        std::optional<bool> asked;
        bool clearCursor = false;
        bool clearError = false;
    };
    [[nodiscard]] CatalogueTab copyWith(const Changes &changes) const;
    // Asked, read and empty: the screen says there is nothing.
    [[nodiscard]] bool isEmpty() const { return asked && !loading && !error && items.empty(); }
};

// The files sent in one chat, in a media and a files tab, each paged on
// demand. Entries of messages deleted while it is open vanish at once and
// stay hidden, as do entries the user dropped; when the chat is gone the
// catalogue empties itself and tells its owner once.
class ChatAttachmentStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Callback = std::function<void()>;

    ChatAttachmentStore(QString chatId, ChatsApi *api, Callback onLost, Callback revalidate,
                        RealtimeConnection *realtime, TokenGetter token, QObject *parent = nullptr);
    ~ChatAttachmentStore() override;

    [[nodiscard]] const CatalogueTab &tab(ChatAttachmentCategory category) const;
    // The first page, unless the tab was asked and shows no error.
    QCoro::Task<void> open(ChatAttachmentCategory category);
    QCoro::Task<void> loadMore(ChatAttachmentCategory category);
    // From the first page without items, else the next page.
    QCoro::Task<void> retry(ChatAttachmentCategory category);
    void drop(const QString &attachmentId);
    void dropMessage(const QString &messageId);
    // The chat is gone: empty for good; the owner hears of it once.
    void lost();
    [[nodiscard]] bool isLost() const { return m_lost; }
    void forget();
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> read(ChatAttachmentCategory category, bool first);
    QCoro::Task<void> run(ChatAttachmentCategory category, bool first);
    void setTab(ChatAttachmentCategory category, const CatalogueTab::Changes &changes);
    void notify();
    void onEvent(const SocketEvent &event);
    void removeWhere(const std::function<bool(const ChatAttachmentEntry &)> &gone);

    QString m_chatId;
    ChatsApi *m_api;
    Callback m_onLost;
    Callback m_revalidate;
    TokenGetter m_token;
    QMetaObject::Connection m_events;
    std::map<ChatAttachmentCategory, CatalogueTab> m_tabs;
    std::map<ChatAttachmentCategory, SharedResult<void>> m_reads;
    QSet<QString> m_droppedAttachments;
    QSet<QString> m_droppedMessages;
    bool m_disposed = false;
    bool m_lost = false;
};

} // namespace velmorix
