#pragma once

#include "core/ui/toast_messenger.h"
#include "features/auth/data/auth_repository.h"
#include "features/chats/data/archived_chats_store.h"
#include "features/chats/data/chat_invite_inbox.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_scope.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/home/data/home_chat_objects.h"
#include "features/home/presentation/home_calls.h"
#include "features/home/presentation/home_links.h"
#include "features/home/presentation/home_message_hits.h"
#include "features/home/presentation/home_navigation.h"
#include "features/home/presentation/home_row_actions.h"
#include "features/home/presentation/home_timeline_tails.h"
#include "features/home/presentation/info_pane_services.h"
#include "features/home/presentation/open_chat_services.h"
#include "features/push/push_inbox.h"
#include "features/users/data/user_directory_store.h"
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

struct BotsPaneServices;

// What the home screen reads of the session, each read at every use. By
// default it comes from the auth repository; tests hand in their own.
struct HomeSessionAccess {
    std::function<std::optional<QString>()> token;
    std::function<std::optional<QString>()> workspaceId;
    std::function<std::optional<QString>()> knownUserId;
    // The signed-in user's display name, else e-mail.
    std::function<std::optional<QString>()> displayName;
    std::function<QCoro::Task<bool>(QString workspaceId)> preferWorkspace;
};

// What the home screen keeps, as one face for QML over its parts: where it is
// (`HomeNavigation`), the calls section (`HomeCalls`), the links it follows
// (`HomeLinks`) and the rows' actions with the archive (`HomeRowActions`);
// itself it holds the followed services, the per-chat objects, the message
// search and the list's counts. Every action reports a failure text through
// `actionFailed`, which the screen shows as a failure toast even when the row
// that started it is gone.
class HomeScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::ChatListStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY authChanged)
    Q_PROPERTY(bool ownerOrAdmin READ ownerOrAdmin NOTIFY authChanged)
    Q_PROPERTY(int chatsUnread READ chatsUnread NOTIFY openChatChanged)
    // The chat list has not been answered yet: its pane says it is loading
    // rather than that there are no chats.
    Q_PROPERTY(bool chatsLoading READ chatsLoading NOTIFY openChatChanged)
    Q_PROPERTY(int chatsMentions READ chatsMentions NOTIFY openChatChanged)
    Q_PROPERTY(int threadsUnread READ threadsUnread NOTIFY openChatChanged)
    Q_PROPERTY(int threadsMentions READ threadsMentions NOTIFY openChatChanged)
    // The threads section's search text, as typed, and its grouping.
    Q_PROPERTY(QString threadsQuery READ threadsQuery WRITE setThreadsQuery NOTIFY threadsChanged)
    Q_PROPERTY(
        bool threadsGrouped READ threadsGrouped WRITE setThreadsGrouped NOTIFY threadsChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   directoryChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(QString pane READ pane NOTIFY paneChanged)
    Q_PROPERTY(QString openChatId READ openChatId NOTIFY openChatChanged)
    Q_PROPERTY(QString openChatTitle READ openChatTitle NOTIFY openChatChanged)
    // "direct", "group", "channel" or "thread"; empty while no chat is open.
    Q_PROPERTY(QString openChatKind READ openChatKind NOTIFY openChatChanged)
    // The person whose direct chat is being opened: the bar title of the
    // opening pane; empty otherwise.
    Q_PROPERTY(QString openingContactTitle READ openingContactTitle NOTIFY openChatChanged)
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY sidebarWidthChanged)
    Q_PROPERTY(velmorix::GazeboCallController *call READ call WRITE setCall NOTIFY callChanged)
    Q_PROPERTY(velmorix::GazeboStore *gazebos READ gazebos WRITE setGazebos NOTIFY gazebosChanged)
    Q_PROPERTY(
        velmorix::PushInbox *pushInbox READ pushInbox WRITE setPushInbox NOTIFY pushInboxChanged)
    Q_PROPERTY(velmorix::ChatInviteInbox *chatInvites READ chatInvites WRITE setChatInvites NOTIFY
                   chatInvitesChanged)
    // The chats interface, for threads and archive pages.
    Q_PROPERTY(velmorix::ChatsScope *chats READ chats WRITE setChats NOTIFY chatsApiChanged)
    Q_PROPERTY(velmorix::HomeChatStoreFactory *chatStores READ chatStores WRITE setChatStores NOTIFY
                   chatStoresChanged)
    // The width the screen lays out in; below 600 the join actions open the
    // call page.
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY
                   availableWidthChanged)
    // The full-window call page is up.
    Q_PROPERTY(bool callPageOpen READ callPageOpen NOTIFY callChanged)
    // A call is running or being joined (the mini card's subject).
    Q_PROPERTY(bool callShown READ callShown NOTIFY callChanged)
    Q_PROPERTY(QString shownGazeboTitle READ shownGazeboTitle NOTIFY callChanged)
    Q_PROPERTY(QString callPhase READ callPhase NOTIFY callChanged)
    Q_PROPERTY(QString shownGazeboId READ shownGazeboId NOTIFY callChanged)
    // The workspace's gazebos for the stand-in list: {id, title, present}.
    Q_PROPERTY(QVariantList gazeboList READ gazeboList NOTIFY gazebosChanged)
    // The message the open chat is asked to reveal once.
    Q_PROPERTY(QString revealMessageId READ revealMessageId NOTIFY openChatChanged)
    // The settings section shown beside the overview on the wide layout:
    // "profile", "password", "notifications", "appearance", "members", or
    // empty.
    Q_PROPERTY(QString settingsSection READ settingsSection NOTIFY settingsSectionChanged)
    // The archive list, made on first use.
    Q_PROPERTY(velmorix::ArchivedChatsStore *archive READ archive NOTIFY chatsApiChanged)
    // The count on the archive entry: empty until the archive was first read.
    Q_PROPERTY(QString archivedLabel READ archivedLabelText NOTIFY archivedLabelChanged)
    // The newest messages of the timelines this screen holds, for the list's marks.
    Q_PROPERTY(velmorix::HomeTimelineTails *timelineTails READ timelineTails CONSTANT)
    // The open chat is asked to open its in-chat search once.
    Q_PROPERTY(bool openChatSearch READ openChatSearch NOTIFY openChatChanged)
    // The chats section's message hits; none until the first search.
    Q_PROPERTY(velmorix::HomeMessageHits *messageHits READ messageHits NOTIFY messageHitsChanged)
