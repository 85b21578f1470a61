// Where a chat reopens, the header's gazebo button and how a live message
// enters the transcript.
#include "../gazebos/gazebo_fixtures.h"
#include "features/attachments/data/durable_attachment_executor.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/scroll_offset_memory.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property var joined: []
    QtObject {
        id: hostActions
        function joinGazebo(gazeboId) { joined = joined.concat([gazeboId]) }
    }
    ConversationView {
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        actions: hostActions
    }
}
)";

// The same view whose host cannot join a gazebo.
const QByteArray viewWithoutJoinQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    ConversationView {
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
    }
}
)";

// The view as the open chat makes it: loaded asynchronously, its rows made
// a slice per frame.
const QByteArray loadedQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    id: host
    property var timeline: null
    Loader {
        anchors.fill: parent
        active: host.timeline !== null
        asynchronous: true
        sourceComponent: ConversationView {
            objectName: "conversation-view"
            chatId: "c1"
            chatKind: "group"
            chatTitle: "Команда"
            timeline: host.timeline
        }
    }
}
)";

// The composition root as the screens see it: published on the engine, its
// services read as properties.
class StandInRoot : public QObject {
    Q_OBJECT
public:
    void publishOn(QQmlEngine &engine) {
        engine.setProperty("velmorixAppState", QVariant::fromValue(static_cast<QObject *>(this)));
    }
    void offer(const char *name, QObject *service) {
        setProperty(name, QVariant::fromValue(service));
    }
};

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

bool isShown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

// The socket brings the message that the fake has just taken.
void arrive(TimelineRig &rig, const QString &messageId) {
    const std::string id = toStd(messageId);
    for (const Json &event : rig.messages->events(rigChat)) {
        if (event.dump().find(id) != std::string::npos) {
            rig.injectSequence(event["sequence"].get<std::int64_t>());
            return;
        }
    }
    QFAIL("no event carries the message");
}

double easeOutCubic(double t) {
    return 1 - std::pow(1 - t, 3);
}

class ScreenRig {
public:
    explicit ScreenRig(bool dark = false) { screen.setUpScreen(dark); }

    QQuickItem *open(TimelineStore *store, const QString &kind, const QByteArray &qml = viewQml,
                     QObject *chatList = nullptr) {
        scene.reset();
        scene = std::make_unique<QmlScene>(*engine, qml, QSize{560, 720});
        if (!scene->root())
            return nullptr;
        view = scene->find(u"conversation-view"_s);
        view->setProperty("chatKind", kind);
        view->setProperty("chatTitle", u"Команда"_s);
        if (chatList)
            view->setProperty("chatList", QVariant::fromValue(chatList));
        view->setProperty("timeline", QVariant::fromValue(store));
        state = view->property("state").value<ConversationViewState *>();
        return view;
    }
    // Opened as the open chat opens it.
    QQuickItem *openLoaded(TimelineStore *store) {
        scene.reset();
        scene = std::make_unique<QmlScene>(*engine, loadedQml, QSize{560, 720});
        if (!scene->root())
            return nullptr;
        scene->root()->setProperty("timeline", QVariant::fromValue(store));
        if (!QTest::qWaitFor([&] { return scene->find(u"conversation-view"_s) != nullptr; }))
            return nullptr;
        view = scene->find(u"conversation-view"_s);
        state = view->property("state").value<ConversationViewState *>();
        return view;
    }
    void close() {
        scene.reset();
        view = nullptr;
        state = nullptr;
    }
    [[nodiscard]] QQuickItem *list() const { return scene->find(u"message-timeline"_s); }
    [[nodiscard]] double offset() const { return list()->property("newestOffset").toDouble(); }
    // The transcript row in the middle of the screen.
    [[nodiscard]] int middleRow() const {
        QQuickItem *transcript = list();
        int row = -1;
        QMetaObject::invokeMethod(
            transcript, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 40),
            Q_ARG(qreal, transcript->property("contentY").toDouble() + transcript->height() / 2));
        return row;
    }
    [[nodiscard]] QQuickItem *item(const QString &name) const {
        return findItem(scene->window()->contentItem(), name);
    }
    // The list's own item for a row: laid out, not pooled.
    [[nodiscard]] QQuickItem *rowItem(int row) const {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                                  Q_ARG(int, row));
        return item;
    }
    // Where a row's top stands on the screen, when it is laid out.
    [[nodiscard]] std::optional<double> rowTop(int row) const {
        QQuickItem *item = rowItem(row);
        return item ? std::optional<double>(item->mapToScene({0, 0}).y()) : std::nullopt;
    }
    // The wheel's way up: 20 px a frame, no farther than the list's top.
    void wheelUp(int steps) const {
        for (int step = 0; step < steps; ++step) {
            QQuickItem *transcript = list();
            const double top = transcript->property("originY").toDouble() -
                               transcript->property("topMargin").toDouble();
            transcript->setProperty(
                "contentY", std::max(top, transcript->property("contentY").toDouble() - 20));
            QTest::qWait(16);
        }
    }
    [[nodiscard]] bool atTop() const { return list()->property("atYBeginning").toBool(); }

    test::ScreenFixture screen;
    std::unique_ptr<ThemeController> &controller = screen.m_controller;
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
    ConversationViewState *state = nullptr;
};

