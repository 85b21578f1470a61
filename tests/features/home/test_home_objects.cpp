#include "../chats/chat_list_rig.h"
#include "core/net/workspace_scoped_client.h"
#include "features/chats/data/chats_scope.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/home/presentation/open_chat_state.h"
#include "features/messages/data/messages_api.h"
#include "features/push/platform_app_badge.h"

#include <QCoroTimer>
#include <QJSEngine>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Counts what the home screen makes, subscribes and disposes.
struct Ledger {
    QStringList made;
    QStringList subscribed;
    QStringList unsubscribed;
    QHash<QString, int> disposals; // by "kind:chat#serial"
    int serial = 0;
};

class FakeStore final : public HomeChatStore {
public:
    FakeStore(Ledger &ledger, QString name)
        : m_ledger(ledger)
        , m_name(std::move(name)) {
        m_object.setObjectName(m_name);
    }
    QObject *object() const override { return const_cast<QObject *>(&m_object); }
    void dispose() override { ++m_ledger.disposals[m_name]; }

private:
    Ledger &m_ledger;
    QString m_name;
    QObject m_object;
};

class FakeFactory final : public HomeChatStoreFactory {
    Q_OBJECT
public:
    explicit FakeFactory(Ledger &ledger)
        : m_ledger(ledger) {}
    std::unique_ptr<HomeChatStore> makeTimeline(const QString &chatId) override {
        return make(u"timeline:"_s + chatId);
    }
    std::unique_ptr<HomeChatStore> makeUploads(const QString &chatId) override {
        if (!uploadsInScope)
            return nullptr;
        return make(u"uploads:"_s + chatId);
    }
    std::unique_ptr<HomeChatStore> makeMentionDraft(const QString &chatId,
                                                    DraftText *text) override {
        Q_ASSERT(text);
        return make(u"mentions:"_s + chatId);
    }
    void subscribeToChat(const QString &chatId) override { m_ledger.subscribed << chatId; }
    void unsubscribeFromChat(const QString &chatId) override { m_ledger.unsubscribed << chatId; }
    void servicesSwitched() { Q_EMIT servicesChanged(); }
    // Answers a while later as the real forward does: the toast text, or
    // none when the message is gone from its open timeline.
    QCoro::Task<std::optional<QString>> forwardDropped(ChatListItem row, DraggedMessage dragged,
                                                       ForwardStore::OpenTimeline) override {
        dropped.push_back(dragged);
        droppedOn << row.id();
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (dragged.messageId == u"gone")
            co_return std::nullopt;
        co_return u"Отправлено в «"_s + row.title() + u"»"_s;
    }

    std::unique_ptr<MessageSearchStore> makeMessageSearch() override {
        if (!messages)
            return nullptr;
        return std::make_unique<MessageSearchStore>(messages, token, MessageSearchQuery{},
                                                    std::chrono::milliseconds(1));
    }

    bool uploadsInScope = true;
    MessagesApi *messages = nullptr;
    MessageSearchStore::TokenGetter token;
    std::vector<DraggedMessage> dropped;
    QStringList droppedOn;

private:
    std::unique_ptr<HomeChatStore> make(const QString &what) {
        const QString name = what + u"#"_s + QString::number(++m_ledger.serial);
        m_ledger.made << name;
        return std::make_unique<FakeStore>(m_ledger, name);
    }
    Ledger &m_ledger;
};

class FakeMessages final : public FirebasePushMessages {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QVariantMap>> takeLaunchMessage() override { co_return std::nullopt; }
    void open(const QVariantMap &data) { Q_EMIT openedMessage(data); }
};

QCoro::Task<PlatformAppBadge::Outcome> shownBadge(int) {
    co_return PlatformAppBadge::Outcome::shown;
}

QString nameOf(QObject *object) {
    return object ? object->objectName() : QString();
}

} // namespace

