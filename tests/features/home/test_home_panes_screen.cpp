// The home screen's detail panes offscreen, over real stores against the
// fakes: the open chat, its group and direct information, the pane of a
// direct chat being made; wide and compact, both palettes.
#include "features/chats/data/chats_scope.h"
#include "features/home/presentation/group_info_pane_state.h"
#include "features/home/presentation/home_list_model.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/messages/presentation/messages_services_scope.h"
#include "open_chat_rig.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Initialised before main() runs, so building this text must not need an application object. The
// tests below load it unchanged and differ only in window size, palette, server content and the
// way the engine spreads out object creation.
const QByteArray homeQml = test::homeScreenQml();

// Depth first: the item itself, then its children in childItems() order, so with duplicate names
// the first one on that walk wins. QQuickItem::isVisible() is the effective value, false under a
// hidden ancestor, so an item that exists on a hidden page is not found. That lets the tests use a
// null result to mean "not on screen". The starting item must not be null; calls that nest one
// search in another rely on the inner one having found something.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Shown or not.
QQuickItem *findAnyItem(QQuickItem *item, const QString &name) {
    // The same walk as findItem without the visibility test. aHalfMadeViewIsNeverShown needs both
    // kinds of search: this one tells that an item exists, the visible one that a user could see
    // it.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findAnyItem(child, name))
            return found;
    return nullptr;
}

// Adapts a concrete store to HomeChatStore. The holder owns the store, and object() only lends it,
// so the pointer handed to QML is good for as long as the holder lives. Store has to derive from
// QObject and have a dispose() of its own.
template<typename Store> class HeldStore final : public HomeChatStore {
public:
    explicit HeldStore(std::unique_ptr<Store> store)
        : m_store(std::move(store)) {}
    QObject *object() const override { return m_store.get(); }
    // Ends the store's work but does not delete it; the object goes with the holder, so a pointer
    // taken from object() outlives this call.
    void dispose() override { m_store->dispose(); }

private:
    std::unique_ptr<Store> m_store;
};

// The per-chat stores over the rig's interfaces.
class RigStores final : public HomeChatStoreFactory {
public:
    // Keeps a reference, and the callbacks made below capture this factory. Both the rig and the
    // factory must therefore outlive the stores made here. The tests declare the rig first and the
    // factory second, so as locals they are destroyed in the opposite order.
    explicit RigStores(OpenChatRig &rig)
        : m_rig(rig) {}
    // Builds the timeline over the rig's messages interface and starts loading it before handing
    // it out. Nothing waits for that load here, so a test that needs the messages has to wait for
    // the conversation itself.
    std::unique_ptr<HomeChatStore> makeTimeline(const QString &chatId) override {
        TimelineStore::Inputs inputs;
        inputs.api = m_rig.messagesApi.get();
        inputs.chatId = chatId;
        // User id and token are read through callbacks at the moment they are needed, so a token
        // the rig changes later is picked up without making a new store.
        inputs.currentUserId = [this] { return m_rig.client->userId(); };
        inputs.realtime = m_rig.client->realtime.get();
        inputs.sessionToken = [this] { return m_rig.token; };
        auto store = std::make_unique<TimelineStore>(std::move(inputs));
        // The task is started and let go. The load needs the inputs moved in above, so it can only
        // follow the construction.
        fireAndForget(store->load(), u"load"_s);
        return std::make_unique<HeldStore<TimelineStore>>(std::move(store));
    }
    // A null store: these scenes run without uploads, and the screen has to cope with a chat that
    // has none. The mention draft below is left out in the same way.
    std::unique_ptr<HomeChatStore> makeUploads(const QString &) override { return nullptr; }
    std::unique_ptr<HomeChatStore> makeMentionDraft(const QString &, DraftText *) override {
        return nullptr;
    }
    // The chat id and the lost callback are taken by value and moved on, so the store has its own
    // copies and does not depend on the caller's variables.
    std::unique_ptr<ChatAttachmentStore> makeAttachments(QString chatId,
                                                         std::function<void()> lost) override {
        return std::make_unique<ChatAttachmentStore>(
            std::move(chatId), m_rig.client->api.get(), std::move(lost), [] {},
            m_rig.client->realtime.get(), [this] { return m_rig.token; });
    }
    // Unlike the timeline, the user id is read once, here, and stored with the group. Signing in
    // must come before a group's information is opened, or the store would keep whatever id the
    // client had earlier. The token is still asked for on each use.
    std::unique_ptr<GroupStore> makeGroup(QString chatId, std::function<void()> lost) override {
        return std::make_unique<GroupStore>(
            m_rig.client->api.get(), std::move(chatId), m_rig.client->userId(), std::move(lost),
            [] {}, m_rig.client->realtime.get(), [this] { return m_rig.token; });
    }
    std::unique_ptr<GroupThreadsStore> makeThreads(QString chatId) override {
        return std::make_unique<GroupThreadsStore>(m_rig.client->api.get(), std::move(chatId),
                                                   [this] { return m_rig.token; });
    }
    // As the app's: an open chat hears its live events, such as the other
    // side's receipts, only once its chat is subscribed to.
    void subscribeToChat(const QString &chatId) override {
        m_rig.client->realtime->subscribeToChat(chatId);
    }
    void unsubscribeFromChat(const QString &chatId) override {
        m_rig.client->realtime->unsubscribeFromChat(chatId);
    }

private:
    // Not owned; see the constructor for the lifetime it asks for.
    OpenChatRig &m_rig;
};

} // namespace