public:
    explicit HomeScreenState(QObject *parent = nullptr);
    ~HomeScreenState() override;

    // The parts, each with its own state.
    [[nodiscard]] HomeNavigation &navigation() { return m_navigation; }
    [[nodiscard]] const HomeNavigation &navigation() const { return m_navigation; }
    [[nodiscard]] HomeCalls &calls() { return m_calls; }
    [[nodiscard]] HomeLinks &links() { return m_links; }
    [[nodiscard]] HomeRowActions &rowActions() { return m_rowActions; }

    [[nodiscard]] ChatListStore *store() const { return m_store; }
    void setStore(ChatListStore *store);
    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);
    // The signed-in user's id; empty otherwise.
    [[nodiscard]] QString currentUserId() const;
    // Signed in, with the role "owner" or "admin".
    [[nodiscard]] bool ownerOrAdmin() const;
    [[nodiscard]] int chatsUnread() const;
    [[nodiscard]] bool chatsLoading() const;
    [[nodiscard]] int chatsMentions() const;
    [[nodiscard]] int threadsUnread() const;
    [[nodiscard]] int threadsMentions() const;
    [[nodiscard]] const QString &threadsQuery() const { return m_navigation.threadsQuery(); }
    void setThreadsQuery(const QString &query) { m_navigation.setThreadsQuery(query); }
    [[nodiscard]] bool threadsGrouped() const { return m_navigation.threadsGrouped(); }
    void setThreadsGrouped(bool grouped) { m_navigation.setThreadsGrouped(grouped); }
    // A thread row of the list: shown held, in the section it was tapped in.
    Q_INVOKABLE void openThreadRow(const QString &threadId,
                                   const QString &section = QStringLiteral("chats")) {
        m_navigation.openThreadRow(threadId, section);
    }
    // How to begin a thread, for the empty threads section.
    Q_INVOKABLE [[nodiscard]] static QString howToBeginAThread();
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &query() const { return m_query; }
    // "conversation", "archive", "newChat", "bots", "groupInfo" or
    // "directInfo".
    [[nodiscard]] const QString &pane() const { return m_navigation.pane(); }
    [[nodiscard]] const QString &openChatId() const { return m_navigation.openChatId(); }
    // The open chat's row title; empty when the id resolves to no row.
    [[nodiscard]] QString openChatTitle() const { return m_navigation.openChatTitle(); }
    [[nodiscard]] QString openChatKind() const { return m_navigation.openChatKind(); }
    [[nodiscard]] const QString &section() const { return m_navigation.section(); }
    [[nodiscard]] double sidebarWidth() const { return m_navigation.sidebarWidth(); }

    // "chats", "threads", "calls", "bots" or "settings"; bots only for an
    // owner or admin.
    Q_INVOKABLE void selectSection(const QString &section, bool ownerOrAdmin) {
        m_navigation.selectSection(section, ownerOrAdmin);
    }
    // The rail's sections in order ({section, label, iconCodePoint}), bots
    // only for an owner or admin.
    Q_INVOKABLE [[nodiscard]] static QVariantList railSections(bool showBots);
    // The compact bottom bar's tabs: the sections without bots, then
    // settings.
    Q_INVOKABLE [[nodiscard]] static QVariantList bottomTabs();
    Q_INVOKABLE void openChat(const QString &chatId) { m_navigation.openChat(chatId); }
    Q_INVOKABLE void openArchive() { m_navigation.openArchive(); }
    // Finds or makes the direct chat with a person of the directory and opens
    // it; a second call while it is being made does nothing.
    Q_INVOKABLE void openContact(const QString &userId) { m_navigation.openContact(userId); }
    [[nodiscard]] const QString &openingContactTitle() const {
        return m_navigation.openingContactTitle();
    }
    [[nodiscard]] bool isOpeningContact(const QString &userId) const {
        return m_navigation.isOpeningContact(userId);
    }
    // One search field for chats, people and messages: the directory searches
    // people, every chat page is asked for so the title filter sees them all.
    Q_INVOKABLE void setCombinedQuery(const QString &query);
    Q_INVOKABLE void closeChat() { m_navigation.closeChat(); }
    // The width the sidebar handle reports, clamped for `availableWidth`.
    Q_INVOKABLE void resizeSidebar(double width, double availableWidth) {
        m_navigation.resizeSidebar(width, availableWidth);
    }
    Q_INVOKABLE [[nodiscard]] double shownSidebarWidth(double availableWidth) const {
        return m_navigation.shownSidebarWidth(availableWidth);
    }
    Q_INVOKABLE [[nodiscard]] static bool isCompact(double availableWidth);

    // The row menu of a chat ({action, label, iconCodePoint, destructive,
    // and for leave and delete a confirmation {heading, message,
    // confirmLabel}}); empty for a thread or an unknown chat.
    Q_INVOKABLE [[nodiscard]] QVariantList rowMenuOf(const QString &chatId) const {
        return m_rowActions.rowMenuOf(chatId);
    }
    // Runs one entry of the row menu by its action name.
    Q_INVOKABLE void runRowAction(const QString &action, const QString &chatId) {
        m_rowActions.runRowAction(action, chatId);
    }

    // Row actions; leave and delete run after the screen's confirmation.
    Q_INVOKABLE void togglePinned(const QString &chatId) {
        m_rowActions.run(HomeRowActions::Command::pin, chatId);
    }
    Q_INVOKABLE void toggleMuted(const QString &chatId) {
        m_rowActions.run(HomeRowActions::Command::mute, chatId);
    }
    Q_INVOKABLE void archiveChat(const QString &chatId) {
        m_rowActions.run(HomeRowActions::Command::archive, chatId);
    }
    Q_INVOKABLE void leaveChat(const QString &chatId) {
        m_rowActions.run(HomeRowActions::Command::leave, chatId);
    }
    Q_INVOKABLE void deleteChat(const QString &chatId) {
        m_rowActions.run(HomeRowActions::Command::remove, chatId);
    }

    // Services followed besides the chat list (none of them owned).
    [[nodiscard]] GazeboCallController *call() const { return m_calls.call(); }
    void setCall(GazeboCallController *call) { m_calls.setCall(call); }
    [[nodiscard]] GazeboStore *gazebos() const { return m_calls.gazebos(); }
    void setGazebos(GazeboStore *gazebos) { m_calls.setGazebos(gazebos); }
    [[nodiscard]] PushInbox *pushInbox() const { return m_links.pushInbox(); }
    void setPushInbox(PushInbox *inbox) { m_links.setPushInbox(inbox); }
    [[nodiscard]] ChatInviteInbox *chatInvites() const { return m_links.chatInvites(); }
    void setChatInvites(ChatInviteInbox *inbox) { m_links.setChatInvites(inbox); }
    [[nodiscard]] ChatsScope *chats() const { return m_chats; }
    void setChats(ChatsScope *chats);
    [[nodiscard]] HomeChatStoreFactory *chatStores() const { return m_objects.factory(); }
    void setChatStores(HomeChatStoreFactory *factory);
    void setSessionAccess(HomeSessionAccess access);
    // What the home screen reads of the session now: the handed-in access,
    // else the auth repository's.
    [[nodiscard]] HomeSessionAccess session() const;
    // The session changed (the auth repository calls it): on a workspace
    // switch the per-chat stores and drafts go.
    void onAuthChanged();
    [[nodiscard]] double availableWidth() const { return m_availableWidth; }
    void setAvailableWidth(double width);

    // The wiring the screen runs after its first frame: the call, the push
    // link and the chat invitation are followed, the directory loaded.
    Q_INVOKABLE void start();
    // The screen closes: everything it made is disposed. Idempotent.
    Q_INVOKABLE void dispose();
    [[nodiscard]] bool isStarted() const { return m_started; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }
    // A failure goes out as `actionFailed`, any other tone as `toastRequested`.
    void toast(const QString &text, AppToastTone tone);

    // Per-chat objects for the conversation pane; see HomeChatObjects.
    Q_INVOKABLE QObject *timelineFor(const QString &chatId);
    Q_INVOKABLE [[nodiscard]] QObject *openTimeline(const QString &chatId) const;
    Q_INVOKABLE QObject *uploadsFor(const QString &chatId);
    Q_INVOKABLE velmorix::DraftText *draftFor(const QString &chatId);
    Q_INVOKABLE QObject *mentionDraftFor(const QString &chatId);
    [[nodiscard]] const HomeChatObjects &chatObjects() const { return m_objects; }
    [[nodiscard]] HomeChatObjects &chatObjects() { return m_objects; }
    [[nodiscard]] HomeTimelineTails *timelineTails() const { return m_tails.get(); }

    // Navigation.
    // Shows a chat of the list: pushed pages close first.
    Q_INVOKABLE void showListedChat(const QString &chatId, const QString &messageId = {},
                                    const QString &section = QStringLiteral("chats")) {
        m_navigation.showListedChat(chatId, messageId, section);
    }
    // Shows a row that is not in the list (an archived chat, a thread) while
    // the workspace it was opened in stays current.
    void showArchivedChat(const ChatListItem &row, const std::optional<QString> &workspaceId,
                          const QString &section = QStringLiteral("chats")) {
        m_navigation.showArchivedChat(row, workspaceId, section);
    }
    Q_INVOKABLE void openMessage(const QString &chatId, const QString &messageId) {
        m_navigation.openMessage(chatId, messageId);
    }
    // Reads a thread by id and shows it; a refusal becomes a failure toast.
    Q_INVOKABLE void openThread(const QString &threadId,
                                const QString &section = QStringLiteral("chats")) {
        m_navigation.openThread(threadId, section);
    }
    // Starts a thread on a message and shows it.
    Q_INVOKABLE void startThread(const QString &chatId, const QString &messageId,
                                 const QString &title);
    // The same, awaitable: completes once the server answered.
    static QCoro::Task<void> createThread(QPointer<HomeScreenState> self, QString chatId,
                                          QString messageId, QString title);
    Q_INVOKABLE void closePane() { m_navigation.closePane(); }
    [[nodiscard]] HomeMessageHits *messageHits() const { return m_messageHits.get(); }
    // A message hit of the sidebar: the chat at the message when the list
    // holds the chat, else the message in its context, in a dialog.
    Q_INVOKABLE void openSearchResult(const QString &chatId, const QString &messageId) {
        m_navigation.openSearchResult(chatId, messageId);
    }
    // The open conversation asks for a message it cannot show: its context
    // as a page over the home screen.
    Q_INVOKABLE void openContext(const QString &chatId, const QString &messageId) {
        m_navigation.openContext(chatId, messageId);
    }
    // A message dragged out of a conversation was dropped on a chat row:
    // `payload` is the drag's JSON ({messageId, chatId, fileName}). The
    // outcome shows as a neutral toast while the screen lives.
    Q_INVOKABLE void forwardDropped(const QString &chatId, const QString &payload) {
        m_rowActions.forwardDropped(chatId, payload);
    }
    // The open chat's information beside or over it: "groupInfo" for a
    // group or channel, "directInfo" for a direct chat; nothing for a thread.
    Q_INVOKABLE void openChatInfo() { m_navigation.openChatInfo(); }
    // What the open-chat pane reads: the account's services and this
    // screen's per-chat objects.
    [[nodiscard]] OpenChatServices openChatServices();
    [[nodiscard]] InfoPaneServices infoPaneServices();
    [[nodiscard]] BotsPaneServices botsPaneServices();
    // The chat left the list from its information pane (archived or
    // deleted): when it is the open one, the pane closes and nothing is open.
    Q_INVOKABLE void chatHiddenFromInfo(const QString &chatId, bool archived) {
        m_rowActions.chatHiddenFromInfo(chatId, archived);
    }
    // The group is gone for the user (left, deleted, access lost).
    Q_INVOKABLE void chatGoneFromInfo() { m_navigation.chatGoneFromInfo(); }
    // Back to the open chat with its in-chat search asked for.
    Q_INVOKABLE void searchThisChat() { m_navigation.searchThisChat(); }
    [[nodiscard]] bool openChatSearch() const { return m_navigation.openChatSearch(); }
    Q_INVOKABLE void chatSearchOpened() { m_navigation.chatSearchOpened(); }
    [[nodiscard]] const QString &settingsSection() const { return m_navigation.settingsSection(); }
    Q_INVOKABLE void selectSettingsSection(const QString &section) {
        m_navigation.selectSettingsSection(section);
    }
    // The archive list; made on first use, none without the chats interface.
    [[nodiscard]] ArchivedChatsStore *archive() { return m_rowActions.archive(); }
    [[nodiscard]] QString archivedLabelText() const { return m_rowActions.archivedLabelText(); }
    // The archive screen's return of a chat to the list: answers a ticket
    // that `unarchiveAnswered` names with the failure text (empty when done).
    Q_INVOKABLE int startUnarchive(const QString &chatId) {
        return m_rowActions.startUnarchive(chatId);
    }
    // The new-chat screen beside the list.
    Q_INVOKABLE void newChat() { m_navigation.newChat(); }
    // The new-chat screen made a chat: it opens.
    Q_INVOKABLE void chatCreated(const QString &chatId) { m_navigation.chatCreated(chatId); }
    // The swipe-back wrapper closed the compact page.
    Q_INVOKABLE void closeCompactPage() { m_navigation.closeCompactPage(); }
    // Compact: a chat, an opening contact or another pane covers the root.
    Q_INVOKABLE [[nodiscard]] bool pageOpen(bool compact) const {
        return m_navigation.pageOpen(compact);
    }
    // The open chat row: a listed chat, else the held chat of this workspace.
    [[nodiscard]] std::optional<ChatListItem> openChatRow() const {
        return m_navigation.openChatRow();
    }
    // A chat's row: the open chat row when it is that chat (also when held),
    // else the store's.
    [[nodiscard]] std::optional<ChatListItem> chatRow(const QString &chatId) const {
        return m_navigation.chatRow(chatId);
    }
    // "compact-" and the open chat's id, or "root".
    Q_INVOKABLE [[nodiscard]] QString compactPageKey() const {
        return m_navigation.compactPageKey();
    }
    // What a compact information page uncovers as it slides away: the open
    // chat, keyed "background-" and its id; "" for the section's root.
    Q_INVOKABLE [[nodiscard]] QString compactBackgroundKey() const {
        return m_navigation.compactBackgroundKey();
    }
    // The back action of the chat behind an information page: no chat is
    // open any more.
    Q_INVOKABLE void clearOpenChat() { m_navigation.clearOpenChat(); }
    [[nodiscard]] const QString &revealMessageId() const { return m_navigation.revealMessageId(); }
    // The revealed message was shown.
    Q_INVOKABLE void revealDone() { m_navigation.revealDone(); }

    // Calls section.
    [[nodiscard]] bool callPageOpen() const { return m_calls.callPageOpen(); }
    [[nodiscard]] bool callShown() const { return m_calls.callShown(); }
    [[nodiscard]] QString shownGazeboTitle() const { return m_calls.shownGazeboTitle(); }
    [[nodiscard]] QString callPhase() const { return m_calls.callPhase(); }
    [[nodiscard]] QString shownGazeboId() const { return m_calls.shownGazeboId(); }
    [[nodiscard]] QVariantList gazeboList() const { return m_calls.gazeboList(); }
    // Whether the mini call card shows over this layout.
    Q_INVOKABLE [[nodiscard]] bool miniCallShown(bool compact) const {
        return m_calls.miniCallShown(compact, m_navigation.section());
    }
    // Brings the active call to the front as one full-window page.
    Q_INVOKABLE void openActiveCall() { m_calls.openActiveCall(); }
    // The call page is gone, however it was closed.
    Q_INVOKABLE void callPageClosed() { m_calls.callPageClosed(); }
    // The gazebo list's select actions, by gazebo id.
    Q_INVOKABLE void joinGazeboById(const QString &gazeboId) { m_calls.joinGazeboById(gazeboId); }
    Q_INVOKABLE void switchDesktopGazeboById(const QString &gazeboId) {
        m_calls.switchDesktopGazeboById(gazeboId);
    }
    Q_INVOKABLE void joinGazeboFromChatById(const QString &gazeboId) {
        m_calls.joinGazeboFromChatById(gazeboId);
    }
    // The compact list's select action.
    QCoro::Task<void> joinGazebo(Gazebo gazebo) { return m_calls.joinGazebo(std::move(gazebo)); }
    // The wide list's select action; no page is pushed.
    QCoro::Task<void> switchDesktopGazebo(Gazebo gazebo) {
        return m_calls.switchDesktopGazebo(std::move(gazebo));
    }
    // The call joiner of a conversation.
    QCoro::Task<void> joinGazeboFromChat(Gazebo gazebo) {
        return m_calls.joinGazeboFromChat(std::move(gazebo));
    }
    // The selection generation to act on, or none when the user refused the
    // switch or the call changed meanwhile.
    QCoro::Task<std::optional<int>> confirmedGazeboReplacementIntent(Gazebo gazebo) {
        return m_calls.confirmedGazeboReplacementIntent(std::move(gazebo));
    }
    [[nodiscard]] GazeboCallParticipants participantsFor(const Gazebo &gazebo) const {
        return m_calls.participantsFor(gazebo);
    }
    void optimisticallyMoveSidebarPresence(const Gazebo &target) {
        m_calls.optimisticallyMoveSidebarPresence(target);
    }
    // Asks whether to leave the current call for the target; by default the
    // screen's switch dialog answers through `answerCallSwitch`.
    using SwitchAsker = HomeCalls::SwitchAsker;
    void setSwitchAsker(SwitchAsker asker) { m_calls.setSwitchAsker(std::move(asker)); }
    Q_INVOKABLE void answerCallSwitch(bool confirmed) { m_calls.answerCallSwitch(confirmed); }

