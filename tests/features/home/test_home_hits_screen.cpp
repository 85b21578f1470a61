// The chats section's message hits, the message context over the home
// screen and a message dropped on a chat row, offscreen against the fakes.
#include "features/chats/data/chats_scope.h"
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

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray homeQml = test::homeScreenQml();

// Depth-first search over the visual tree for a visible item. A hidden item counts as not found,
// so waiting for null works both for a screen that is destroyed and for one that is only hidden.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// Adapts a TimelineStore to the interface the home screen keeps per chat. The wrapper owns the
// store; object() only lends it, and the pointer is good for as long as the wrapper lives.
class HeldTimeline final : public HomeChatStore {
public:
    explicit HeldTimeline(std::unique_ptr<TimelineStore> store)
        : m_store(std::move(store)) {}
    QObject *object() const override { return m_store.get(); }
    // Ends the store's work but does not delete it; that happens when the wrapper itself is
    // destroyed.
    void dispose() override { m_store->dispose(); }

private:
    std::unique_ptr<TimelineStore> m_store;
};

// Timelines, the message search and dropped forwards over the rig.
class RigStores final : public HomeChatStoreFactory {
public:
    // Keeps only a reference, so the rig must outlive the factory. The test declares the rig first
    // for that reason.
    explicit RigStores(OpenChatRig &rig)
        : m_rig(rig) {}
    std::unique_ptr<HomeChatStore> makeTimeline(const QString &chatId) override {
        TimelineStore::Inputs inputs;
        inputs.api = m_rig.messagesApi.get();
        inputs.chatId = chatId;
        // The user id and the token are read from the rig at each call, so a later sign-in is seen
        // without making the store again.
        inputs.currentUserId = [this] { return m_rig.client->userId(); };
        inputs.realtime = m_rig.client->realtime.get();
        inputs.sessionToken = [this] { return m_rig.token; };
        auto store = std::make_unique<TimelineStore>(std::move(inputs));
        // Loading is started and not awaited: the home screen gets the store at once, possibly
        // still empty, and whoever needs a message has to wait for it.
        fireAndForget(store->load(), u"load"_s);
        return std::make_unique<HeldTimeline>(std::move(store));
    }
    // Null tells the home screen that the chat has no such store. Uploads and mention drafts play
    // no part in this test.
    std::unique_ptr<HomeChatStore> makeUploads(const QString &) override { return nullptr; }
    std::unique_ptr<HomeChatStore> makeMentionDraft(const QString &, DraftText *) override {
        return nullptr;
    }
    std::unique_ptr<MessageSearchStore> makeMessageSearch() override {
        return std::make_unique<MessageSearchStore>(
            m_rig.messagesApi.get(), [this] { return m_rig.token; }, MessageSearchQuery{},
            std::chrono::milliseconds(1));
    }
    // The row and the message are taken by value, so they live in the coroutine's frame while it
    // is suspended. The result is the text for the toast, or nothing when there is none to show.
    QCoro::Task<std::optional<QString>>
    forwardDropped(ChatListItem row, DraggedMessage dragged,
                   ForwardStore::OpenTimeline openTimeline) override {
        DroppedForward forward(
            m_rig.messagesApi.get(), [this] { return m_rig.token; }, std::move(openTimeline),
            [] {});
        // The forward object is a local of this coroutine and stays alive until the awaited send
        // has finished.
        auto sending = forward.to(std::move(row), std::move(dragged));
        co_return co_await std::move(sending);
    }
    // Left empty because the messages the test looks up are posted before the timeline loads, so
    // no live updates are needed.
    void subscribeToChat(const QString &) override {}
    void unsubscribeFromChat(const QString &) override {}

private:
    OpenChatRig &m_rig;
};

} // namespace

class TestHomeHitsScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(); }
    // The rig, the factory and the scene are locals of the test and already gone here; only the
    // fixture's own objects remain.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // The width picks the layout: 1200 gives the wide one, 599 the compact one. The second palette
    // is run on the wide layout only.
    void hitsContextAndDrops_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("light wide") << false << 1200;
        QTest::newRow("dark wide") << true << 1200;
        QTest::newRow("light compact") << false << 599;
    }
    void hitsContextAndDrops() {
        QFETCH(bool, dark);
        QFETCH(int, width);
        // Keeps the rows' screenshots apart: 1200 and dark give "_wide_dark", 599 and light give
        // "_compact_light".
        const QString suffix =
            (width < 600 ? u"_compact"_s : u"_wide"_s) + (dark ? u"_dark"_s : u"_light"_s);
        usePalette(dark);
        OpenChatRig rig;
        // Filled in posting order, and the checks below rely on the index: texts 1 and 2 contain
        // «макет», 0 and 3 do not.
        QStringList ids;
        for (const char *text :
             {"Доброе утро!", "Макеты готовы, посмотрите", "Смотрю макеты", "Обсудим завтра"})
            ids << fromStd(
                rig.messages.post(rig.group, rig.bob, QString::fromUtf8(text)).value("id", ""));
        rig.messages.post(rig.direct, rig.bob, u"Новые макеты в папке"_s);
        rig.people = {Json{{"id", toStd(rig.bob)}, {"displayName", "Борис"}, {"email", "bob@x"}}};
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        // Declared after the rig and before the scene, so it is destroyed after the scene that
        // uses it and before the rig it refers to.
        RigStores stores(rig);
        new MessagesServicesScope(
            rig.messagesApi.get(), [&rig] { return rig.token; }, [] {}, m_engine.get());

        QmlScene scene(*m_engine, homeQml, {width, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        auto *home = scene.root()->property("home").value<QQuickItem *>();
        auto *state = home->property("state").value<HomeScreenState *>();
        HomeSessionAccess access;
        access.token = [&rig] { return rig.token; };
        access.workspaceId = [] { return std::optional(u"ws-demo"_s); };
        access.knownUserId = [&rig] { return std::optional(rig.ann); };
        access.displayName = [] { return std::optional(u"Анна"_s); };
        // Agrees to any workspace switch; the test itself stays in ws-demo throughout.
        access.preferWorkspace = [](QString) -> QCoro::Task<bool> { co_return true; };
        state->setSessionAccess(std::move(access));
        ChatsScope chatsScope(rig.client->api.get());
        home->setProperty("chats", QVariant::fromValue<QObject *>(&chatsScope));
        home->setProperty("chatStores", QVariant::fromValue<QObject *>(&stores));
        home->setProperty("directory", QVariant::fromValue<QObject *>(rig.directory.get()));
        home->setProperty("store", QVariant::fromValue(rig.client->store.get()));
        QQuickItem *content = scene.window()->contentItem();

        // Typing finds the messages under the chats, titled by chat and
        // author.
        state->setCombinedQuery(u"макет"_s);
        // The search answers through the event loop, so the first hit is polled for. The others
        // come in the same answer and are looked up once.
        QTRY_VERIFY(findItem(content, u"message-hits"_s));
        QTRY_VERIFY(findItem(content, u"message-hit-"_s + ids[1]));
        QQuickItem *hit = findItem(content, u"message-hit-"_s + ids[2]);
        QVERIFY(hit);
        QCOMPARE(hit->property("title").toString(), u"Команда"_s);
        QCOMPARE(hit->property("secondPart").toString(), u"Борис"_s);
        QVERIFY(!findItem(content, u"message-hit-"_s + ids[0]));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_message_hits"_s + suffix);

        // A hit in a listed chat opens it at the message.
        QVERIFY(QMetaObject::invokeMethod(hit, "tapped"));
        // Compared without polling: opening a listed chat is complete when the tap returns.
        QCOMPARE(state->openChatId(), rig.group);
        QCOMPARE(state->revealMessageId(), ids[2]);

        // A message in its context: as a dialog for a hit, gone with the
        // next chat shown; as a page for the open chat, gone with its back.
        Q_EMIT state->contextRequested(rig.group, ids[1], true);
        // The signal is emitted directly because a hit in a listed chat opens that chat instead of
        // asking for the dialog. Its last argument, true, selects the dialog form.
        QTRY_VERIFY(findItem(content, u"message-context-screen"_s));
        QQuickItem *dialogScreen = findItem(content, u"message-context-screen"_s);
        QObject *dialogState = dialogScreen->property("state").value<QObject *>();
        // The screen appears before its messages have loaded; waiting for "ready" keeps a loading
        // state out of the screenshot.
        QTRY_COMPARE(dialogState->property("phase").toString(), u"ready"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_message_context_dialog"_s + suffix);
        state->showListedChat(rig.direct);
        QTRY_VERIFY(!findItem(content, u"message-context-screen"_s));

        // The dialog check left the direct chat open. The page form belongs to the open chat, so
        // the group is shown again first.
        state->showListedChat(rig.group);
        state->openContext(rig.group, ids[0]);
        QTRY_VERIFY(findItem(content, u"message-context-screen"_s));
        // Looked up afresh, since the dialog's screen and its state went away with the dialog.
        QObject *pageState =
            findItem(content, u"message-context-screen"_s)->property("state").value<QObject *>();
        QTRY_COMPARE(pageState->property("phase").toString(), u"ready"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"home_message_context_page"_s + suffix);
        QVERIFY(QMetaObject::invokeMethod(findItem(content, u"message-context-screen"_s),
                                          "closeRequested"));
        QTRY_VERIFY(!findItem(content, u"message-context-screen"_s));

        // A message of the open group dropped on the direct chat's row: taken
        // only from another chat, forwarded there, told in a toast.
        state->setCombinedQuery(QString());
        // openTimeline() only returns a timeline that has already been made, so this waits until
        // the conversation has asked the factory for one.
        QTRY_VERIFY(state->openTimeline(rig.group));
        auto *timeline = qobject_cast<TimelineStore *>(state->openTimeline(rig.group));
        // The load was not awaited, and the forward needs the dragged message in its open
        // timeline; dropping earlier could end without a toast.
        QTRY_VERIFY(timeline->messageById(ids[3]));
        const QString payload =
            uR"({"messageId":"%1","chatId":"%2","fileName":""})"_s.arg(ids[3], rig.group);
        // Stays null in the compact layout, where the open chat takes the list's place. The drop
        // below uses it to choose its path.
        QQuickItem *directRow = nullptr;
        if (width >= 600) {
            // The assignment is repeated on every poll, so the pointer holds the row as soon as it
            // appears.
            QTRY_VERIFY((directRow = findItem(content, u"chat-row-"_s + rig.direct)));
            QQuickItem *drop = findItem(directRow, u"chat-row-drop"_s);
            QVERIFY(drop);
            // Three answers of the drop area: a message from the group is taken, one from the
            // direct chat itself is refused, and so is text that is not JSON.
            for (const auto &[json, taken] :
                 {std::pair{payload, true},
                  std::pair{uR"({"messageId":"m","chatId":"%1"})"_s.arg(rig.direct), false},
                  std::pair{u"не json"_s, false}}) {
                QVariant answer;
                // An untyped QML function takes and returns QVariant, so both the argument and the
                // answer are passed as such.
                QVERIFY(QMetaObject::invokeMethod(drop, "takes", Q_RETURN_ARG(QVariant, answer),
                                                  Q_ARG(QVariant, json)));
                QCOMPARE(answer.toBool(), taken);
            }
        }
        // Made before the drop, so a toast shown at once is counted too.
        QSignalSpy toasts(state, &HomeScreenState::toastRequested);
        // The wide layout goes through the row's signal; the compact one has no row and hands the
        // same payload straight to the state.
        if (directRow)
            QVERIFY(
                QMetaObject::invokeMethod(directRow, "messageDropped", Q_ARG(QString, payload)));
        else
            state->forwardDropped(rig.direct, payload);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts.first().at(0).toString(),
                 u"Отправлено в «"_s + rig.client->store->byId(rig.direct)->title() + u"»"_s);
        // One drop must send exactly one forward request, whichever path it took.
        QCOMPARE(rig.server.backend
                     .requestsTo("POST", u"/v1/chats/"_s + rig.direct + u"/messages/forward"_s)
                     .size(),
                 std::size_t(1));
        // Done by hand while everything the state uses is still alive: chatsScope is declared
        // after the scene and so is destroyed before it.
        state->dispose();
    }
};

QTEST_MAIN(TestHomeHitsScreen)
#include "test_home_hits_screen.moc"