// Sixty texts in a group chat (or what `fill` posts), and the scroll memory
// the app's root offers.
class LongChat {
public:
    using Fill = std::function<void(TimelineRig &)>;
    explicit LongChat(const Fill &fill = [](TimelineRig &rig) { rig.post(60, u"сообщение "_s); })
        : store(withTexts(rig, fill)) {
        root.offer("scrollOffsets", &memory);
        root.publishOn(*ui.engine);
    }
    struct Parts {
        TimelineStore &store;
        ScreenRig &ui;
        ScrollOffsetMemory &memory;
        const QString &key;
    };
    Parts parts() { return {store, ui, memory, key}; }

private:
    static TimelineStore &withTexts(TimelineRig &rig, const Fill &fill) {
        fill(rig);
        return rig.makeStore(false);
    }
    TimelineRig rig;
    TimelineStore &store;
    ScreenRig ui;
    StandInRoot root;
    ScrollOffsetMemory memory;
    const QString key = ScrollOffsetMemory::conversationKey(rigChat);
};

} // namespace

class TestConversationReopening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void memoryKeepsOffsetsByKey() {
        ScrollOffsetMemory memory;
        const QString key = ScrollOffsetMemory::conversationKey(u"c1"_s);
        QCOMPARE(key, u"conversation-c1"_s);
        QVERIFY(!memory.recall(key));

        memory.remember(key, 640.5);
        memory.remember(ScrollOffsetMemory::conversationKey(u"c2"_s), 80);
        QCOMPARE(memory.recall(key), std::optional<double>(640.5));
        QCOMPARE(memory.size(), 2);

        // The start of the list, or no usable number, forgets the key.
        for (double start : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
            memory.remember(key, 640.5);
            memory.remember(key, start);
            QVERIFY2(!memory.recall(key), qPrintable(QString::number(start)));
        }
        // A place keeps the row it was on; a row whose top is no number is
        // left out, the distance kept.
        const ScrollPosition place{.offset = 900, .anchorId = u"m7"_s, .anchorTop = 212.5};
        memory.remember(key, place);
        QCOMPARE(memory.recallPosition(key), std::optional<ScrollPosition>(place));
        QCOMPARE(memory.recall(key), std::optional<double>(900));
        memory.remember(
            key, ScrollPosition{.offset = 900, .anchorId = u"m7"_s, .anchorTop = std::nan("")});
        QCOMPARE(memory.recallPosition(key), std::optional<ScrollPosition>({.offset = 900}));
        memory.remember(key, ScrollPosition{.offset = 0, .anchorId = u"m7"_s, .anchorTop = 10});
        QVERIFY(!memory.recallPosition(key));

        memory.clear();
        QCOMPARE(memory.size(), 0);