Q_SIGNALS:
    void storeChanged();
    void authChanged();
    void directoryChanged();
    void queryChanged();
    void paneChanged();
    void openChatChanged();
    void sectionChanged();
    void sidebarWidthChanged();
    void actionFailed(const QString &text);
    // Any other toast of the screen (departures, call ends), `tone` an
    // AppToastTone.
    void toastRequested(const QString &text, int tone);
    void callChanged();
    void gazebosChanged();
    void pushInboxChanged();
    void chatInvitesChanged();
    void chatsApiChanged();
    void chatStoresChanged();
    void availableWidthChanged();
    void threadsChanged();
    // Every page pushed above the home screen (the call page, dialogs)
    // should close.
    void pushedPagesCloseRequested();
    // Push the call page; answer `callPageClosed` when it goes.
    void callPageRequested();
    // Show the switch dialog; answer `answerCallSwitch`.
    void callSwitchAsked(const QString &title, const QString &message, const QString &cancelLabel,
                         const QString &confirmLabel);
    // A row action has come back, done or failed.
    void actionFinished();
    void settingsSectionChanged();
    void unarchiveAnswered(int ticket, const QString &text);
    void archivedLabelChanged();
    void messageHitsChanged();
    // Show `MessageContextScreen` for the message: in an inset dialog for a
    // search hit, else as a page.
    void contextRequested(const QString &chatId, const QString &messageId, bool dialog);