// Qt Test calls the private slots by name: init() and cleanup() run around each test function, and
// around each row of a test with a _data function, so no engine or setting carries over from row
// to row. The fixture is a private base that supplies the engine, the palette switch and the
// screenshot helpers.
class TestHomePanesScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(); }
    void cleanup() {
        // The engine goes first, so the QML side is gone before the controller, and the controller
        // before the settings.
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void panes_data() {
        QTest::addColumn<bool>("dark");
        // The widths stand on both sides of the 600 px limit: 599 is the widest compact window,
        // 1200 is well inside the wide layout. With two palettes that makes four rows.
        QTest::addColumn<int>("width");
        QTest::newRow("light wide") << false << 1200;
        QTest::newRow("dark wide") << true << 1200;
        QTest::newRow("light compact") << false << 599;
        QTest::newRow("dark compact") << true << 599;
    }
    // One long walk through the panes with a single scene. Each part starts from the state the one
    // before left, so the order of the blocks matters: the direct chat is archived only after its
    // information was shown, and unarchived before the new-chat screen.
    void panes() {
        QFETCH(bool, dark);
        QFETCH(int, width);
        // Keeps the rows' screenshots apart: 599 and dark give "_compact_dark", 1200 and light
        // give "_wide_light".
        const QString suffix =
            (width < 600 ? u"_compact"_s : u"_wide"_s) + (dark ? u"_dark"_s : u"_light"_s);
        usePalette(dark);
        // Declared before the stores and the scene, so it is destroyed after them; they hold
        // pointers and callbacks into it.
        OpenChatRig rig;
        for (const char *text : {"Доброе утро!", "Макеты готовы, посмотрите", "Смотрю"})
            rig.messages.post(rig.group, rig.bob, QString::fromUtf8(text));
        rig.messages.post(rig.direct, rig.ann, u"Созвонимся завтра?"_s);
        // Boris already has a direct chat with the user, Vera has none. That difference drives the
        // test: opening Vera as a contact has to ask the server for a new chat, which the
        // interceptor further down can hold up and refuse.
        rig.people = {Json{{"id", toStd(rig.bob)},
                           {"displayName", "Борис"},
                           {"email", "bob@x"},
                           {"profileVersion", 1},
                           {"directChatId", toStd(rig.direct)}},
                      Json{{"id", toStd(rig.vera)}, {"displayName", "Вера"}, {"email", "vera@x"}}};
        // Boris must stay first in the list above, since his profile is taken from front(). The
        // direct information pane is the part that shows a single person.
        rig.profiles[rig.bob] = rig.people.front();
        QVERIFY(rig.signIn(u"ann@x"_s));
        // Loaded after the people are set and before the scene exists, so that names are at hand
        // from the first frame and the test does not depend on when they would arrive.
        awaitTask(rig.directory->load());
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {width, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Set before a chat is opened, so the conversation view is created over several frames.
        // That is why the checks below wait for it and do not look for it at once.
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        // The screen learns the session only through these callbacks. They capture the rig by
        // reference and read it when called. preferWorkspace is a coroutine that agrees at once,
        // so switching workspace never holds the walk up.
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        access.displayName = [] { return std::optional(u"Анна"_s); };
        access.preferWorkspace = [](QString) -> QCoro::Task<bool> { co_return true; };
        state->setSessionAccess(std::move(access));
        ChatsScope chatsScope(rig.client->api.get());
        // The home item is created from QML, so its inputs are set by property name. The explicit
        // QObject * in fromValue erases the concrete type, to match a property that takes a plain
        // object. The scope stays owned by this function.
        home->setProperty("chats", QVariant::fromValue<QObject *>(&chatsScope));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        // The open chat shows its conversation.
        state->showListedChat(rig.group);
        // The state changes at once but the scene follows over later frames, hence the retrying
        // check. The next two waits are both needed for the picture: one for the conversation to
        // exist, one for the window to stop changing.
        QTRY_VERIFY(findItem(content, u"open-chat-"_s + rig.group));
        QVERIFY(waitForConversation(content));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_open_chat"_s + suffix);

        // Its information replaces it, and back.
        state->openChatInfo();
        // Compared without retrying: the pane must have changed by the time openChatInfo()
        // returns. Only the QML side is given time.
        QCOMPARE(state->pane(), u"groupInfo"_s);
        QTRY_VERIFY(findItem(content, u"group-info-screen"_s));
        // Looked for only after the information screen is up. Asked earlier, a chat still on its
        // way out would make this fail for no reason.
        QVERIFY(!findItem(content, u"open-chat-"_s + rig.group));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_group_info"_s + suffix);
        state->closePane();
        QVERIFY(waitForConversation(content));

        state->showListedChat(rig.direct);
        QTRY_VERIFY(findItem(content, u"open-chat-"_s + rig.direct));
        state->openChatInfo();
        QCOMPARE(state->pane(), u"directInfo"_s);
        QTRY_VERIFY(findItem(content, u"direct-chat-info-screen"_s));
        // The pane's own state object, used to see when its data has arrived; without the wait
        // below the screenshot could catch the loading look.
        QObject *info =
            findItem(content, u"direct-info-"_s + rig.direct)->property("state").value<QObject *>();
        QTRY_VERIFY(!info->property("loading").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_direct_info"_s + suffix);

        // A direct chat being made: the person's name and nothing to press.
        rig.server.backend.intercept = [](const RecordedRequest &r) {
            return r.method == "POST" && r.path == u"/v1/chats/direct"
                       ? std::optional(FakeResponse::error(503, u"busy"_s)
                                           .after(std::chrono::milliseconds(800)))
                       : std::nullopt;
        };
        state->closePane();
        // Vera has no directChatId, so this starts the request intercepted above. The pane's title
        // can come from the directory alone, as no chat with her exists yet.
        state->openContact(rig.vera);
        QTRY_VERIFY(findItem(content, u"opening-direct-pane"_s));
        QCOMPARE(findItem(content, u"opening-direct-title"_s)->property("title").toString(),
                 u"Вера"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_opening_direct"_s + suffix);
        // The refusal ends the opening.
        QTRY_VERIFY(state->openingContactTitle().isEmpty());
        // An empty function switches the interception off for the rest of the walk.
        rig.server.backend.intercept = {};

        // The archive: a chat archived from its information returns from the
        // archive screen to the list.
        state->showListedChat(rig.direct);
        state->openChatInfo();
        QTRY_VERIFY(findItem(content, u"direct-chat-info-screen"_s));
        QObject *infoState =
            findItem(content, u"direct-info-"_s + rig.direct)->property("state").value<QObject *>();
        // Starts at 0 so that the check below also catches a call that never reached the method:
        // if invokeMethod finds no startArchive, the variable keeps its 0 and the test fails
        // there, not in a later wait.
        int archiveTicket = 0;
        QMetaObject::invokeMethod(infoState, "startArchive", Q_RETURN_ARG(int, archiveTicket));
        QVERIFY(archiveTicket > 0);
        // Archiving takes the chat out of the store, and with it the open chat. The pane name
        // falls back to "conversation", which with an empty chat id means that nothing is open.
        QTRY_VERIFY(!rig.client->store->contains(rig.direct));
        QTRY_COMPARE(state->openChatId(), QString());
        QCOMPARE(state->pane(), u"conversation"_s);
        state->openArchive();
        QTRY_VERIFY(findItem(content, u"archive-screen"_s));
        // The screen can be visible before its list has loaded. The chat is brought back only from
        // a list that is ready.
        QTRY_VERIFY(state->archive()->phase() == ArchivePhase::ready);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_archive"_s + suffix);
        // Connected before the request is started, so the answer cannot slip by. wait() then runs
        // the event loop until the signal comes or its default timeout passes.
        QSignalSpy returned(state, &HomeScreenState::unarchiveAnswered);
        const int ticket = state->startUnarchive(rig.direct);
        QVERIFY(returned.wait());
        // The answer carries the ticket of the request it belongs to and an error text. The same
        // ticket and an empty text mean that this very request succeeded; the chat's return to the
        // store is then waited for separately.
        QCOMPARE(returned.first().at(0).toInt(), ticket);
        QCOMPARE(returned.first().at(1).toString(), QString());
        QTRY_VERIFY(rig.client->store->contains(rig.direct));

        // The new-chat screen beside the list.
        state->newChat();
        QTRY_VERIFY(findItem(content, u"new-chat-screen"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_pane_new_chat"_s + suffix);
        // Ends the state's work while the rig, the stores and the scope are still alive. They are
        // locals and go as soon as the function returns, so this has to be the last step.
        state->dispose();
    }

    // Below 600 px the conversation page's header carries the back button
    // and the chat's picture, and no other back button lies over its title;
    // the wide layout has neither.
    void compactConversationHeader_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("light compact") << false << 599;
        QTest::newRow("dark compact") << true << 599;
        // The control row: the same chats in the wide layout, where the back button and the
        // picture must be missing.
        QTest::newRow("light wide") << false << 1200;
    }
    void compactConversationHeader() {
        QFETCH(bool, dark);
        QFETCH(int, width);
        const bool compact = width < 600;
        usePalette(dark);
        OpenChatRig rig;
        // A message in each chat, so that both conversations have content when their headers are
        // photographed.
        rig.messages.post(rig.group, rig.bob, u"Макеты готовы, посмотрите"_s);
        rig.messages.post(rig.direct, rig.bob, u"Созвонимся завтра?"_s);
        rig.people = {Json{{"id", toStd(rig.bob)},
                           {"displayName", "Борис"},
                           {"email", "bob@x"},
                           {"profileVersion", 1},
                           {"directChatId", toStd(rig.direct)}}};
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {width, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        const QString suffix =
            (compact ? u"_compact"_s : u"_wide"_s) + (dark ? u"_dark"_s : u"_light"_s);

        // The group comes first, then the direct chat. In the compact layout each round ends by
        // pressing back, so the second chat is opened from the list; in the wide one the second
        // simply replaces the first.
        for (const QString &chat : {rig.group, rig.direct}) {
            state->showListedChat(chat);
            QTRY_VERIFY(findItem(content, u"open-chat-"_s + chat));
            QVERIFY(waitForConversation(content));
            QVERIFY(test::waitSettled(*scene.window()));
            saveScreenshot(*scene.window(), u"home_conversation_header_"_s +
                                                (chat == rig.group ? u"group"_s : u"direct"_s) +
                                                suffix);
            // These two may be null, and in the wide layout must be. They are checked only after
            // the branch on the width, while the title is required in both.
            QQuickItem *back = findItem(content, u"conversation-back"_s);
            QQuickItem *picture = findItem(content, u"conversation-picture"_s);
            QQuickItem *title = findItem(content, u"conversation-title"_s);
            QVERIFY(title);
            // A group's access type follows its title; a direct chat has none.
            QQuickItem *mark = findItem(content, u"conversation-access-mark"_s);
            // The mark exists for both kinds of chat. For a direct one it shrinks to zero width
            // but stays in the scene, so the width is what tells them apart, not its presence.
            QVERIFY(mark);
            if (chat == rig.group) {
                QCOMPARE(mark->property("accessType").toString(), u"private"_s);
                QCOMPARE(mark->width(), 12.0);
                QQuickItem *titleText = findItem(content, u"conversation-title-text"_s);
                // The mark starts 6 px after the right edge of the title's text. The point is
                // taken in the text's own coordinates and mapped to the scene, since the two items
                // may have different parents: for a text 80 wide it is x = 86 within the text.
                QCOMPARE(mark->mapToScene({0, 0}).x(),
                         titleText->mapToScene({titleText->width() + 6, 0}).x());
            } else {
                QCOMPARE(mark->width(), 0.0);
            }
            QVERIFY(!findItem(content, u"compact-back"_s));
            if (!compact) {
                QVERIFY(!back);
                QVERIFY(!picture);
                // The checks below concern the back button and the picture, and there is nothing
                // to press in the wide layout.
                continue;
            }
            QVERIFY(back);
            QVERIFY(picture);
            QCOMPARE(back->property("tooltip").toString(), u"Назад"_s);
            QCOMPARE(picture->width(), 34.0);
            // Back, picture and title side by side.
            const auto left = [](QQuickItem *item) { return item->mapToScene({0, 0}).x(); };
            // The button's box may reach up to 8 px into the picture's. A button at 4 with a width
            // of 40 ends at 44, so the picture may begin at 36 or further right. The title gets no
            // such allowance.
            QVERIFY(left(back) + back->width() <= left(picture) + 8);
            QVERIFY(left(picture) + picture->width() <= left(title));
            if (chat == rig.direct) {
                // The person's initials and presence.
                QQuickItem *avatar = findItem(content, u"conversation-avatar"_s);
                QVERIFY(avatar);
                // A name of one word gives its first two letters in capitals: "Борис" becomes
                // "БО".
                QCOMPARE(avatar->property("initials").toString(), u"БО"_s);
                QVERIFY(avatar->property("showOffline").toBool());
            } else {
                QQuickItem *avatar = findItem(content, u"conversation-avatar"_s);
                QVERIFY(avatar);
                // A group has no single person whose absence could be shown, so the same avatar
                // item must not offer it.
                QVERIFY(!avatar->property("showOffline").toBool());
            }
            click(scene.window(), back);
            // Going back has to clear the open chat in the state and also take the view off the
            // screen; the second can lag behind by some frames, so each is awaited.
            QTRY_COMPARE(state->openChatId(), QString());
            QTRY_VERIFY(!findItem(content, u"conversation-view"_s));
        }
        state->dispose();
    }

    // The open chat's view is made across frames, so that opening a chat
    // never holds the window still: until it is made the pane shows the
    // chat's title bar over the pattern, never an empty pane; then the view
    // takes its place.
    void titleBarShowsWhileTheViewIsMade() {
        usePalette(false);
        OpenChatRig rig;
        const Json posted = rig.messages.post(rig.group, rig.bob, u"Доброе утро!"_s);
        // The row's object name is built from the id the fake server gave the message, so finding
        // it proves that this very message is shown and not merely some row.
        const QString row = u"message-row-"_s + fromStd(posted.value("id", std::string()));
        QVERIFY(rig.signIn(u"ann@x"_s));
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        // Opened, another chat opened, and the first opened again.
        for (const QString &chat : {rig.group, rig.direct, rig.group}) {
            state->showListedChat(chat);
            QQuickItem *pane = findItem(content, u"open-chat-"_s + chat);
            QVERIFY(pane);
            QVERIFY(pane->property("showsConversation").toBool());
            QVERIFY(!findItem(pane, u"conversation-view"_s));
            QQuickItem *standIn = findItem(pane, u"home-detail-stand-in"_s);
            QVERIFY(standIn);
            const QString title = chat == rig.group ? u"Команда"_s : u"Борис"_s;
            QCOMPARE(findItem(standIn, u"home-detail-title"_s)->property("title").toString(),
                     title);

            // Searched inside this chat's pane, not the whole window, so a view left over from the
            // previous chat cannot be taken for the new one.
            QQuickItem *view = waitForConversation(pane);
            QVERIFY(view);
            QVERIFY(!findItem(pane, u"home-detail-stand-in"_s));
            QCOMPARE(view->property("chatTitle").toString(), title);
            // Only the group was given a message. Its second opening, the last round, must show
            // that message again.
            if (chat == rig.group)
                QTRY_VERIFY(findItem(view, row));
        }
        state->dispose();
    }

    // The list row's mark follows the open chat: once the other person has
    // read the user's last message, the row shows the double check the
    // conversation shows, although the list's own row carries no receipt.
    void rowMarkFollowsTheOpenChat_data() {
        // The mark has to follow the chat whichever way the view is created; creation in slices
        // changes the order in which its parts become ready.
        QTest::addColumn<bool>("slices");
        QTest::newRow("view made at once") << false;
        QTest::newRow("view made in slices") << true;
    }
    void rowMarkFollowsTheOpenChat() {
        QFETCH(bool, slices);
        usePalette(false);
        OpenChatRig rig;
        // Sent by the signed-in user, since the mark tells whether her own message was read. The
        // returned record supplies the sequence number used for the receipt.
        const Json sent = rig.messages.post(rig.direct, rig.ann, u"Созвонимся завтра?"_s);
        QVERIFY(rig.signIn(u"ann@x"_s));
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Holds the slicing helper for the whole test when the row asks for it. Declared after the
        // scene, it is also destroyed before it, and before cleanup() drops the engine.
        std::optional<IncubationInSlices> inSlices;
        if (slices)
            inSlices.emplace(*m_engine);
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        // Signed in as Anna: her own last message carries a mark.
        home->property("listModel").value<HomeListModel *>()->setCurrentUserId(rig.ann);
        QQuickItem *content = scene.window()->contentItem();
        state->showListedChat(rig.direct);
        QVERIFY(waitForConversation(content));
        QQuickItem *mark = nullptr;
        // The first half guards the second: the row must be found before anything is looked up
        // inside it. The assignment is repeated on each try, so once the check passes the pointer
        // is the item found last. The same item is then watched through the change of mark, not
        // looked up again.
        QTRY_VERIFY(findItem(content, u"chat-row-"_s + rig.direct) &&
                    (mark = findItem(findItem(content, u"chat-row-"_s + rig.direct),
                                     u"chat-row-status"_s)));
        // The mark before any receipt is awaited first. Otherwise the later comparison would not
        // show that the receipt caused the change.
        QTRY_COMPARE(mark->property("codePoint").toInt(), 0xE06C);

        // The other person reads up to the message's own sequence number. The 64-bit default also
        // fixes the type in which value() returns it. The event reaches the screen because opening
        // the chat subscribed to it through RigStores.
        rig.messages.markSeen(rig.direct, rig.bob, sent.value("sequence", std::int64_t(0)), true);
        QTRY_COMPARE(mark->property("codePoint").toInt(), 0xE38E);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_row_mark_read"_s);
        state->dispose();
    }

    // The view is made across frames and put in the scene before it is
    // whole: until it is, the chat's title bar stands in, and no part of the
    // half-made view (a bare "Начало переписки", bubbles without text) shows.
    void aHalfMadeViewIsNeverShown() {
        usePalette(false);
        OpenChatRig rig;
        for (const char *text : {"Доброе утро!", "Макеты готовы, посмотрите", "Смотрю"})
            rig.messages.post(rig.direct, rig.bob, QString::fromUtf8(text));
        QVERIFY(rig.signIn(u"ann@x"_s));
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Slices are what produce the half-made stage on purpose, so this test has no variant
        // without them.
        IncubationInSlices inSlices(*m_engine);
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        state->showListedChat(rig.direct);

        // The first counts the polls that found the view in the tree but unfinished, the second
        // those of them in which some part of it was visible. A run might end with 4 and 0: half
        // made four times, never seen.
        int halfMadeTurns = 0;
        int halfMadeShown = 0;
        // qWaitFor runs the event loop between calls of the predicate, so each call is one sample
        // of the scene while the view grows. It stops at the first sample with a whole view, or
        // fails after 5 seconds.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Searched regardless of visibility, as the loader may itself be hidden while it
                // works. Until it exists there is nothing to sample.
                QQuickItem *loader = findAnyItem(content, u"open-chat-conversation"_s);
                if (!loader)
                    return false;
                // A Loader gives out its item only when creation is complete. The view can already
                // hang in the item tree before that, so a null item together with a view that
                // findAnyItem finds is exactly the half-made stage.
                const bool whole = loader->property("item").value<QObject *>() != nullptr;
                if (!whole && findAnyItem(content, u"conversation-view"_s)) {
                    ++halfMadeTurns;
                    if (findVisible(content, u"conversation-view"_s) ||
                        findVisible(content, u"start-of-conversation"_s))
                        ++halfMadeShown;
                }
                return whole;
            },
            5000));
        // The slices left the view half made for some turns: the check saw them.
        QVERIFY(halfMadeTurns > 0);
        QCOMPARE(halfMadeShown, 0);
        QVERIFY(waitForConversation(content));
        state->dispose();
    }

    // The information pane's "поиск" brings the chat back with its search
    // open and the request taken; once closed, the find key opens it again.
    // The view is made across frames; in the smallest slices the search's
    // own request for the focus comes before the rest of the view is done.
    void informationSearchOpensTheChatSearch_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("slices");
        // The slices are tried in one palette only: they concern the order of creation, not the
        // colours.
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("made in slices") << false << true;
    }
    void informationSearchOpensTheChatSearch() {
        QFETCH(bool, dark);
        QFETCH(bool, slices);
        usePalette(dark);
        OpenChatRig rig;
        for (const char *text : {"Доброе утро!", "Макеты готовы, посмотрите", "Смотрю"})
            rig.messages.post(rig.group, rig.bob, QString::fromUtf8(text));
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        RigStores stores(rig);
        // Takes the engine as its last argument and is not kept in a local. It is made before the
        // scene is loaded, so it is in place when the conversation and its search are created.
        new MessagesServicesScope(
            rig.messagesApi.get(), [&rig] { return rig.token; }, [] {}, m_engine.get());

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        std::optional<IncubationInSlices> inSlices;
        // One of the two ways of spreading creation out, never both: either the helper with its
        // slices or the window's frames.
        if (slices)
            inSlices.emplace(*m_engine);
        else
            incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        ChatsScope chatsScope(rig.client->api.get());
        home->setProperty("chats", QVariant::fromValue<QObject *>(&chatsScope));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        state->showListedChat(rig.group);
        QVERIFY(waitForConversation(content));
        state->openChatInfo();
        QQuickItem *search = nullptr;
        // The assignment sits inside the retried condition, so search holds the button from the
        // try that succeeded. The window is left to settle before the click, since a pane still
        // moving could be somewhere else by the time the click lands.
        QTRY_VERIFY((search = findItem(content, u"group-info-search"_s)));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene.window(), search);

        QQuickItem *view = nullptr;
        // Looked up anew: the information pane had taken the conversation's place, so a view found
        // before it opened must not be relied on.
        QVERIFY((view = waitForConversation(content)));
        QTRY_VERIFY(view->property("searching").toBool());
        QTRY_VERIFY(findItem(content, u"conversation-search-field"_s));
        // Being shown is not enough; the user must be able to type at once. Focus is awaited
        // separately because it can be asked for before the rest of the view is done.
        QTRY_VERIFY(findItem(content, u"conversation-search-field"_s)->hasActiveFocus());
        QVERIFY(findItem(content, u"conversation-close-search"_s));
        // The request is taken once. If it stayed set after the search had opened, a later view of
        // the chat could open its search again unasked.
        QVERIFY(!state->openChatSearch());
        QVERIFY(test::waitSettled(*scene.window()));
        // The third row ends in "_light_slices", so it does not overwrite the picture of the plain
        // light row.
        saveScreenshot(*scene.window(), u"home_pane_chat_search"_s +
                                            (dark ? u"_dark"_s : u"_light"_s) +
                                            (slices ? u"_slices"_s : u""_s));

        click(scene.window(), findItem(content, u"conversation-close-search"_s));
        // Both the view's flag and the field must go first; otherwise the check after the key
        // could be met by the old search and prove nothing.
        QTRY_VERIFY(!view->property("searching").toBool());
        QTRY_VERIFY(!findItem(content, u"conversation-search-field"_s));
        // Sent to the window, not to an item, so it also checks that the shortcut is still reached
        // after the field that had the focus is gone.
        QTest::keyClick(scene.window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(view->property("searching").toBool());
        QTRY_VERIFY(findItem(content, u"conversation-search-field"_s));
        state->dispose();
    }

    // The only owner may not leave: the row steps out of the list while the
    // server is asked, and its information pane with it, yet the refusal is
    // still told and the group comes back with its pane.
    void refusedLeaveIsToldThoughThePaneClosed() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // Captured by value below, as the interceptor is stored in the rig and must not refer to a
        // local.
        const QString path = u"/v1/chats/"_s + rig.group + u"/leave"_s;
        // The 409 comes after 100 ms, long enough for the row and its pane to leave the list
        // before the refusal arrives. An immediate answer would not exercise that gap.
        rig.server.backend.intercept = [path](const RecordedRequest &r) {
            return r.path == path ? std::optional(FakeResponse::error(409, u"last_owner_required"_s)
                                                      .after(std::chrono::milliseconds(100)))
                                  : std::nullopt;
        };
        RigStores stores(rig);
        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        ChatsScope chatsScope(rig.client->api.get());
        home->setProperty("chats", QVariant::fromValue<QObject *>(&chatsScope));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        state->showListedChat(rig.group);
        state->openChatInfo();
        QQuickItem *pane = nullptr;
        // Two different names: the pane keyed by the chat, whose state is needed below, and the
        // screen inside it.
        QTRY_VERIFY((pane = findItem(content, u"info-"_s + rig.group)));
        QTRY_VERIFY(findItem(content, u"group-info-screen"_s));
        // Both ways of telling the user feed one list. The comparison below accepts either signal,
        // but asks for exactly one message with this text.
        QStringList told;
        connect(state, &HomeScreenState::actionFailed, this, [&](const QString &t) { told << t; });
        connect(state, &HomeScreenState::toastRequested, this,
                [&](const QString &t, int) { told << t; });
        // value() gives null if the property holds another type, so the cast is checked before
        // use.
        auto *paneState = pane->property("state").value<GroupInfoPaneState *>();
        QVERIFY(paneState);
        // Starts the leave through the pane's own state, the object whose pane disappears while
        // the request is under way. The message must still come through although that pane has
        // closed.
        paneState->leave();
        QTRY_COMPARE(told, QStringList{u"Вы единственный владелец — сначала назначьте другого"_s});
        // After the refusal the group must be back in the store and its information still the
        // current pane. The screen itself may need some frames to be made again.
        QVERIFY(rig.client->store->byId(rig.group));
        QCOMPARE(state->pane(), u"groupInfo"_s);
        QTRY_VERIFY(findItem(content, u"group-info-screen"_s));
        state->dispose();
    }

    // On a narrow window a chat's information page slides over the chat: the
    // chat is drawn beneath as a second pane keyed apart, over the same
    // composer; its back action leaves no chat open.
    void compactInfoBackground_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void compactInfoBackground() {
        QFETCH(bool, dark);
        usePalette(dark);
        OpenChatRig rig;
        for (const char *text : {"Доброе утро!", "Макеты готовы, посмотрите", "Смотрю"})
            rig.messages.post(rig.group, rig.bob, QString::fromUtf8(text));
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        RigStores stores(rig);

        // 400 px is well below the compact limit and also sets the scale for the swipe further
        // down.
        QmlScene scene(*m_engine, homeQml, {400, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();
        // The pane beneath has a key of its own, so it can be told from the ordinary "open-chat-"
        // pane of the same chat.
        const QString behindKey = u"background-"_s + rig.group;

        state->showListedChat(rig.group);
        QVERIFY(waitForConversation(content));
        QVERIFY(!findItem(content, behindKey));
        // Written before the information opens, so that the pane beneath has a text it could lose.
        // It is followed to the end of the test: through the second pane, the closing of the chat
        // and the write to the store.
        state->draftFor(rig.group)->setText(u"Посмотрю вечером"_s);

        state->openChatInfo();
        QTRY_VERIFY(findItem(content, u"group-info-screen"_s));
        // Searched inside the layer under the sliding page, so the position in the stack is
        // checked along with the existence.
        QQuickItem *behind = findItem(findItem(content, u"swipe-back-beneath"_s), behindKey);
        QVERIFY(behind);
        QVERIFY(!findItem(content, u"open-chat-"_s + rig.group));
        // Compares the pointers, not the texts: both panes must work on the one draft object, or
        // typing in one would not reach the other.
        QCOMPARE(
            behind->property("state").value<QObject *>()->property("composer").value<QObject *>(),
            state->draftFor(rig.group));
        QCOMPARE(state->draftFor(rig.group)->text(), u"Посмотрю вечером"_s);

        // Half swiped away, the information page shows the chat beneath.
        QObject *motion =
            findItem(content, u"compact-"_s + rig.group)->property("motion").value<QObject *>();
        QVERIFY(motion);
        // Time for the page's own entrance to end, so that the drag does not compete with it.
        QTest::qWait(400);
        // 220 on a window 400 wide is a little over half, enough for the chat beneath to be seen
        // in the picture. Q_ARG needs the type written as double, because the call is matched by
        // type name.
        QMetaObject::invokeMethod(motion, "dragUpdate", Q_ARG(double, 220));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(),
                       u"home_compact_info_background"_s + (dark ? u"_dark"_s : u"_light"_s));
        // Lets the page go again, so the back action below does not start in the middle of a drag.
        QMetaObject::invokeMethod(motion, "dragCancel");

        // The chat beneath goes back to no chat at all.
        QMetaObject::invokeMethod(behind, "back");
        // The state has no open chat as soon as the call returns; the pane beneath is then given
        // time to go.
        QCOMPARE(state->openChatId(), QString());
        QTRY_VERIFY(!findItem(content, behindKey));
        // The draft object outlives the panes that showed it, and closing the chat must not clear
        // it.
        QCOMPARE(state->draftFor(rig.group)->text(), u"Посмотрю вечером"_s);
        // With the last pane on the chat gone, its draft is saved.
        QTRY_COMPARE(state->chatObjects().draftSyncCount(), 0);
        awaitTask(rig.client->store->draftWritesSettled(rig.group));
        QCOMPARE(rig.client->store->byId(rig.group)->draft()->text, u"Посмотрю вечером"_s);
        state->dispose();
    }
    // Another chat picked in the list while a group's information shows: the
    // screen goes straight to that chat. A state notified half-way (the
    // conversation pane over the group still open) made the group's pane
    // and composer only to drop them again in the same turn.
    void anotherChatFromTheInformation() {
        OpenChatRig rig;
        rig.messages.post(rig.group, rig.bob, u"Доброе утро!"_s);
        rig.messages.post(rig.direct, rig.ann, u"Созвонимся завтра?"_s);
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        RigStores stores(rig);

        QmlScene scene(*m_engine, homeQml, {1200, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        incubateAcrossFrames(*m_engine, *scene.window());
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        state->setSessionAccess(std::move(access));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        // Both directions: from the group's information to the direct chat, then from the direct
        // chat's information to the group. The two kinds have different information panes, so each
        // has to be left once.
        for (const QString &next : {rig.direct, rig.group}) {
            const QString from = next == rig.direct ? rig.group : rig.direct;
            state->showListedChat(from);
            QVERIFY(waitForConversation(content));
            state->openChatInfo();
            // Either name will do, as the pane is keyed "info-" for a group and "direct-info-" for
            // a person.
            QTRY_VERIFY(findItem(content, u"info-"_s + from) ||
                        findItem(content, u"direct-info-"_s + from));
            // Lets leftovers of opening the information run out, so that what is recorded next
            // comes from the switch alone.
            QTest::qWait(300);

            // What every listener saw, at each notification.
            QStringList seen;
            // Reads the state at the moment of each notification, as a listener would. An entry
            // such as "conversation" with the old chat's id, or "groupInfo" with the new one,
            // would be a half-way state and fails the comparison below.
            const auto record = [&] { seen << state->pane() + u' ' + state->openChatId(); };
            const auto paneSpy = connect(state, &HomeScreenState::paneChanged, this, record);
            const auto chatSpy = connect(state, &HomeScreenState::openChatChanged, this, record);
            state->openChat(next);
            // Cut straight after the call, so only notifications sent within openChat() count. It
            // is also required for safety of the lambda: seen belongs to this round of the loop
            // and would be gone by the next one.
            disconnect(paneSpy);
            disconnect(chatSpy);
            for (const QString &step : std::as_const(seen))
                QCOMPARE(step, u"conversation "_s + next);
            QTRY_VERIFY(findItem(content, u"open-chat-"_s + next));
            // The new pane is awaited first; by then the old chat must not be visible beside it.
            QVERIFY(!findItem(content, u"open-chat-"_s + from));
            // The panes dropped on the way go on later turns.
            QTest::qWait(300);
            QVERIFY(waitForConversation(content));
        }
        state->dispose();
    }
};

// Supplies main(), which creates the application and runs the slots above. The include after it is
// needed because a class with Q_OBJECT is declared in a source file, so its generated code has to
// be compiled here.
QTEST_MAIN(TestHomePanesScreen)
#include "test_home_panes_screen.moc"
