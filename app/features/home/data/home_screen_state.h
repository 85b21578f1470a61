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
#include "features/home/data/home_message_hits.h"
#include "features/home/data/home_timeline_tails.h"
#include "features/home/data/info_pane_services.h"
#include "features/home/data/open_chat_services.h"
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

template<typename T> class QPromise;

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

// What the home screen keeps: the section, the chat open beside the list and
// the sidebar width, and the chat actions of the list rows. Every action
// reports a failure text through `actionFailed`, which the screen shows as a
// failure toast even when the row that started it is gone.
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
    [[nodiscard]] const QString &threadsQuery() const { return m_threadsQuery; }
    void setThreadsQuery(const QString &query);
    [[nodiscard]] bool threadsGrouped() const { return m_threadsGrouped; }
    void setThreadsGrouped(bool grouped);
    // A thread row of the list: shown held, in the section it was tapped in.
    Q_INVOKABLE void openThreadRow(const QString &threadId,
                                   const QString &section = QStringLiteral("chats"));
    // How to begin a thread, for the empty threads section.
    Q_INVOKABLE [[nodiscard]] static QString howToBeginAThread();
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] const QString &query() const { return m_query; }
    // "conversation", "archive", "newChat", "bots", "groupInfo" or
    // "directInfo".
    [[nodiscard]] const QString &pane() const { return m_pane; }
    [[nodiscard]] const QString &openChatId() const { return m_openChatId; }
    // The open chat's row title; empty when the id resolves to no row.
    [[nodiscard]] QString openChatTitle() const;
    [[nodiscard]] QString openChatKind() const;
    [[nodiscard]] const QString &section() const { return m_section; }
    [[nodiscard]] double sidebarWidth() const { return m_sidebarWidth; }

    // "chats", "threads", "calls", "bots" or "settings"; bots only for an
    // owner or admin.
    Q_INVOKABLE void selectSection(const QString &section, bool ownerOrAdmin);
    // The rail's sections in order ({section, label, iconCodePoint}), bots
    // only for an owner or admin.
    Q_INVOKABLE [[nodiscard]] static QVariantList railSections(bool showBots);
    // The compact bottom bar's tabs: the sections without bots, then
    // settings.
    Q_INVOKABLE [[nodiscard]] static QVariantList bottomTabs();
    Q_INVOKABLE void openChat(const QString &chatId);
    Q_INVOKABLE void openArchive();
    // Finds or makes the direct chat with a person of the directory and opens
    // it; a second call while it is being made does nothing.
    Q_INVOKABLE void openContact(const QString &userId);
    [[nodiscard]] const QString &openingContactTitle() const { return m_openingContactTitle; }
    [[nodiscard]] bool isOpeningContact(const QString &userId) const {
        return m_contactsOpening.contains(userId);
    }
    // One search field for chats, people and messages: the directory searches
    // people, every chat page is asked for so the title filter sees them all.
    Q_INVOKABLE void setCombinedQuery(const QString &query);
    Q_INVOKABLE void closeChat();
    // The width the sidebar handle reports, clamped for `availableWidth`.
    Q_INVOKABLE void resizeSidebar(double width, double availableWidth);
    Q_INVOKABLE [[nodiscard]] double shownSidebarWidth(double availableWidth) const;
    Q_INVOKABLE [[nodiscard]] static bool isCompact(double availableWidth);

    // The row menu of a chat ({action, label, iconCodePoint, destructive,
    // and for leave and delete a confirmation {heading, message,
    // confirmLabel}}); empty for a thread or an unknown chat.
    Q_INVOKABLE [[nodiscard]] QVariantList rowMenuOf(const QString &chatId) const;
    // Runs one entry of the row menu by its action name.
    Q_INVOKABLE void runRowAction(const QString &action, const QString &chatId);

    // Row actions; leave and delete run after the screen's confirmation.
    Q_INVOKABLE void togglePinned(const QString &chatId);
    Q_INVOKABLE void toggleMuted(const QString &chatId);
    Q_INVOKABLE void archiveChat(const QString &chatId);
    Q_INVOKABLE void leaveChat(const QString &chatId);
    Q_INVOKABLE void deleteChat(const QString &chatId);

    // Services followed besides the chat list (none of them owned).
    [[nodiscard]] GazeboCallController *call() const { return m_call; }
    void setCall(GazeboCallController *call);
    [[nodiscard]] GazeboStore *gazebos() const { return m_gazebos; }
    void setGazebos(GazeboStore *gazebos);
    [[nodiscard]] PushInbox *pushInbox() const { return m_pushInbox; }
    void setPushInbox(PushInbox *inbox);
    [[nodiscard]] ChatInviteInbox *chatInvites() const { return m_chatInvites; }
    void setChatInvites(ChatInviteInbox *inbox);
    [[nodiscard]] ChatsScope *chats() const { return m_chats; }
    void setChats(ChatsScope *chats);
    [[nodiscard]] HomeChatStoreFactory *chatStores() const { return m_objects.factory(); }
    void setChatStores(HomeChatStoreFactory *factory);
    void setSessionAccess(HomeSessionAccess access);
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
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // Per-chat objects for the conversation pane; see HomeChatObjects.
    Q_INVOKABLE QObject *timelineFor(const QString &chatId);
    Q_INVOKABLE [[nodiscard]] QObject *openTimeline(const QString &chatId) const;
    Q_INVOKABLE QObject *uploadsFor(const QString &chatId);
    Q_INVOKABLE velmorix::DraftText *draftFor(const QString &chatId);
    Q_INVOKABLE QObject *mentionDraftFor(const QString &chatId);
    [[nodiscard]] const HomeChatObjects &chatObjects() const { return m_objects; }
    [[nodiscard]] HomeTimelineTails *timelineTails() const { return m_tails.get(); }

    // Navigation.
    // Shows a chat of the list: pushed pages close first.
    Q_INVOKABLE void showListedChat(const QString &chatId, const QString &messageId = {},
                                    const QString &section = QStringLiteral("chats"));
    // Shows a row that is not in the list (an archived chat, a thread) while
    // the workspace it was opened in stays current.
    void showArchivedChat(const ChatListItem &row, const std::optional<QString> &workspaceId,
                          const QString &section = QStringLiteral("chats"));
    Q_INVOKABLE void openMessage(const QString &chatId, const QString &messageId);
    // Reads a thread by id and shows it; a refusal becomes a failure toast.
    Q_INVOKABLE void openThread(const QString &threadId,
                                const QString &section = QStringLiteral("chats"));
    // Starts a thread on a message and shows it.
    Q_INVOKABLE void startThread(const QString &chatId, const QString &messageId,
                                 const QString &title);
    // The same, awaitable: completes once the server answered.
    static QCoro::Task<void> createThread(QPointer<HomeScreenState> self, QString chatId,
                                          QString messageId, QString title);
    Q_INVOKABLE void closePane();
    [[nodiscard]] HomeMessageHits *messageHits() const { return m_messageHits.get(); }
    // A message hit of the sidebar: the chat at the message when the list
    // holds the chat, else the message in its context, in a dialog.
    Q_INVOKABLE void openSearchResult(const QString &chatId, const QString &messageId);
    // The open conversation asks for a message it cannot show: its context
    // as a page over the home screen.
    Q_INVOKABLE void openContext(const QString &chatId, const QString &messageId);
    // A message dragged out of a conversation was dropped on a chat row:
    // `payload` is the drag's JSON ({messageId, chatId, fileName}). The
    // outcome shows as a neutral toast while the screen lives.
    Q_INVOKABLE void forwardDropped(const QString &chatId, const QString &payload);
    // The open chat's information beside or over it: "groupInfo" for a
    // group or channel, "directInfo" for a direct chat; nothing for a thread.
    Q_INVOKABLE void openChatInfo();
    // What the open-chat pane reads: the account's services and this
    // screen's per-chat objects.
    [[nodiscard]] OpenChatServices openChatServices();
    [[nodiscard]] InfoPaneServices infoPaneServices();
    [[nodiscard]] BotsPaneServices botsPaneServices();
    // The chat left the list from its information pane (archived or
    // deleted): when it is the open one, the pane closes and nothing is open.
    Q_INVOKABLE void chatHiddenFromInfo(const QString &chatId, bool archived);
    // The group is gone for the user (left, deleted, access lost).
    Q_INVOKABLE void chatGoneFromInfo();
    // Back to the open chat with its in-chat search asked for.
    Q_INVOKABLE void searchThisChat();
    [[nodiscard]] bool openChatSearch() const { return m_openChatSearch; }
    Q_INVOKABLE void chatSearchOpened();
    [[nodiscard]] const QString &settingsSection() const { return m_settingsSection; }
    Q_INVOKABLE void selectSettingsSection(const QString &section);
    // The archive list; made on first use, none without the chats interface.
    [[nodiscard]] ArchivedChatsStore *archive();
    [[nodiscard]] QString archivedLabelText() const;
    // The archive screen's return of a chat to the list: answers a ticket
    // that `unarchiveAnswered` names with the failure text (empty when done).
    Q_INVOKABLE int startUnarchive(const QString &chatId);
    // The new-chat screen beside the list.
    Q_INVOKABLE void newChat();
    // The new-chat screen made a chat: it opens.
    Q_INVOKABLE void chatCreated(const QString &chatId);
    // The swipe-back wrapper closed the compact page.
    Q_INVOKABLE void closeCompactPage();
    // Compact: a chat, an opening contact or another pane covers the root.
    Q_INVOKABLE [[nodiscard]] bool pageOpen(bool compact) const;
    // The open chat row: a listed chat, else the held chat of this workspace.
    [[nodiscard]] std::optional<ChatListItem> openChatRow() const;
    // A chat's row: the open chat row when it is that chat (also when held),
    // else the store's.
    [[nodiscard]] std::optional<ChatListItem> chatRow(const QString &chatId) const;
    // "compact-" and the open chat's id, or "root".
    Q_INVOKABLE [[nodiscard]] QString compactPageKey() const;
    // What a compact information page uncovers as it slides away: the open
    // chat, keyed "background-" and its id; "" for the section's root.
    Q_INVOKABLE [[nodiscard]] QString compactBackgroundKey() const;
    // The back action of the chat behind an information page: no chat is
    // open any more.
    Q_INVOKABLE void clearOpenChat();
    [[nodiscard]] const QString &revealMessageId() const { return m_revealMessageId; }
    // The revealed message was shown.
    Q_INVOKABLE void revealDone();

    // Calls section.
    [[nodiscard]] bool callPageOpen() const { return m_callPageOpen; }
    [[nodiscard]] bool callShown() const;
    [[nodiscard]] QString shownGazeboTitle() const;
    [[nodiscard]] QString callPhase() const;
    [[nodiscard]] QString shownGazeboId() const;
    [[nodiscard]] QVariantList gazeboList() const;
    // Whether the mini call card shows over this layout.
    Q_INVOKABLE [[nodiscard]] bool miniCallShown(bool compact) const;
    // Brings the active call to the front as one full-window page.
    Q_INVOKABLE void openActiveCall();
    // The call page is gone, however it was closed.
    Q_INVOKABLE void callPageClosed();
    // The gazebo list's select actions, by gazebo id.
    Q_INVOKABLE void joinGazeboById(const QString &gazeboId);
    Q_INVOKABLE void switchDesktopGazeboById(const QString &gazeboId);
    Q_INVOKABLE void joinGazeboFromChatById(const QString &gazeboId);
    // The compact list's select action.
    QCoro::Task<void> joinGazebo(Gazebo gazebo);
    // The wide list's select action; no page is pushed.
    QCoro::Task<void> switchDesktopGazebo(Gazebo gazebo);
    // The call joiner of a conversation.
    QCoro::Task<void> joinGazeboFromChat(Gazebo gazebo);
    // The selection generation to act on, or none when the user refused the
    // switch or the call changed meanwhile.
    QCoro::Task<std::optional<int>> confirmedGazeboReplacementIntent(Gazebo gazebo);
    [[nodiscard]] GazeboCallParticipants participantsFor(const Gazebo &gazebo) const;
    void optimisticallyMoveSidebarPresence(const Gazebo &target);
    // Asks whether to leave the current call for the target; by default the
    // screen's switch dialog answers through `answerCallSwitch`.
    using SwitchAsker = std::function<QCoro::Task<bool>(QString current, QString target)>;
    void setSwitchAsker(SwitchAsker asker) { m_askSwitch = std::move(asker); }
    Q_INVOKABLE void answerCallSwitch(bool confirmed);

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
    enum class Command { pin, mute, archive, leave, remove };
    void run(Command command, const QString &chatId);
    static QCoro::Task<void> perform(QPointer<HomeScreenState> self, QPointer<ChatListStore> store,
                                     Command command, QString chatId);
    void onChatGone(const QString &chatId);
    void refreshReadArchive();
    void chatArchived(const QString &chatId);
    // The message search of the current services, made on first use.
    HomeMessageHits *ensureMessageHits();
    // The hits belonged to the former services or workspace.
    void dropMessageHits();
    static QCoro::Task<void> unarchiveRow(QPointer<HomeScreenState> self,
                                          QPointer<ChatListStore> store, QString chatId,
                                          int ticket);
    void onChatsChanged();
    // The rail's chats badge is the sum over every chat of the list: the
    // pages after the first are read in the background, once per load.
    void readEveryPageForTheBadge();
    void closeChatStores(const QString &chatId);
    void forgetChat(const QString &chatId);
    void sayWhyItLeft(const ChatDeparture &departure);
    void onGazeboCallChanged();
    void followPushLink();
    void followInvitedChat();
    void refreshDirectoryLinks();
    [[nodiscard]] QSet<QString> directChatIds() const;
    [[nodiscard]] HomeSessionAccess session() const;
    void toast(const QString &text, AppToastTone tone);
    void setCallPageOpen(bool open);
    static QCoro::Task<void> followPushLinkAsync(QPointer<HomeScreenState> self,
                                                 PushInbox::Link link, QString workspaceId);
    static QCoro::Task<void> openInvitedFromArchive(QPointer<HomeScreenState> self,
                                                    QPointer<ChatInviteInbox> inbox,
                                                    QString chatId);
    static QCoro::Task<void> fetchThread(QPointer<HomeScreenState> self,
                                         std::function<QCoro::Task<ChatListItem>(QString)> read,
                                         QString section);
    QCoro::Task<bool> askSwitchByDialog(QString current, QString target);
    [[nodiscard]] std::optional<Gazebo> gazeboById(const QString &gazeboId) const;
    static QCoro::Task<void> forwardDroppedAsync(QPointer<HomeScreenState> self,
                                                 QPointer<HomeChatStoreFactory> factory,
                                                 ChatListItem row, DraggedMessage dragged);
    static QCoro::Task<void> createDirect(QPointer<HomeScreenState> self,
                                          QPointer<ChatListStore> store, QString userId);

    QPointer<ChatListStore> m_store;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_closed;
    QMetaObject::Connection m_revoked;
    QPointer<AuthRepository> m_auth;
    QMetaObject::Connection m_authChanged;
    QPointer<UserDirectoryStore> m_directory;
    QString m_query;
    QString m_pane = QStringLiteral("conversation");
    QString m_openChatId;
    QString m_openingContactTitle;
    QSet<QString> m_contactsOpening;
    QString m_section = QStringLiteral("chats");
    double m_sidebarWidth = 320;

    QPointer<GazeboCallController> m_call;
    QMetaObject::Connection m_callChanged;
    QPointer<GazeboStore> m_gazebos;
    QMetaObject::Connection m_gazebosChanged;
    QPointer<PushInbox> m_pushInbox;
    QMetaObject::Connection m_pushChanged;
    QPointer<ChatInviteInbox> m_chatInvites;
    QMetaObject::Connection m_invitesChanged;
    QPointer<ChatsScope> m_chats;
    QMetaObject::Connection m_storesChanged;
    QMetaObject::Connection m_archiveChanged;
    QMetaObject::Connection m_departures;
    std::optional<HomeSessionAccess> m_sessionAccess;
    SwitchAsker m_askSwitch;
    std::shared_ptr<QPromise<bool>> m_switchAnswer;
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
    QString m_revealMessageId;
    bool m_openChatSearch = false;
    QString m_settingsSection;
    std::unique_ptr<ArchivedChatsStore> m_archive;
    std::unique_ptr<HomeMessageHits> m_messageHits;
    int m_unarchiveTickets = 0;
    // A row shown although the list does not hold it, and the workspace it
    // was opened in.
    struct HeldChat {
        ChatListItem row;
        std::optional<QString> workspaceId;
    };
    std::optional<HeldChat> m_heldChat;
    QString m_threadsQuery;
    bool m_threadsGrouped = false;
    bool m_callPageOpen = false;
    bool m_callWasActive = false;
    std::optional<QString> m_reportedCallEnd;
    bool m_callEndToastPending = false;
    bool m_followingPushWorkspace = false;
    std::optional<QString> m_invitedArchiveLookup;
};

} // namespace velmorix