private:
    void onChatGone(const QString &chatId);
    // The message search of the current services, made on first use.
    HomeMessageHits *ensureMessageHits();
    // The hits belonged to the former services or workspace.
    void dropMessageHits();
    void onChatsChanged();
    // The rail's chats badge is the sum over every chat of the list: the
    // pages after the first are read in the background, once per load.
    void readEveryPageForTheBadge();
    void closeChatStores(const QString &chatId);
    void forgetChat(const QString &chatId);
    void sayWhyItLeft(const ChatDeparture &departure);
    void refreshDirectoryLinks();
    [[nodiscard]] QSet<QString> directChatIds() const;

    QPointer<ChatListStore> m_store;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_closed;
    QMetaObject::Connection m_revoked;
    QPointer<AuthRepository> m_auth;
    QMetaObject::Connection m_authChanged;
    QPointer<UserDirectoryStore> m_directory;
    QString m_query;
    QPointer<ChatsScope> m_chats;
    QMetaObject::Connection m_storesChanged;
    QMetaObject::Connection m_archiveChanged;
    QMetaObject::Connection m_departures;
    std::optional<HomeSessionAccess> m_sessionAccess;
    HomeChatObjects m_objects{this};
    // After the objects: gone first, so a timeline ending with them reaches
    // nobody who would ask the objects half torn down.
    std::unique_ptr<HomeTimelineTails> m_tails = std::make_unique<HomeTimelineTails>(
        [this](const QString &chatId) { return m_objects.openTimeline(chatId); });
    bool m_started = false;
    bool m_disposed = false;
    double m_availableWidth = 1200;
    QSet<QString> m_knownDirectChatIds;
    // The list load whose later pages were asked for the badge's sum.
    bool m_everyPageAsked = false;
    std::optional<QString> m_lastWorkspaceId;
    std::unique_ptr<HomeMessageHits> m_messageHits;
    // The parts; after what they read, so they go first.
    HomeNavigation m_navigation{*this};
    HomeCalls m_calls{*this};
    HomeLinks m_links{*this};
    HomeRowActions m_rowActions{*this};
};

} // namespace velmorix