        // Without a root on the engine there is no memory to find.
        QVERIFY(!ScrollOffsetMemory::maybeOf(nullptr));
        QObject loose;
        QVERIFY(!ScrollOffsetMemory::maybeOf(&loose));
    }

    void reopeningReturnsWhereThePersonLeft() {
        LongChat chat;
        auto [store, ui, memory, key] = chat.parts();

        // Far up in the history, then closed.
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_VERIFY(ui.state->transcript()->count() > 20);
        QCOMPARE(ui.offset(), 0.0);
        auto *list = ui.list();
        list->setProperty("contentY", list->property("contentY").toDouble() - 900);
        QTRY_VERIFY(std::abs(ui.offset() - 900) < 1);
        QTRY_VERIFY(memory.recall(key) && std::abs(*memory.recall(key) - 900) < 1);
        QVERIFY(ui.state->showJump());
        const int middle = ui.middleRow();
        QVERIFY(middle > 10);
        ui.close();

        // Reopened: the same place, the same rows in view.
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_VERIFY(std::abs(ui.offset() - 900) < 1);
        QTRY_VERIFY(ui.state->showJump());
        QCOMPARE(ui.middleRow(), middle);
        saveScreenshot(*ui.scene->window(), u"conversation_reopened_light"_s);

        // Back at the newest end, closed and reopened: the newest end.
        ui.state->goToNewest();
        QTRY_VERIFY(ui.offset() < 1);
        QVERIFY(!memory.recall(key));
        ui.close();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(50);
        QCOMPARE(ui.offset(), 0.0);
        QVERIFY(!ui.state->showJump());

        // Another chat's offset does not leak into this one, and a memory
        // cleared at sign-out reopens at the newest end.
        memory.remember(ScrollOffsetMemory::conversationKey(u"c2"_s), 700);
        list = ui.list();
        list->setProperty("contentY", list->property("contentY").toDouble() - 500);
        QTRY_VERIFY(memory.recall(key));
        ui.close();
        memory.clear();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(50);
        QCOMPARE(ui.offset(), 0.0);
    }

    // A wheel takes the list up step by step, farther than the rows it
    // holds above the screen while at the newest end: the distance it
    // remembers is still the one the rows stand at.
    void wheelStepsAwayFromTheNewestEndAreRemembered() {
        LongChat chat;
        auto [store, ui, memory, key] = chat.parts();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_VERIFY(ui.state->transcript()->count() > 20);
        QTest::qWait(50);
        const auto newestRowBottom = [&] {
            QQuickItem *row = ui.rowItem(ui.state->transcript()->rowOf(store.messages().back().id));
            return row ? std::optional<double>(row->mapToScene({0, row->height()}).y())
                       : std::nullopt;
        };
        const std::optional<double> bottomBefore = newestRowBottom();
        QVERIFY(bottomBefore);
        ui.wheelUp(30);
        // 600 px up: the newest row is still laid out, below the screen.
        const std::optional<double> bottomAfter = newestRowBottom();
        QVERIFY2(bottomAfter, "the newest row was let go");
        QCOMPARE(*bottomAfter - *bottomBefore, 600.0);
        QTRY_VERIFY2(std::abs(ui.offset() - 600) < 1, qPrintable(QString::number(ui.offset())));
        QTRY_VERIFY(memory.recall(key) && std::abs(*memory.recall(key) - 600) < 1);
    }

    // Wheeled up until the whole history is loaded: the rows come back all
    // at once with the top of the history above them, and the chat reopens
    // on the same rows at the same place.
    void reopeningAfterTheWholeHistoryLoaded() {
        LongChat chat;
        auto [store, ui, memory, key] = chat.parts();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_VERIFY(ui.state->transcript()->count() > 20);
        QTest::qWait(50);
        ui.wheelUp(45);
        QTRY_COMPARE(ui.state->transcript()->count(), 61); // a day and sixty texts
        QTRY_VERIFY(std::abs(ui.offset() - 900) < 1);
        const int middle = ui.middleRow();
        QVERIFY(middle > 10);
        const std::optional<double> top = ui.rowTop(middle);
        QVERIFY(top);
        ui.close();

        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_COMPARE(ui.middleRow(), middle);
        QCOMPARE(ui.rowTop(middle), top);
        QVERIFY(ui.state->showJump());
    }

    // A chat whose whole history came in its first page, left half-way up:
    // it reopens on the same rows, not at its newest end.
    void aShortChatReopensWhereItWasLeft() {
        LongChat chat([](TimelineRig &rig) {
            for (int i = 1; i <= 30; ++i)
                rig.messages->post(rigChat, rig.bob,
                                   u"заметка %1\nвторая строка\nтретья строка"_s.arg(i));
        });
        auto [store, ui, memory, key] = chat.parts();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_COMPARE(ui.state->transcript()->count(), 31); // a day and thirty texts
        QVERIFY(!store.hasOlder());
        QTest::qWait(50);
        ui.wheelUp(60);
        QTRY_VERIFY(ui.state->showJump());
        QVERIFY(!ui.atTop());
        const int middle = ui.middleRow();
        QVERIFY(middle > 5 && middle < 25);
        const std::optional<double> top = ui.rowTop(middle);
        QVERIFY(top);
        QTRY_VERIFY(memory.recall(key));
        ui.close();

        QVERIFY2(ui.openLoaded(&store), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(200);
        QTRY_COMPARE(ui.middleRow(), middle);
        QCOMPARE(ui.rowTop(middle), top);
        QVERIFY(ui.state->showJump());
        saveScreenshot(*ui.scene->window(), u"conversation_short_reopened_light"_s);
    }

    // Wheeled up page by page to the start of a long history: far from the
    // newest end, where the list only estimates its distance from it, the
    // chat reopens on its first messages.
    void aLongChatReopensAtTheStartOfItsHistory() {
        LongChat chat([](TimelineRig &rig) { rig.post(80, u"проба "_s); });
        auto [store, ui, memory, key] = chat.parts();
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_VERIFY(ui.state->transcript()->count() > 20);
        QVERIFY(store.hasOlder());
        QTest::qWait(50);
        for (int round = 0; round < 400 && !(ui.atTop() && !store.hasOlder()); ++round)
            ui.wheelUp(10);
        QTRY_COMPARE(ui.state->transcript()->count(), 81);
        QTRY_VERIFY(ui.atTop());
        const int oldest = ui.state->transcript()->rowOf(store.messages().front().id);
        const std::optional<double> oldestTop = ui.rowTop(oldest);
        QVERIFY2(oldestTop, "the first message is not on the screen");
        const int middle = ui.middleRow();
        const std::optional<double> top = ui.rowTop(middle);
        ui.close();

        QVERIFY2(ui.openLoaded(&store), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(200);
        QTRY_COMPARE(ui.middleRow(), middle);
        QCOMPARE(ui.rowTop(oldest), oldestTop);
        QCOMPARE(ui.rowTop(middle), top);
        QVERIFY(ui.state->showJump());
        saveScreenshot(*ui.scene->window(), u"conversation_long_reopened_at_start_light"_s);
    }

    void gazeboButtonNeedsAStoreAGazeboAndAJoin_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void gazeboButtonNeedsAStoreAGazeboAndAJoin() {
        QFETCH(bool, dark);
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        TimelineRig rig;
        rig.post(3);
        auto &store = rig.makeStore(false);

        // The chat list row of the group carries its gazebo.
        ChatsApi chatsApi(rig.backend.baseUrl(), rig.client.get());
        ChatListStore chats(
            &chatsApi, [] {}, nullptr, [&] { return rig.token; });
        chats.holdOpen(ChatListItem::fromJson(Json{{"id", toStd(rigChat)},
                                                   {"type", "group"},
                                                   {"title", "Команда"},
                                                   {"gazebo", gazeboJson()}}));
        GazebosApi gazebosApi(rig.backend.baseUrl(), rig.client.get());
        GazeboStore gazebos(
            &gazebosApi, rig.realtime.get(), [&] { return rig.token; }, [] {},
            [&] { return std::optional<QString>(rig.me); },
            [] { return std::optional<QString>(rigWorkspace); });

        const auto button = [](ScreenRig &ui) { return ui.item(u"group-gazebo-join"_s); };
        {
            // Without a root there is no store: no button.
            ScreenRig ui(dark);
            QVERIFY2(ui.open(&store, u"group"_s, viewQml, &chats), qPrintable(ui.scene->errors()));
            QTRY_VERIFY(isShown(ui.list()));
            QCOMPARE(ui.state->gazeboId(), QString::fromLatin1(gazeboId));
            QTest::qWait(50);
            QVERIFY(!isShown(button(ui)));
            saveScreenshot(*ui.scene->window(), u"conversation_without_gazebo"_s + palette);
        }
        ScreenRig ui(dark);
        StandInRoot root;
        root.offer("gazebos", &gazebos);
        root.publishOn(*ui.engine);
        QVERIFY2(ui.open(&store, u"group"_s, viewQml, &chats), qPrintable(ui.scene->errors()));
        QQuickItem *join = nullptr;
        QTRY_VERIFY(isShown(join = button(ui)));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"conversation_with_gazebo"_s + palette);
        const QPointF centre = join->mapToScene({join->width() / 2, join->height() / 2});
        QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(ui.scene->root()->property("joined").toStringList(),
                     QStringList{QString::fromLatin1(gazeboId)});

        // Only a group offers it, and only when the host can join.
        QVERIFY2(ui.open(&store, u"direct"_s, viewQml, &chats), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(50);
        QVERIFY(ui.state->gazeboId().isEmpty());
        QVERIFY(!isShown(button(ui)));
        QVERIFY2(ui.open(&store, u"group"_s, viewWithoutJoinQml, &chats),
                 qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTest::qWait(50);
        QVERIFY(!isShown(button(ui)));

        // A row that loses its gazebo takes the button away.
        QVERIFY2(ui.open(&store, u"group"_s, viewQml, &chats), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(button(ui)));
        chats.holdOpen(ChatListItem::fromJson(
            Json{{"id", toStd(rigChat)}, {"type", "group"}, {"title", "Команда"}}));
        QTRY_VERIFY(!isShown(button(ui)));
        chats.dispose();
        gazebos.dispose();
    }

    void aLiveMessageGrowsIntoPlaceAtTheNewestEnd() {
        TimelineRig rig;
        rig.post(6, u"старое "_s);
        auto &store = rig.makeStore(false);
        ScreenRig ui;
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QTRY_COMPARE(ui.state->transcript()->count(), 7);
        QTest::qWait(50);
        // The first rows came with the chat: none of them enters.
        for (int i = 0; i < 6; ++i) {
            auto *row = ui.item(u"message-row-"_s + store.messages()[std::size_t(i)].id);
            QVERIFY(row);
            QCOMPARE(row->property("arrival").toDouble(), 1.0);
        }

        // Samples of the entering row: its height follows the ease of the
        // tween, its bottom stays on the list's newest end.
        const QString liveId = rig.post(1, u"новое"_s).first();
        arrive(rig, liveId);
        QQuickItem *row = nullptr;
        struct Sample {
            double arrival, height, opacity, offset;
        };
        std::vector<Sample> samples;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (!row)
                row = ui.item(u"message-row-"_s + liveId);
            if (!row)
                continue;
            const double arrival = row->property("arrival").toDouble();
            samples.push_back({arrival, row->height(), row->opacity(), ui.offset()});
            if (arrival >= 1)
                break;
            QTest::qWait(4);
        }
        QVERIFY(row);
        QVERIFY(samples.size() >= 2);
        QVERIFY2(samples.front().arrival < 0.5, "the row was seen only when fully in");
        const double full = samples.back().height;
        QVERIFY(full > 20);
        QCOMPARE(samples.back().opacity, 1.0);
        for (const Sample &sample : samples) {
            QVERIFY(std::abs(sample.height - full * easeOutCubic(sample.arrival)) < 0.5);
            const double fade = easeOutCubic(std::min(sample.arrival / 0.75, 1.0));
            QVERIFY(std::abs(sample.opacity - fade) < 0.01);
            QVERIFY2(sample.offset < 0.5, "the list left the newest end while the row grew");
        }

        // Half-way through the tween, set by hand: seven eighths of the
        // height, clipped, the bubble held at the row's bottom.
        row->setProperty("arrival", 0.5);
        QCOMPARE(row->height(), full * 0.875);
        QVERIFY(row->clip());
        QQuickItem *list = ui.list();
        const QPointF bottom = row->mapToItem(list, {0, row->height()});
        QTRY_VERIFY(ui.offset() < 0.5);
        QVERIFY(std::abs(bottom.y() -
                         (list->height() - list->property("bottomMargin").toDouble())) < 1);
        saveScreenshot(*ui.scene->window(), u"conversation_arrival_halfway_light"_s);
        row->setProperty("arrival", 1.0);
        QCOMPARE(row->height(), full);
        QVERIFY(!row->clip());
    }

    // After a restart the file still waiting for its upload shows in its
    // place between the texts, as the person's pending file; once this
    // process sends its bytes, the row shows how far they got.
    void aFileWaitingForItsUploadShowsAfterARestart() {
        TimelineRig rig;
        rig.post(2, u"раньше "_s);
        // The server is away: the sends wait in the outbox.
        rig.messages->failSends = FakeResponse::error(503, u"unavailable"_s);
        rig.startOutbox();
        const Instant start = systemClock()();
        awaitTask(rig.runtime->enqueue(rigChat, newUuidV7(), start,
                                       MessageOutboxPayload::text(u"вот отчёт"_s)));
        const WaitingFile file =
            attachWaitingFile(rig, start + std::chrono::milliseconds(1), u"/tmp/отчёт.pdf"_s);
        awaitTask(rig.runtime->enqueue(rigChat, newUuidV7(), start + std::chrono::milliseconds(5),
                                       MessageOutboxPayload::text(u"посмотрите к четвергу"_s)));
        rig.stopOutbox(); // the app stops
        rig.startOutbox();
        UploadsApi uploads(rig.backend.baseUrl(), rig.client.get());
        DurableAttachmentExecutor executor(&uploads, rig.outboxStore.get(), *rig.partition,
                                           u"test-worker"_s, [] { return std::nullopt; });
        rig.runtime->relayTransfers(&executor);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        awaitTask(store.restoreOutbox());
        QCOMPARE(int(store.messages().size()), 5);
        QCOMPARE(store.messages()[3].id, file.rowId);

        ScreenRig ui;
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.list()));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = ui.item(u"message-row-"_s + file.rowId)));
        QQuickItem *notice = findItem(row, u"attachment-uploading"_s);
        QVERIFY(notice);
        QTRY_VERIFY(isShown(notice));
        QCOMPARE(findItem(notice, u"attachment-notice-title"_s)->property("text").toString(),
                 u"отчёт.pdf"_s);
        QCOMPARE(findItem(notice, u"attachment-notice-line"_s)->property("text").toString(),
                 u"94,4 МБ"_s);
        QVERIFY(!findItem(notice, u"attachment-notice-progress"_s)->isVisible());
        QVERIFY(isShown(findItem(row, u"message-delivery-slot"_s)));

        // Sent again from the first byte, a quarter handed over.
        Q_EMIT executor.transferProgress(file.attachmentId, 0.0);
        Q_EMIT executor.transferProgress(file.attachmentId, 0.25);
        QTRY_COMPARE(findItem(ui.item(u"message-row-"_s + file.rowId), u"attachment-notice-line"_s)
                         ->property("text")
                         .toString(),
                     u"23,6 МБ из 94,4 МБ"_s);
        QQuickItem *ring =
            findItem(ui.item(u"message-row-"_s + file.rowId), u"attachment-notice-progress"_s);
        QVERIFY(isShown(ring));
        QCOMPARE(ring->property("progress").toDouble(), 0.25);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"conversation_waiting_file_light"_s);
    }

    void reducedMotionShowsALiveMessageAtOnce() {
        TimelineRig rig;
        rig.post(2);
        auto &store = rig.makeStore(false);
        ScreenRig ui;
        ui.controller->setReducedMotion(true);
        QVERIFY2(ui.open(&store, u"group"_s), qPrintable(ui.scene->errors()));
        QTRY_COMPARE(ui.state->transcript()->count(), 3);
        // The row must be read while the transcript still marks it arriving;
        // a loaded machine can draw it only after that, so another message
        // tries again.
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            const QString liveId = rig.post(1, u"новое %1"_s.arg(attempt)).first();
            arrive(rig, liveId);
            QQuickItem *row = nullptr;
            QTRY_VERIFY((row = ui.item(u"message-row-"_s + liveId)));
            if (!ui.state->transcript()->isArriving(liveId))
                continue;
            QCOMPARE(row->property("arrival").toDouble(), 1.0);
            QCOMPARE(row->opacity(), 1.0);
            QVERIFY(row->height() > 20);
            checked = true;
        }
        QVERIFY(checked);
    }
};

QTEST_MAIN(TestConversationReopening)
#include "test_conversation_reopening.moc"
