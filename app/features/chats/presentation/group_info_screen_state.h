#pragma once

#include "core/async.h"
#include "core/ui/store_binding.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"
#include "features/chats/presentation/add_members_dialog_state.h"
#include "features/chats/presentation/group_members_model.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariantMap>

#include <optional>

namespace velmorix {

// The group information screen over the pane's stores: which body it shows,
// the header's values, the member rows, and the member and group actions
// with their confirmations. Every store message is a failure toast; nothing
// runs after the screen is gone. Owns the group's threads store.
class GroupInfoScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::GroupStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(
        velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY changed)
    // Called with a thread id; without it there is no threads tab.
    Q_PROPERTY(
        QJSValue openThreadAction READ openThreadAction WRITE setOpenThreadAction NOTIFY changed)
    // Makes the group's GroupThreadsStore; the screen owns what it returns.
    Q_PROPERTY(QJSValue createThreads READ createThreads WRITE setCreateThreads NOTIFY changed)
    // Answer nothing, a failure text, or a promise of either.
    Q_PROPERTY(QJSValue leaveAction READ leaveAction WRITE setLeaveAction NOTIFY changed)
    Q_PROPERTY(QJSValue deleteAction READ deleteAction WRITE setDeleteAction NOTIFY changed)

    // The workspace's bots as maps {id, name, scopes, revokedAt}; the pane
    // loads them.
    Q_PROPERTY(QVariantList bots READ botsValue WRITE setBotsValue NOTIFY changed)
    // Makes a WorkspaceInvitesStore over the group's guest invitations; the
    // screen disposes it once the add dialog closed.
    Q_PROPERTY(QJSValue createGuestInvites READ createGuestInvites WRITE setCreateGuestInvites
                   NOTIFY changed)
    // "failed", "loading" or "ready".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool hasDetails READ hasDetails NOTIFY changed)
    Q_PROPERTY(QString groupId READ groupId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString description READ description NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(bool offersGuests READ offersGuests NOTIFY changed)
    Q_PROPERTY(bool guestsReadable READ guestsReadable NOTIFY changed)
    Q_PROPERTY(bool guestsInvitable READ guestsInvitable NOTIFY changed)
    Q_PROPERTY(bool canLeave READ canLeave NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
    Q_PROPERTY(bool manageGazebo READ manageGazebo NOTIFY changed)
    Q_PROPERTY(bool hasMoreMembers READ hasMoreMembers NOTIFY changed)
    Q_PROPERTY(velmorix::GroupMembersModel *members READ members CONSTANT)
    Q_PROPERTY(velmorix::GroupThreadsStore *threads READ threads NOTIFY changed)
    // Fixed once the screen was first built: 4, or 5 with the threads tab.
    Q_PROPERTY(int tabCount READ tabCount NOTIFY changed)
public:
    explicit GroupInfoScreenState(QObject *parent = nullptr);
    ~GroupInfoScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] GroupStore *store() const { return m_store; }
    void setStore(GroupStore *store);
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);

