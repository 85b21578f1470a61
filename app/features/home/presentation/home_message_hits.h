#pragma once

#include "features/chats/data/chat_list_store.h"
#include "features/messages/data/message_search_store.h"
#include "features/users/data/user_directory_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

namespace velmorix {

// The message hits of the chats section's search over the workspace's message
// search store, which it owns: each hit with the title of its chat ("Чат"
// when the list does not hold it) and its author's name when known.
class HomeMessageHits final : public QObject {
    Q_OBJECT
    // [{chatId, messageId, createdAt, text, highlights, title, secondPart}].
    Q_PROPERTY(QVariantList hits READ hits NOTIFY changed)
    // A search or a further page is running.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    // Something to show under the title: hits, a running search or a failure.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
public:
    HomeMessageHits(std::unique_ptr<MessageSearchStore> search, QObject *parent = nullptr);
    ~HomeMessageHits() override;

    void setChats(ChatListStore *chats);
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] MessageSearchStore *search() const { return m_search.get(); }

    [[nodiscard]] QVariantList hits() const;
    [[nodiscard]] bool busy() const;
    [[nodiscard]] QString failure() const;
    [[nodiscard]] bool hasMore() const;
    [[nodiscard]] bool shown() const;

    void ask(const QString &text);
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void retry();
    // Idempotent.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<MessageSearchStore> m_search;
    QPointer<ChatListStore> m_chats;
    QPointer<UserDirectoryStore> m_directory;
    QMetaObject::Connection m_chatsConnection;
    QMetaObject::Connection m_directoryConnection;
    bool m_disposed = false;
};

} // namespace velmorix
