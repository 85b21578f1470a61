#pragma once

#include "core/async.h"
#include "core/ui/store_binding.h"
#include "features/chats/data/chat_list_store.h"
#include "features/users/data/user_directory_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantList>

namespace velmorix {

// The new group screen: title, access type, the header action, and the one
// place that asks the chat list store for a group. A private group first
// collects its invitees on the member page over the window.
class NewChatScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::ChatListStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory MEMBER m_directory NOTIFY changed)
    // The signed-in user's id; empty when unknown.
    Q_PROPERTY(QString selfId MEMBER m_selfId NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    // "", "public" or "private".
    Q_PROPERTY(QString accessType READ accessType WRITE setAccessType NOTIFY changed)
    Q_PROPERTY(QString titleHint READ titleHint CONSTANT)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    Q_PROPERTY(QString createError READ createError NOTIFY changed)
public:
    static constexpr double cardFrom = 600;

    explicit NewChatScreenState(QObject *parent = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] ChatListStore *store() const { return m_store; }
    void setStore(ChatListStore *store);
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    [[nodiscard]] const QString &selfId() const { return m_selfId; }
    [[nodiscard]] const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    [[nodiscard]] const QString &accessType() const { return m_accessType; }
    void setAccessType(const QString &type);
    [[nodiscard]] const QString &titleHint() const { return m_titleHint; }
    [[nodiscard]] bool canContinue() const;
    [[nodiscard]] QString submitLabel() const;
    [[nodiscard]] bool creating() const { return m_store && m_store->creating(); }
    [[nodiscard]] QString createError() const;

    // The form as a centred card from 600 px on, else edge to edge.
    Q_INVOKABLE [[nodiscard]] static bool cardLayout(double width) { return width >= cardFrom; }
    Q_INVOKABLE void primaryAction();
    // Creates the group with `memberIds` (the user's own id dropped);
    // `done` gets the new chat's id, or nothing.
    void create(QStringList memberIds, std::function<void(std::optional<QString>)> done);

Q_SIGNALS:
    void changed();
    void created(const QString &chatId);

private:
    QCoro::Task<void> run(QStringList memberIds, std::function<void(std::optional<QString>)> done);

    StoreBinding<ChatListStore> m_store;
    QPointer<UserDirectoryStore> m_directory;
    QString m_selfId;
    QString m_title;
    QString m_accessType;
    QString m_titleHint;
};

// The invitees of a private group: the directory's people with check
// boxes, the user always ticked and never sent.
class MemberSelectionPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::NewChatScreenState *newChat READ newChat WRITE setNewChat NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(bool hasInvitees READ hasInvitees NOTIFY changed)
    // {id, title, initials, selected, self}
    Q_PROPERTY(QVariantList people READ people NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
public:
    explicit MemberSelectionPageState(QObject *parent = nullptr)
        : QObject(parent) {}

    [[nodiscard]] NewChatScreenState *newChat() const { return m_newChat; }
    void setNewChat(NewChatScreenState *state);
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] bool hasInvitees() const;
    [[nodiscard]] QVariantList people() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] const QStringList &selected() const { return m_selected; }

    Q_INVOKABLE void toggle(const QString &userId);
    Q_INVOKABLE void setQuery(const QString &text);
    Q_INVOKABLE void create();

Q_SIGNALS:
    void changed();
    void done(const QString &chatId);

private:
    StoreBinding<NewChatScreenState> m_newChat;
    QStringList m_selected;
};

} // namespace velmorix