    [[nodiscard]] QJSValue openThreadAction() const { return m_openThread; }
    void setOpenThreadAction(const QJSValue &value) { m_openThread = value; }
    [[nodiscard]] QJSValue createThreads() const { return m_createThreads; }
    void setCreateThreads(const QJSValue &value) { m_createThreads = value; }
    [[nodiscard]] QJSValue leaveAction() const { return m_onLeave; }
    void setLeaveAction(const QJSValue &value) { m_onLeave = value; }
    [[nodiscard]] QJSValue deleteAction() const { return m_onDelete; }
    void setDeleteAction(const QJSValue &value) { m_onDelete = value; }
    [[nodiscard]] QVariantList botsValue() const { return m_botsValue; }
    void setBotsValue(const QVariantList &bots);
    void setBots(std::vector<BotRecord> bots) { m_bots = std::move(bots); }
    [[nodiscard]] QJSValue createGuestInvites() const { return m_createGuestInvites; }
    void setCreateGuestInvites(const QJSValue &value) { m_createGuestInvites = value; }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] bool hasDetails() const;
    [[nodiscard]] QString groupId() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString avatarName() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString description() const;
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] bool canEdit() const;
    [[nodiscard]] bool canAdd() const;
    [[nodiscard]] bool offersGuests() const;
    [[nodiscard]] bool guestsReadable() const;
    [[nodiscard]] bool guestsInvitable() const;
    [[nodiscard]] bool canLeave() const;
    [[nodiscard]] bool canDelete() const;
    [[nodiscard]] bool manageGazebo() const;
    [[nodiscard]] bool hasMoreMembers() const;
    [[nodiscard]] GroupMembersModel *members() { return &m_members; }
    [[nodiscard]] GroupThreadsStore *threads() const { return m_threads; }
    [[nodiscard]] int tabCount() const { return m_tabCount; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void loadMoreMembers();
    Q_INVOKABLE void setRole(const QString &userId, const QString &role);
    // Each asks first through `confirmRequested`; `answer` runs or drops it.
    Q_INVOKABLE void askMakeOwner(const QString &userId);
    Q_INVOKABLE void askRemove(const QString &userId);
    Q_INVOKABLE void askLeave();
    Q_INVOKABLE void askDelete();
    Q_INVOKABLE void answer(bool yes);
    // Runs a member-menu entry by its label.
    Q_INVOKABLE void choose(const QString &userId, const QString &entry);
    // Opens the add dialog over the candidates: directory people and live
    // bots that are not members. `finishAdd` answers it.
    Q_INVOKABLE void beginAdd();
    Q_INVOKABLE void finishAdd(bool add);
    [[nodiscard]] AddMembersDialogState *addDialog() const { return m_addDialog; }
    Q_INVOKABLE void copyGroupId();
    // The edit dialog's answer: trimmed title and description, a picture
    // uploaded in the dialog ("" for none) and whether the photo was removed.
    Q_INVOKABLE void saveEdit(const QString &title, const QString &description,
                              const QString &avatarAttachmentId = {}, bool removeAvatar = false);
    Q_INVOKABLE void openPhoto();
    // The directory's record of a member as a UserRowView, or an unknown one.
    Q_INVOKABLE [[nodiscard]] QVariant userRow(const QString &userId) const;
    Q_INVOKABLE void openThread(const QString &threadId);
    Q_INVOKABLE void reportOwnerResult(const QJSValue &result);
    Q_INVOKABLE void reportOwnerFailure(const QJSValue &reason);

Q_SIGNALS:
    void changed();
    // options: title, text, confirmLabel.
    void confirmRequested(const QVariantMap &options);
    // The guest store rides along when the group offers guests (or null).
    void addRequested(velmorix::AddMembersDialogState *dialog, QObject *guestInvites);
    void failureShown(const QString &message);

private:
    enum class Pending { none, makeOwner, remove, leave, del };

    void onStoreChanged();
    void ask(Pending action, const QString &userId, const QString &title, const QString &text,
             const QString &label);
    void say(const std::optional<QString> &message);
    void runOwner(QJSValue action);
    [[nodiscard]] QString displayNameOf(const QString &userId) const;
    QCoro::Task<void> memberCommand(Pending action, QString userId);
    QCoro::Task<void> roleCommand(QString userId, QString role);
    QCoro::Task<void> save(QString title, QString description, std::optional<QString> avatar,
                           bool removeAvatar);
    QCoro::Task<void> add(AddParticipantsSelection selection);

    StoreBinding<GroupStore> m_store;
    QPointer<UserDirectoryStore> m_directory;
    QPointer<GroupThreadsStore> m_threads;
    QJSValue m_openThread;
    QJSValue m_createThreads;
    QJSValue m_onLeave;
    QJSValue m_onDelete;
    GroupMembersModel m_members;
    QVariantList m_botsValue;
    std::vector<BotRecord> m_bots;
    QJSValue m_createGuestInvites;
    QPointer<AddMembersDialogState> m_addDialog;
    QPointer<QObject> m_guestInvites;
    bool m_complete = false;
    int m_tabCount = 4;
    Pending m_pending = Pending::none;
    QString m_pendingUser;
};

} // namespace velmorix
