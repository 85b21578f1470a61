#pragma once

#include "core/ui/chat_row_view.h"
#include "core/ui/store_binding.h"
#include "features/messages/data/forward_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <vector>

namespace velmorix {

// The forward dialog over one ForwardStore: the chats to choose from, found
// by a search of their titles, the modes the store allows, and the send,
// which closes the dialog only when it succeeded. The store and the chat
// list belong to the opener.
class ForwardDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A velmorix::ForwardStore.
    Q_PROPERTY(QObject *store READ store WRITE setStore NOTIFY changed)
    // A velmorix::ChatListStore, read once when set: its rows in order.
    Q_PROPERTY(QObject *chatList READ chatList WRITE setChatList NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString quote READ quote NOTIFY changed)
    // [{id, title, initials, color, chosen}] of the chats the search leaves.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // [{mode, label, hint, chosen}] in the store's order.
    Q_PROPERTY(QVariantList modes READ modes NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    explicit ForwardDialogState(QObject *parent = nullptr);

    [[nodiscard]] QObject *store() const { return m_store; }
    void setStore(QObject *store);
    [[nodiscard]] QObject *chatList() const { return m_chatList; }
    void setChatList(QObject *chatList);
    void setChats(std::vector<ChatRowItem> chats);
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);

    [[nodiscard]] QString quote() const;
    // The chats whose lower-cased title holds the trimmed, lower-cased
    // search text; all of them for an empty one.
    [[nodiscard]] std::vector<ChatRowItem> visibleChats() const;
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QVariantList modes() const;
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] bool sending() const;
    [[nodiscard]] QString error() const;

    Q_INVOKABLE void choose(const QString &chatId);
    Q_INVOKABLE void chooseMode(const QString &mode);
    Q_INVOKABLE void send();

Q_SIGNALS:
    void changed();
    // The forward went out: the dialog closes with true.
    void sent();

private:
    QCoro::Task<void> sendNow(QPointer<ForwardStore> store);
    [[nodiscard]] ForwardStore *typedStore() const;

    StoreBinding<QObject> m_store;
    QPointer<QObject> m_chatList;
    std::vector<ChatRowItem> m_chats;
    QString m_searchText;
};

} // namespace velmorix