// The per-chat objects of the home screen and what it follows: made once per
// chat, disposed once and after the frame, released when the services or the
// workspace change; departures, push links and teardown.
class TestHomeObjects : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group, second;
    QString workspace = u"ws-demo"_s;
    QStringList preferred;
    QString token;

    HomeSessionAccess access() {
        HomeSessionAccess session;
        session.token = [this] { return std::optional<QString>(token); };
        session.workspaceId = [this] { return std::optional<QString>(workspace); };
        session.knownUserId = [this] { return std::optional<QString>(ann); };
        session.displayName = [] { return std::optional<QString>(u"Анна"_s); };
        session.preferWorkspace = [this](QString id) -> QCoro::Task<bool> {
            preferred << id;
            co_return true;
        };
        return session;
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        second = m_server->chats.createGroup(m_server->workspace, bob, u"Вторая"_s, {ann});
        m_server->chats.postMessage(group, bob, u"раз"_s);
        m_server->chats.postMessage(second, bob, u"два"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
        workspace = u"ws-demo"_s;
        preferred.clear();
        token = m_server->auth.issueSession(u"ann@x"_s);
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    // A → B → A reuses A's stores, draft and mention draft; A is subscribed
    // once. Without an uploads interface nothing is cached for uploads.
    void reuseAcrossChats() {
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setChatStores(&factory);
        QObject *timelineA = state.timelineFor(u"A"_s);
        DraftText *draftA = state.draftFor(u"A"_s);
        QObject *mentionsA = state.mentionDraftFor(u"A"_s);
        QObject *uploadsA = state.uploadsFor(u"A"_s);
        state.timelineFor(u"B"_s);
        QCOMPARE(state.timelineFor(u"A"_s), timelineA);
        QCOMPARE(state.draftFor(u"A"_s), draftA);
        QCOMPARE(state.mentionDraftFor(u"A"_s), mentionsA);
        QCOMPARE(state.uploadsFor(u"A"_s), uploadsA);
        QCOMPARE(state.openTimeline(u"A"_s), timelineA);
        QCOMPARE(state.openTimeline(u"C"_s), nullptr);
        QCOMPARE(ledger.subscribed, (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(ledger.made.size(), 4);

        factory.uploadsInScope = false;
        QCOMPARE(state.uploadsFor(u"C"_s), nullptr);
        QCOMPARE(state.uploadsFor(u"C"_s), nullptr);
        QCOMPARE(ledger.made.size(), 4);
    }

    // What the screen's invokables hand scripts stays the screen's: the
    // script collector never deletes a store, draft or mention draft after
    // the scripts let go, and the screen still disposes each once.
    void handedToScriptsStaysOwned() {
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setChatStores(&factory);
        QJSEngine engine;
        QJSEngine::setObjectOwnership(&state, QJSEngine::CppOwnership);
        engine.globalObject().setProperty(u"screen"_s, engine.newQObject(&state));
        QList<QPointer<QObject>> handed;
        for (const QString &call :
             {u"timelineFor"_s, u"uploadsFor"_s, u"draftFor"_s, u"mentionDraftFor"_s})
            handed << engine.evaluate(u"screen.%1('A')"_s.arg(call)).toQObject();
        QVERIFY(!handed.contains(nullptr));
        for (int round = 0; round < 3; ++round) {
            engine.evaluate(u"screen.mentionDraftFor('A'); screen.draftFor('A'); null"_s);
            engine.collectGarbage();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        for (const QPointer<QObject> &object : handed)
            QVERIFY(object);
        QCOMPARE(state.mentionDraftFor(u"A"_s), handed.last().data());
        state.dispose();
        QCOMPARE(ledger.disposals.value(u"mentions:A#3"_s, -1) +
                     ledger.disposals.value(u"timeline:A#1"_s, -1),
                 2);
    }

    // A chat the list store closes while open: the pane falls back, its stores go
    // after the frame (not at once) and once; the draft stays. Revoked
    // access takes the draft and mention draft.
    void closedAndRevoked() {
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChatStores(&factory);
        state.openChat(group);
        const QString timeline = nameOf(state.timelineFor(group));
        const QString uploads = nameOf(state.uploadsFor(group));
        state.draftFor(group)->setText(u"черновик"_s);
        const QString mentions = nameOf(state.mentionDraftFor(group));

        Q_EMIT m_client->store->chatClosed(group);
        QCOMPARE(state.openChatId(), QString());
        QCOMPARE(state.pane(), u"conversation"_s);
        QCOMPARE(ledger.unsubscribed, QStringList{group});
        QCOMPARE(state.openTimeline(group), nullptr);
        QTRY_COMPARE(ledger.disposals.value(timeline), 1);
        QCOMPARE(ledger.disposals.value(uploads), 1);
        QCOMPARE(ledger.disposals.value(mentions), 0);
        QCOMPARE(state.draftFor(group)->text(), u"черновик"_s);

        // Made again on next use, the old one never disposed twice.
        QVERIFY(nameOf(state.timelineFor(group)) != timeline);
        Q_EMIT m_client->store->accessRevoked(group);
        QCOMPARE(ledger.disposals.value(mentions), 0);
        QTRY_COMPARE(ledger.disposals.value(mentions), 1);
        QCOMPARE(state.draftFor(group)->text(), QString());

        state.dispose();
        state.dispose();
        for (auto it = ledger.disposals.cbegin(); it != ledger.disposals.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(ledger.disposals.size(), ledger.made.size());
    }

    // The timeline-cache services change: stores go after the frame and their
    // chats are unsubscribed, drafts stay. A workspace switch takes the
    // drafts too. Everything is made again on next use.
    void servicesAndWorkspaceChange() {
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setChatStores(&factory);
        const QString timeline = nameOf(state.timelineFor(u"A"_s));
        DraftText *draft = state.draftFor(u"A"_s);
        draft->setText(u"привет"_s);
        const QString mentions = nameOf(state.mentionDraftFor(u"A"_s));

        factory.servicesSwitched();
        QCOMPARE(ledger.unsubscribed, QStringList{u"A"_s});
        QCOMPARE(ledger.disposals.value(timeline), 0);
        QTRY_COMPARE(ledger.disposals.value(timeline), 1);
        QCOMPARE(state.draftFor(u"A"_s)->text(), u"привет"_s);
        QCOMPARE(nameOf(state.mentionDraftFor(u"A"_s)), mentions);
        const QString again = nameOf(state.timelineFor(u"A"_s));
        QVERIFY(again != timeline);
        QCOMPARE(ledger.subscribed, (QStringList{u"A"_s, u"A"_s}));

        state.onAuthChanged(); // same workspace: nothing goes
        QCOMPARE(state.openTimeline(u"A"_s)->objectName(), again);
        workspace = u"ws-other"_s;
        state.onAuthChanged();
        QCOMPARE(state.openTimeline(u"A"_s), nullptr);
        QTRY_COMPARE(ledger.disposals.value(again), 1);
        QCOMPARE(ledger.disposals.value(mentions), 1);
        QCOMPARE(state.draftFor(u"A"_s)->text(), QString());
    }

    // The texts of the draft saves sent for `chatId`, in order.
    QStringList savedDrafts(const QString &chatId) const {
        QStringList texts;
        const QString path = u"/v1/chats/"_s + chatId + u"/draft"_s;
        for (const RecordedRequest &request : m_server->backend.requestsTo("PUT", path))
            texts << fromStd(Json::parse(request.body.toStdString())["text"].get<std::string>());
        return texts;
    }

    // A compact information page keeps its chat drawn behind it: a second pane
    // on the chat, made before the first goes. Both work on the chat's one
    // composer and one draft synchroniser: the pane behind never refills a
    // composer the user emptied from the stale server draft, a text is saved
    // once when the last pane goes, and neither pane disposes the chat's
    // stores.
    void twoPanesOnOneChat() {
        awaitTask(m_client->store->saveDraft(group, std::nullopt, u"старый"_s));
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChatStores(&factory);
        const auto pane = [&] {
            auto made = std::make_unique<OpenChatState>();
            made->setHome(&state);
            made->setChatId(group);
            made->start();
            return made;
        };
        DraftText *composer = state.draftFor(group);
        state.openChat(group);
        auto page = pane();
        QVERIFY(page->hasDraftSync());
        QCOMPARE(composer->text(), u"старый"_s);
        const QStringList before = savedDrafts(group);

        // The user empties the composer and opens the information at once.
        composer->setText(QString());
        state.openChatInfo();
        QCOMPARE(state.compactBackgroundKey(), u"background-"_s + group);
        auto behind = pane();
        page.reset();
        QCOMPARE(composer->text(), QString());
        QCOMPARE(state.chatObjects().draftSyncCount(), 1);

        // Back to the chat: the pane behind goes first, and the new page made
        // in the same turn takes its synchroniser over.
        state.closePane();
        QCOMPARE(state.compactBackgroundKey(), QString());
        behind.reset();
        page = pane();
        QCOMPARE(composer->text(), QString());
        composer->setText(u"привет"_s);
        page.reset();
        QTRY_COMPARE(state.chatObjects().draftSyncCount(), 0);
        awaitTask(m_client->store->draftWritesSettled(group));
        QTest::qWait(int(DraftSync::debounce.count()) + 100);
        QCOMPARE(savedDrafts(group).mid(before.size()), QStringList{u"привет"_s});
        QCOMPARE(m_client->store->byId(group)->draft()->text, u"привет"_s);
        for (auto it = ledger.disposals.cbegin(); it != ledger.disposals.cend(); ++it)
            QVERIFY2(it.value() == 0, qPrintable(it.key()));

        state.dispose();
        QCOMPARE(ledger.disposals.size(), ledger.made.size());
        for (auto it = ledger.disposals.cbegin(); it != ledger.disposals.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }

    // A departure becomes one toast with its text and tone.
    void departureToast() {
        HomeScreenState state;
        state.setStore(m_client->store.get());
        QSignalSpy toasts(&state, &HomeScreenState::toastRequested);
        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        Q_EMIT m_client->store->departures(
            ChatDeparture{group, u"Группа"_s, ChatDepartureReason::moved, u"Офис"_s});
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(0).toString(),
                 u"Группа «Группа» теперь в пространстве «Офис»"_s);
        QCOMPARE(toasts.first().at(1).toInt(), int(AppToastTone::Neutral));
        QCOMPARE(failures.size(), 0);
    }

    // A push link opens a listed chat and closes pushed pages first; a link
    // for another workspace switches it and waits for the new list; a chat
    // not in the list waits for a later change.
    void pushLinks() {
        auto messages = std::make_shared<FakeMessages>();
        PushInbox inbox(messages, std::make_shared<PlatformAppBadge>(shownBadge));
        awaitTask(inbox.start());
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setPushInbox(&inbox);
        state.start();
        QSignalSpy closes(&state, &HomeScreenState::pushedPagesCloseRequested);

        messages->open(
            {{u"chatId"_s, group}, {u"messageId"_s, u"m1"_s}, {u"workspaceId"_s, u"ws-demo"_s}});
        QTRY_COMPARE(state.openChatId(), group);
        QCOMPARE(state.revealMessageId(), u"m1"_s);
        QCOMPARE(closes.size(), 1);
        QVERIFY(!inbox.pendingLink());

        messages->open(
            {{u"chatId"_s, second}, {u"messageId"_s, u"m2"_s}, {u"workspaceId"_s, u"ws-next"_s}});
        QTRY_COMPARE(preferred, QStringList{u"ws-next"_s});
        QCOMPARE(state.openChatId(), group);
        QVERIFY(inbox.pendingLink());
        // The new workspace's list arrives: the link is followed there.
        workspace = u"ws-next"_s;
        Q_EMIT m_client->store->changed();
        QCOMPARE(state.openChatId(), second);
        QVERIFY(!inbox.pendingLink());

        // A chat the list does not hold yet: the link waits and is retried
        // on every list change.
        workspace = u"ws-demo"_s;
        messages->open({{u"chatId"_s, u"chat-unknown"_s}, {u"messageId"_s, u"m3"_s}});
        Q_EMIT m_client->store->changed();
        QCOMPARE(state.openChatId(), second);
        QVERIFY(inbox.pendingLink());
        QCOMPARE(inbox.pendingLink()->chatId, u"chat-unknown"_s);
        state.dispose();
        awaitTask(inbox.stop());
    }

    // An invited group the user already belonged to, archived: with the list
    // at its end the archive is searched and the chat opens as a held chat;
    // the lookup stops after ten pages.
    void invitedChatFromTheArchive() {
        const QString archived =
            m_server->chats.createGroup(m_server->workspace, bob, u"Прошлый проект"_s, {ann});
        m_server->chats.postMessage(archived, bob, u"итоги"_s);
        QTRY_VERIFY(m_client->store->contains(archived));
        QCOMPARE(awaitTask(m_client->store->setArchived(archived, true)), std::nullopt);
        QVERIFY(!m_client->store->contains(archived));

        WorkspaceScopedClient http(m_server->backend.baseUrl(),
                                   [] { return std::optional<QString>(u"ws-demo"_s); });
        ChatInvitesApi invites(m_server->backend.baseUrl(), &http);
        ChatInviteInbox inbox(
            &invites,
            [] {
                return std::vector<OwnWorkspace>{{u"ws-demo"_s, u"Демо"_s}};
            },
            [](ChatInviteAccepted) -> QCoro::Task<void> { co_return; },
            [this] { return std::optional<QString>(token); });
        ChatsScope chats(m_client->api.get());
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChats(&chats);
        state.setChatInvites(&inbox);
        state.start();

        const auto accepted = [](const QString &chatId) {
            return FakeResponse::json(200, Json{{"accepted", true},
                                                {"chatId", toStd(chatId)},
                                                {"homeWorkspaceId", "ws-demo"},
                                                {"alreadyMember", true}});
        };
        m_server->backend.route("POST", u"/v1/chat-invites/accept"_s, accepted(archived));
        awaitTask(inbox.offer(QString(43, u'k')));
        QTRY_COMPARE(state.openChatId(), archived);
        QCOMPARE(state.openChatTitle(), u"Прошлый проект"_s);
        QVERIFY(!inbox.chatToOpen());

        // Never found: ten archive pages, then the invitation is let go.
        m_server->backend.route(
            "GET", u"/v1/chats"_s,
            FakeResponse::json(200, Json{{"items", Json::array()}, {"nextCursor", "more"}}));
        const auto before = m_server->backend.requestsTo("GET", u"/v1/chats"_s).size();
        m_server->backend.route("POST", u"/v1/chat-invites/accept"_s, accepted(u"chat-gone"_s));
        awaitTask(inbox.offer(QString(43, u'j')));
        QTRY_VERIFY(!inbox.chatToOpen());
        QCOMPARE(m_server->backend.requestsTo("GET", u"/v1/chats"_s).size() - before, 10);
        QCOMPARE(state.openChatId(), archived);
        state.dispose();
    }

    // A thread read by id shows in the section it was opened from, held
    // while it is not a row of the list; a refusal is a failure toast and
    // leaves the open chat alone; a workspace switch meanwhile drops it.
    void threadsKeepTheirSection() {
        ChatsScope chats(m_client->api.get());
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChats(&chats);
        const Json thread{{"id", "th-1"},
                          {"type", "thread"},
                          {"title", "Обсуждение макета"},
                          {"parentChatId", toStd(group)},
                          {"lastActivityAt", "2026-01-01T10:00:00Z"}};
        m_server->backend.route("GET", u"/v1/chats/th-1"_s,
                                FakeResponse::json(200, Json{{"chat", thread}}));
        state.openThread(u"th-1"_s, u"threads"_s);
        QTRY_COMPARE(state.openChatId(), u"th-1"_s);
        QCOMPARE(state.section(), u"threads"_s);
        QCOMPARE(state.openChatTitle(), u"Обсуждение макета"_s);
        state.openThread(u"th-1"_s);
        QTRY_COMPARE(state.section(), u"chats"_s);
        // Another workspace: the held thread no longer resolves.
        workspace = u"ws-other"_s;
        QCOMPARE(state.openChatTitle(), QString());
        workspace = u"ws-demo"_s;

        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        m_server->backend.route("GET", u"/v1/chats/th-2"_s,
                                FakeResponse::json(404, Json{{"error", "not_found"}}));
        state.openThread(u"th-2"_s);
        QTRY_COMPARE(failures.size(), 1);
        QVERIFY(!failures.first().first().toString().isEmpty());
        QCOMPARE(state.openChatId(), u"th-1"_s);

        m_server->backend.route("GET", u"/v1/chats/th-3"_s,
                                FakeResponse::json(200, Json{{"chat", thread}}));
        state.openThread(u"th-3"_s);
        workspace = u"ws-switched"_s;
        QTest::qWait(100);
        QCOMPARE(state.openChatId(), u"th-1"_s);
        QCOMPARE(failures.size(), 1);
    }

    // Archiving the open chat from its row closes it (nothing else takes its
    // pane) and reads the archive again, so the archive entry shows its
    // count; archiving another chat leaves the open one alone.
    void archivingTheOpenChatClosesItAndCountsIt() {
        ChatsScope chats(m_client->api.get());
        HomeScreenState state;
        state.setSessionAccess(access());
        // Until the list is answered the pane says it is loading.
        QVERIFY(state.property("chatsLoading").toBool());
        state.setStore(m_client->store.get());
        QVERIFY(!state.property("chatsLoading").toBool());
        state.setChats(&chats);
        state.showListedChat(group);
        QCOMPARE(state.property("archivedLabel").toString(), QString());
        state.archiveChat(group);
        QTRY_VERIFY(!m_client->store->contains(group));
        QTRY_COMPARE(state.openChatId(), QString());
        QCOMPARE(state.pane(), u"conversation"_s);
        QTRY_COMPARE(state.property("archivedLabel").toString(), u"1"_s);

        state.showListedChat(second);
        const QString direct = m_server->chats.ensureDirect(m_server->workspace, ann, bob);
        m_server->chats.postMessage(direct, bob, u"привет"_s);
        QTRY_VERIFY(m_client->store->contains(direct));
        state.archiveChat(direct);
        QTRY_COMPARE(state.property("archivedLabel").toString(), u"2"_s);
        QCOMPARE(state.openChatId(), second);
        state.dispose();
    }

    // Starting a thread on a group message shows the new thread, its title
    // trimmed; a refusal is a failure toast that leaves the open chat alone.
    void startingAThreadShowsIt() {
        ChatsScope chats(m_client->api.get());
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChats(&chats);
        state.showListedChat(group);
        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        awaitTask(HomeScreenState::createThread(&state, group, u"m-1"_s, u"  Релиз "_s));
        QVERIFY(state.openChatId() != group);
        const auto *thread = m_server->chats.chat(state.openChatId());
        QVERIFY(thread && thread->type == u"thread");
        QCOMPARE(thread->rootMessageId, u"m-1"_s);
        QCOMPARE(state.openChatTitle(), u"Релиз"_s);
        QCOMPARE(failures.size(), 0);
        // Its command id is a random one (UUID version 4), like every command's.
        const auto starts =
            m_server->backend.requestsTo("POST", u"/v1/chats/%1/threads"_s.arg(group));
        QCOMPARE(starts.size(), 1);
        const QString commandId = QString::fromStdString(starts.first().json()["commandId"]);
        QVERIFY2(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    u"[0-9a-f]{12}$"_s)
                     .match(commandId)
                     .hasMatch(),
                 qPrintable(commandId));

        const QString shown = state.openChatId();
        const QString direct = m_server->chats.ensureDirect(m_server->workspace, ann, bob);
        awaitTask(HomeScreenState::createThread(&state, direct, u"m-2"_s, QString()));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), u"От этого сообщения ветку не начать"_s);
        QCOMPARE(state.openChatId(), shown);
        state.dispose();
    }

    // The chats section's message hits: titled by the list ("Чат" for a chat
    // it does not hold); a hit in a listed chat opens the chat at the
    // message, any other one asks for its context dialog; a failure shows
    // with its retry; a workspace switch drops the hits.
    void messageHits() {
        Ledger ledger;
        FakeFactory factory(ledger);
        WorkspaceScopedClient http(m_server->backend.baseUrl(),
                                   [this] { return std::optional<QString>(workspace); });
        MessagesApi api(m_server->backend.baseUrl(), &http);
        factory.messages = &api;
        factory.token = [this] { return std::optional<QString>(token); };
        bool failing = false;
        auto hit = [](const QString &chatId, const QString &messageId) {
            return Json{{"messageId", toStd(messageId)},
                        {"chatId", toStd(chatId)},
                        {"createdAt", "2026-03-05T10:00:00Z"},
                        {"snippet",
                         {{"text", "новый план"}, {"highlights", {{{"start", 6}, {"end", 10}}}}}}};
        };
        m_server->backend.route("GET", u"/v1/messages/search"_s, [&](const RecordedRequest &) {
            if (failing)
                return FakeResponse::error(500, u"internal"_s);
            return FakeResponse::json(
                200,
                Json{{"results", Json::array({hit(group, u"m-1"_s), hit(u"gone"_s, u"m-2"_s)})},
                     {"nextCursor", "c-2"}});
        });
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChatStores(&factory);
        QCOMPARE(state.messageHits(), nullptr);

        state.setCombinedQuery(u"п"_s);
        HomeMessageHits *hits = state.messageHits();
        QVERIFY(hits);
        QTest::qWait(30);
        QVERIFY(!hits->shown());
        state.setCombinedQuery(u"план"_s);
        QTRY_COMPARE(hits->hits().size(), 2);
        const QVariantMap first = hits->hits().at(0).toMap();
        QCOMPARE(first.value(u"title"_s).toString(), u"Группа"_s);
        QCOMPARE(first.value(u"highlights"_s).toList().at(0).toList(),
                 (QVariantList{qint64(6), qint64(10)}));
        QCOMPARE(first.value(u"createdAt"_s).toDateTime(),
                 QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::UTC));
        QCOMPARE(hits->hits().at(1).toMap().value(u"title"_s).toString(), u"Чат"_s);
        QVERIFY(hits->shown() && hits->hasMore() && !hits->busy());

        QSignalSpy contexts(&state, &HomeScreenState::contextRequested);
        state.openSearchResult(group, u"m-1"_s);
        QCOMPARE(state.openChatId(), group);
        QCOMPARE(state.revealMessageId(), u"m-1"_s);
        state.openSearchResult(u"gone"_s, u"m-2"_s);
        QCOMPARE(state.openChatId(), group);
        QCOMPARE(contexts.size(), 1);
        QCOMPARE(contexts.first(), (QList<QVariant>{u"gone"_s, u"m-2"_s, true}));

        failing = true;
        hits->retry();
        QTRY_VERIFY(!hits->failure().isEmpty());
        QVERIFY(hits->shown());
        QVERIFY(hits->hits().isEmpty());

        QPointer<HomeMessageHits> dropped = hits;
        workspace = u"ws-other"_s;
        state.onAuthChanged();
        QCOMPARE(state.messageHits(), nullptr);
        QTRY_VERIFY(!dropped);
    }

    // A message dropped on a row is forwarded there and its outcome shows as
    // a neutral toast; a payload that names no message, a row the list does
    // not hold, a message gone from its timeline or a screen closed meanwhile
    // show nothing.
    void droppedForward() {
        Ledger ledger;
        FakeFactory factory(ledger);
        HomeScreenState state;
        state.setSessionAccess(access());
        state.setStore(m_client->store.get());
        state.setChatStores(&factory);
        QSignalSpy toasts(&state, &HomeScreenState::toastRequested);
        const QString payload =
            uR"({"messageId":"m-1","chatId":"%1","fileName":"план.pdf"})"_s.arg(second);

        state.forwardDropped(group, payload);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(0).toString(), u"Отправлено в «Группа»"_s);
        QCOMPARE(toasts.first().at(1).toInt(), int(AppToastTone::Neutral));
        QCOMPARE(factory.dropped.size(), std::size_t(1));
        QCOMPARE(factory.dropped.front(), (DraggedMessage{u"m-1"_s, second, u"план.pdf"_s}));

        for (const QString &bad : {u"не json"_s, u"[1]"_s, uR"({"messageId":"m-1"})"_s,
                                   uR"({"messageId":7,"chatId":"c"})"_s})
            state.forwardDropped(group, bad);
        state.forwardDropped(u"no-such-chat"_s, payload);
        QCOMPARE(factory.dropped.size(), std::size_t(1));

        state.forwardDropped(group, uR"({"messageId":"gone","chatId":"c"})"_s);
        QTRY_COMPARE(factory.dropped.size(), std::size_t(2));
        state.forwardDropped(second, payload);
        state.dispose();
        QTest::qWait(60);
        QCOMPARE(factory.droppedOn, (QStringList{group, group, second}));
        QCOMPARE(toasts.size(), 1);
    }
};

QTEST_MAIN(TestHomeObjects)
#include "test_home_objects.moc"
