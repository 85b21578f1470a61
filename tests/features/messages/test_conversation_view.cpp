#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/link_preview_pictures.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <optional>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property alias view: conversation
    property int backs: 0
    QtObject {
        id: hostActions
        function back() { backs += 1 }
    }
    ConversationView {
        id: conversation
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        actions: hostActions
    }
}
)";

// A thread's view over a stand-in for the open-chat pane, which records what
// the view asks of it.
const QByteArray threadViewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property alias host: threadPane
    QtObject {
        id: threadPane
        property bool isThread: true
        property var threadRow: ({ title: "План релиза", replyCount: 2,
                                   lastReplyAt: Date.now() - 600000, joined: true,
                                   archived: false, notify: "" })
        property var threadRootCard: ({ authorName: "", text: "Что берём в релиз?",
                                        deleted: false })
        property string threadParentTitle: "Команда"
        property bool threadManageable: false
        property var calls: []
        function openThreadRoot() { calls = calls.concat(["root"]) }
        function openThreadParent() { calls = calls.concat(["parent"]) }
        function runThreadCommand(name, value) { calls = calls.concat([name + ":" + value]) }
    }
    ConversationView {
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        threadHost: threadPane
    }
}
)";

// The view over one rig: a theme in the given palette and the store as input.
class ViewRig {
public:
    explicit ViewRig(bool dark) { screen.setUpScreen(dark); }

    QQuickItem *open(TimelineStore *store, const QString &kind, const QString &title,
                     const QByteArray &qml = viewQml) {
        scene = std::make_unique<QmlScene>(*engine, qml, QSize{560, 720});
        if (!scene->root())
            return nullptr;
        view = scene->find(u"conversation-view"_s);
        view->setProperty("chatKind", kind);
        view->setProperty("chatTitle", title);
        view->setProperty("timeline", QVariant::fromValue(store));
        state = view->property("state").value<ConversationViewState *>();
        return view;
    }

    test::ScreenFixture screen;
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
    ConversationViewState *state = nullptr;
};

// Delegates of a list are visual children only.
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

} // namespace

class TestConversationView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // A one-message chat whose server answers every older page with the
    // cursor it was asked at: opening it asks one older page, not one after
    // another for as long as it stays open, and the top of the transcript
    // says the history is incomplete instead of "Начало переписки".
    void aRepeatedOlderPageEndsTheWalkAndSaysSo() {
        TimelineRig rig;
        const Json message = rig.messages->post(rigChat, rig.bob, u"Единственное сообщение"_s);
        rig.backend.route("GET", u"/v1/chats/c1/messages"_s, [message](const RecordedRequest &) {
            return FakeResponse::json(
                200, {{"messages", Json::array({message})}, {"olderCursor", "o1"}});
        });
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QQuickItem *view = ui.open(&store, u"direct"_s, u"Боб"_s);
        QVERIFY2(view, qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(findItem(view, u"older-history-cut"_s)));
        QTest::qWait(500);
        QCOMPARE(rig.historyRequests(), 2);
        QVERIFY(!isShown(findItem(view, u"start-of-conversation"_s)));
        QCOMPARE(findItem(view, u"older-history-cut"_s)->property("text").toString(),
                 u"Не удалось загрузить историю полностью"_s);
        saveScreenshot(*ui.scene->window(), u"conversation_older_history_cut"_s);
    }

    void threadRootCardAndMenu_data() { palettes_data(); }
    void threadRootCardAndMenu() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Предлагаю взять поиск"_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QQuickItem *view = ui.open(&store, u"thread"_s, u"План релиза"_s, threadViewQml);
        QVERIFY2(view, qPrintable(ui.scene->errors()));
        QObject *host = ui.scene->root()->property("host").value<QObject *>();
        const auto calls = [&] { return host->property("calls").toStringList(); };
        const auto click = [&](const QString &name) {
            QQuickItem *item = nullptr;
            QTRY_VERIFY((item = findItem(ui.scene->window()->contentItem(), name)) &&
                        item->isVisible());
            QTest::qWait(250); // the menu settles after opening
            const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
            QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {}, centre.toPoint());
        };
        QTRY_COMPARE(ui.state->transcript()->count(), 2);

        // The root above the first reply; without any author only the heading.
        QTRY_VERIFY(isShown(findItem(view, u"thread-root-card"_s)));
        // The subtitle names the thread's group.
        QTRY_COMPARE(findItem(view, u"conversation-subtitle"_s)->property("text").toString(),
                     u"Ветка в «Команда»"_s);
        QVERIFY(!isShown(findItem(view, u"thread-root-author"_s)));
        QVERIFY(!isShown(findItem(view, u"start-of-conversation"_s)));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"thread_view"_s + (dark ? u"_dark"_s : u"_light"_s));
        click(u"thread-root-card"_s);
        QTRY_COMPARE(calls(), QStringList{u"root"_s});

        // The title toggles the menu; without rights no rename or closing.
        click(u"conversation-title"_s);
        QTRY_VERIFY(isShown(findItem(ui.scene->window()->contentItem(), u"thread-menu-leave"_s)));
        QVERIFY(!isShown(findItem(ui.scene->window()->contentItem(), u"thread-menu-rename"_s)));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"thread_view_menu"_s + (dark ? u"_dark"_s : u"_light"_s));
        click(u"thread-menu-notify"_s);
        click(u"thread-menu-notify-mentions"_s);
        QTRY_COMPARE(calls().last(), u"notify:mentions"_s);
        click(u"conversation-title"_s);
        click(u"thread-menu-leave"_s);
        QTRY_COMPARE(calls().last(), u"join:false"_s);

        // A rename asks for the title first; dismissing it runs nothing.
        host->setProperty("threadManageable", true);
        click(u"conversation-title"_s);
        click(u"thread-menu-rename"_s);
        QQuickItem *field = nullptr;
        QTRY_VERIFY(
            (field = findItem(ui.scene->window()->contentItem(), u"rename-thread-title"_s)));
        QCOMPARE(field->property("text").toString(), u"План релиза"_s);
        QTest::keyClick(ui.scene->window(), Qt::Key_Escape);
        QTest::qWait(200);
        QCOMPARE(calls(), (QStringList{u"root"_s, u"notify:mentions"_s, u"join:false"_s}));
        click(u"conversation-title"_s);
        click(u"thread-menu-rename"_s);
        QTRY_VERIFY(
            (field = findItem(ui.scene->window()->contentItem(), u"rename-thread-title"_s)) &&
            field->isVisible());
        field->setProperty("text", u"  План Б "_s);
        click(u"confirm-rename-thread"_s);
        QTRY_COMPARE(calls().last(), u"rename:План Б"_s);
    }

    void groupAndDirect_data() { palettes_data(); }
    void groupAndDirect() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Привет! Как дела с релизом?"_s);
        rig.messages->post(rigChat, rig.bob, u"<b>Разметка</b> показывается как есть"_s);
        rig.messages->post(rigChat, rig.me, u"Всё по плану, собираю сборку."_s);
        rig.messages->post(rigChat, rig.me,
                           u"Длинное сообщение, которое переносится на несколько строк, чтобы "
                           u"было видно, как пузырь занимает ширину и где стоит время."_s);
        rig.messages->post(rigChat, rig.bob, u"👍"_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        for (const QString &kind : {u"group"_s, u"direct"_s}) {
            QQuickItem *view = ui.open(&store, kind, u"Команда релиза"_s);
            QVERIFY2(view, qPrintable(ui.scene->errors()));
            QTRY_COMPARE(ui.state->transcript()->count(), 6);
            QTRY_VERIFY(isShown(ui.scene->find(u"message-timeline"_s)));
            QTest::qWait(50);
            const bool group = kind == u"group";
            QCOMPARE(ui.state->subtitle(), group ? u"Групповой чат"_s : u"Личный чат"_s);
            // Sender names only in groups, on the oldest message of a run.
            const auto *model = ui.state->transcript();
            QCOMPARE(model->data(model->index(4), TranscriptModel::SenderNameRole).toString(),
                     group ? u"Bob"_s : QString());
            // Markup stays literal.
            QCOMPARE(model->data(model->index(3), TranscriptModel::TextRole).toString(),
                     u"<b>Разметка</b> показывается как есть"_s);
            saveScreenshot(*ui.scene->window(),
                           u"conversation_"_s + kind + (dark ? u"_dark"_s : u"_light"_s));
            // The newest end is in view: the read position is reported.
            QTRY_VERIFY(
                !rig.backend.requestsTo("POST", u"/v1/chats/"_s + rigChat + u"/read"_s).isEmpty());
        }
    }

    // Without shader effects (the software renderer) rows cannot fade out
    // under the header and the composer: they are cut at their edges, so no
    // message shows through around or under them while the person scrolls
    // back. The list itself keeps its place over the whole view.
    void softwareRendererCutsRowsAtTheComposer() {
        const auto api = QQuickWindow::graphicsApi();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        const auto restore = qScopeGuard([api] { QQuickWindow::setGraphicsApi(api); });
        TimelineRig rig;
        for (int i = 1; i <= 30; ++i)
            rig.messages->post(rigChat, i % 3 ? rig.bob : rig.me,
                               u"Сообщение номер %1 о плане релиза"_s.arg(i));
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QQuickItem *view = ui.open(&store, u"group"_s, u"Команда"_s);
        QVERIFY2(view, qPrintable(ui.scene->errors()));
        QTRY_COMPARE(ui.state->transcript()->count(), 31);
        QQuickItem *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        list->setProperty("contentY", list->property("contentY").toDouble() - 170);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"conversation_software_scrolled"_s);

        QQuickItem *frame = ui.scene->find(u"transcript-frame"_s);
        QVERIFY(frame);
        QVERIFY(frame->clip());
        const double composerTop = view->height() - ui.state->composerHeight();
        QVERIFY(ui.state->composerHeight() > 0);
        QCOMPARE(frame->mapToItem(view, {0, frame->height()}).y(), composerTop);
        QCOMPARE(list->mapToItem(view, {0, 0}).y(), 0.0);
    }

    void failureSheet_data() { palettes_data(); }
    void failureSheet() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Пришлёшь файл?"_s);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        Message failed =
            Message::pending(std::nullopt, rigChat, u"local-1"_s, store.messages().back().createdAt,
                             std::nullopt, MessageSender{rig.me, u"Ann"_s, std::nullopt, false},
                             rig.me, u"Вот он"_s)
                .copyWith(MessageDelivery::failed);
        TimelineStoreTestAccess::show(store, failed);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, u"direct"_s, u"Bob"_s), qPrintable(ui.scene->errors()));
        QQuickItem *mark = nullptr;
        QTRY_VERIFY(
            (mark = findItem(ui.scene->window()->contentItem(), u"failed-message-actions"_s)) &&
            isShown(mark));
        const QPointF centre = mark->mapToScene({mark->width() / 2, mark->height() / 2});
        QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {}, centre.toPoint());
        QQuickItem *text = nullptr;
        QTRY_VERIFY((text = findItem(ui.scene->window()->contentItem(), u"failure-sheet-text"_s)) &&
                    isShown(text));
        QCOMPARE(text->property("text").toString(),
                 u"Не удалось отправить сообщение. Проверьте соединение и попробуйте ещё раз."_s);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"conversation_failure_"_s + (dark ? u"dark"_s : u"light"_s));
        // "Убрать" closes the sheet and removes the row.
        QQuickItem *discard =
            findItem(ui.scene->window()->contentItem(), u"failure-sheet-discard"_s);
        QVERIFY(isShown(discard));
        QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {},
                          discard->mapToScene({20, 20}).toPoint());
        QTRY_VERIFY(!store.holds(failed.id));
    }

    void emptyAndFailed_data() { palettes_data(); }
    void emptyAndFailed() {
        QFETCH(bool, dark);
        const QString palette = dark ? u"dark"_s : u"light"_s;
        {
            TimelineRig rig;
            auto &store = rig.makeStore(false);
            ViewRig ui(dark);
            QVERIFY2(ui.open(&store, u"group"_s, u"Новая группа"_s),
                     qPrintable(ui.scene->errors()));
            QTRY_VERIFY(isShown(ui.scene->find(u"conversation-empty"_s)));
            saveScreenshot(*ui.scene->window(), u"conversation_empty_"_s + palette);
        }
        {
            TimelineRig rig;
            rig.backend.route("GET", u"/v1/chats/c1/messages"_s,
                              FakeResponse::error(500, u"internal"_s, u"boom"_s));
            auto &store = rig.makeStore(false);
            ViewRig ui(dark);
            QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
            QTRY_VERIFY(isShown(ui.scene->find(u"conversation-failed"_s)));
            QVERIFY(isShown(ui.scene->find(u"conversation-retry"_s)));
            saveScreenshot(*ui.scene->window(), u"conversation_failed_"_s + palette);
        }
    }

    // Scrolling up pages all the way to the first message of a long chat,
    // where the top of history is marked.
    void scrollingUpReachesTheFirstMessage() {
        TimelineRig rig;
        const QStringList ids = rig.post(3000, u"сообщение "_s);
        auto &store = rig.makeStore();
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        for (int page = 0; page < 200 && store.hasOlder(); ++page) {
            const std::size_t loaded = store.messages().size();
            // The person drags to the top of what is loaded.
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QVERIFY2(QTest::qWaitFor(
                         [&] { return store.messages().size() > loaded || !store.hasOlder(); }),
                     qPrintable(u"stuck at %1 of 3000"_s.arg(loaded)));
        }
        QVERIFY(!store.hasOlder());
        QCOMPARE(store.messages().size(), std::size_t(3000));
        QCOMPARE(store.messages().front().id, ids.front());
        QTRY_VERIFY(isShown(findItem(list, u"top-of-history"_s)));
    }

    // Paging a long chat back to its first message and down again with the
    // window bounded: the newest messages leave on the way up and come back
    // page by page on the way down. A page that lands, below the rows being
    // read or above them, and the far side let go, leave the rows under the
    // reader where they stand, to the pixel, even when the reader waits at
    // the last row loaded. Senders change in runs, so the row at the edge of
    // a page also changes its height as the page lands beside it.
    void pagesLandingLeaveTheRowsUnderTheReader() {
        TimelineRig rig;
        rig.windowLimit = 150;
        rig.boundedPagingBack = true;
        for (int i = 0; i < 500; ++i)
            rig.messages->post(rigChat, (i / 3) % 2 ? rig.bob : rig.me,
                               i % 7 == 3 ? u"Сообщение %1 подлиннее, на две строки: проверил "
                                            u"сборку, тесты прошли, можно выкладывать."_s.arg(i)
                                          : u"сообщение %1"_s.arg(i));
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        ui.view->setProperty("selfId", rig.me);
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(findItem(list, u"message-bubble"_s));

        struct Seen {
            QString id;
            double y = 0;
        };
        const auto bubbles = [&] {
            QList<QQuickItem *> found;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"message-bubble"_s && item->isVisible())
                    found << item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(list->property("contentItem").value<QQuickItem *>());
            return found;
        };
        // The topmost message wholly below the header.
        const auto topRow = [&] {
            Seen top{QString(), 1e9};
            for (QQuickItem *bubble : bubbles()) {
                const double y = bubble->mapToScene({0, 0}).y();
                if (y >= 120 && y < top.y)
                    top = {bubble->property("messageId").toString(), y};
            }
            return top;
        };
        const auto whereIs = [&](const QString &id) -> std::optional<double> {
            for (QQuickItem *bubble : bubbles())
                if (bubble->property("messageId").toString() == id)
                    return bubble->mapToScene({0, 0}).y();
            return std::nullopt;
        };
        // The reader stops at `end` of what is loaded ("positionViewAtEnd":
        // the oldest row, "…AtBeginning": the newest) until the page lands;
        // where the rows stand is taken as the page reaches the model.
        const auto pageAt = [&](const char *end, const std::function<bool()> &landed) {
            std::optional<Seen> before;
            TranscriptModel *model = ui.state->transcript();
            const auto note = [&] {
                if (!before)
                    before = topRow();
            };
            const QMetaObject::Connection inserted =
                QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, model, note);
            const QMetaObject::Connection removed =
                QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, note);
            const auto cleanup = qScopeGuard([&] {
                QObject::disconnect(inserted);
                QObject::disconnect(removed);
            });
            QMetaObject::invokeMethod(list, end);
            QVERIFY(QTest::qWaitFor([&] { return landed() && before.has_value(); }));
            // The frame that shows the page.
            QTest::qWait(50);
            QVERIFY(!before->id.isEmpty());
            const std::optional<double> after = whereIs(before->id);
            QVERIFY2(after && std::abs(*after - before->y) < 0.5,
                     qPrintable(u"%1 stood at %2, now at %3 (%4 messages, %5)"_s.arg(before->id)
                                    .arg(before->y)
                                    .arg(after ? QString::number(*after) : u"none"_s)
                                    .arg(store.messages().size())
                                    .arg(QLatin1StringView(end))));
        };

        int pages = 0;
        while (store.hasOlder() && ++pages < 40) {
            const QString oldest = store.messages().front().id;
            pageAt("positionViewAtEnd",
                   [&] { return store.messages().front().id != oldest && !store.loadingOlder(); });
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!store.hasOlder());
        QVERIFY(store.hasNewer());
        QVERIFY(store.messages().size() <= 150);
        pages = 0;
        while (store.hasNewer() && ++pages < 40) {
            const QString newest = store.messages().back().id;
            pageAt("positionViewAtBeginning",
                   [&] { return store.messages().back().id != newest && !store.loadingNewer(); });
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!store.hasNewer());
        QVERIFY(pages > 3);
        saveScreenshot(*ui.scene->window(), u"conversation_paged_back_down"_s);
    }

    // Far back in a long chat, with the newest messages let go, the jump to
    // the newest end (the button, or a reply) brings the newest page back in
    // one step and shows its newest message above the composer, not the
    // page after the rows the window still holds.
    void jumpingToTheNewestFromFarBackShowsTheNewest() {
        TimelineRig rig;
        rig.windowLimit = 60;
        rig.boundedPagingBack = true;
        const QStringList ids = rig.post(300, u"сообщение "_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(findItem(list, u"message-bubble"_s));
        // Up to the first message.
        for (int pages = 0; pages < 20 && store.hasOlder(); ++pages) {
            const QString oldest = store.messages().front().id;
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QVERIFY(QTest::qWaitFor(
                [&] { return store.messages().front().id != oldest && !store.loadingOlder(); }));
        }
        QVERIFY(store.hasNewer());
        QTRY_VERIFY(ui.state->showJump());

        ui.state->goToNewest();
        QTRY_VERIFY(!store.hasNewer() && store.messages().back().id == ids.last());
        QTRY_COMPARE(list->property("newestOffset").toDouble(), 0.0);
        QTRY_VERIFY(!ui.state->showJump());
        QVERIFY(store.messages().size() <= 60);
        // Each message once, in the chat's order, ending with the newest.
        QStringList held;
        for (const Message &message : store.messages())
            held << message.id;
        QCOMPARE(held, ids.mid(ids.size() - held.size()));
        TranscriptModel *model = ui.state->transcript();
        QCOMPARE(model->rowOf(ids.last()), 0);
        QQuickItem *newest = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, newest),
                                  Q_ARG(int, 0));
        QVERIFY(newest && newest->isVisible());
        const double bottom = newest->mapToScene({0, newest->height()}).y();
        QVERIFY2(bottom <= ui.view->height() - ui.state->composerHeight() && bottom > 300,
                 qPrintable(QString::number(bottom)));
        saveScreenshot(*ui.scene->window(), u"conversation_back_at_newest"_s);
    }

    // Rows that come back below the reader settle their heights late: a link
    // card whose picture fails to load folds it away after the row was laid
    // out and drawn. Every frame drawn while newer pages come back, and for
    // a while after, shows the row under the reader where it stood.
    void lateHeightsBelowLeaveTheReaderInPlaceEveryFrame() {
        TimelineRig rig;
        rig.windowLimit = 120;
        rig.boundedPagingBack = true;
        for (int i = 0; i < 360; ++i) {
            if (i % 3 != 1) {
                rig.messages->post(rigChat, i % 2 ? rig.bob : rig.me, u"сообщение %1"_s.arg(i));
                continue;
            }
            // A picture address of its own per row: a failure is never
            // answered from a cache, so each row folds late.
            QUrl picture = rig.backend.baseUrl();
            picture.setPath(u"/pages/gone-%1/image.png"_s.arg(i));
            const QString link = u"https://example.org/notes/%1"_s.arg(i, 3, 10, QChar(u'0'));
            const QString text = u"Смотри "_s + link;
            const Json preview{
                {"version", 1},
                {"linkPreview",
                 {{"url", toStd(link)},
                  {"start", 7},
                  {"end", 7 + link.size()},
                  {"siteName", "Example"},
                  {"title", toStd(u"Заметка %1"_s.arg(i))},
                  {"image",
                   {{"url", toStd(picture.toString())}, {"width", 320}, {"height", 180}}}}}};
            rig.messages->post(rigChat, rig.bob, text, std::nullopt, preview);
        }
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        ui.view->setProperty("selfId", rig.me);
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(findItem(list, u"link-preview-card"_s));

        TranscriptModel *model = ui.state->transcript();
        // The row's own delegate: one the list let go keeps its place and
        // id, only no longer drawn. Asked directly, as the frame is taken
        // wherever the window synchronises it.
        const auto sceneYAt = [list](int row) -> std::optional<double> {
            QQuickItem *item = nullptr;
            if (row >= 0)
                QMetaObject::invokeMethod(list, "itemAtIndex", Qt::DirectConnection,
                                          Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            QQuickItem *bubble = findItem(item, u"message-bubble"_s);
            if (!bubble)
                return std::nullopt;
            return bubble->mapToScene({0, 0}).y();
        };
        const auto sceneYOf = [&](const QString &id) { return sceneYAt(model->rowOf(id)); };
        // The topmost message wholly below the header, among the rows the
        // list lays out. Taken as the model starts to change, when the rows
        // are still numbered as the list knows them.
        const auto topRow = [&]() -> std::pair<QString, double> {
            std::pair<QString, double> top{QString(), 1e9};
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString id =
                    model->data(model->index(row), TranscriptModel::MessageIdRole).toString();
                if (const std::optional<double> y = id.isEmpty() ? std::nullopt : sceneYAt(row);
                    y && *y >= 120 && *y < top.second)
                    top = {id, *y};
            }
            return top;
        };

        // The store tells its listeners a turn of the event loop after it
        // changed: a page is there once the transcript shows what the store
        // holds, no row of a message it let go is left to jump onto.
        const auto shown = [&] {
            const auto &messages = store.messages();
            if (messages.empty() || model->rowOf(messages.back().id) != 0)
                return false;
            std::size_t rows = 0;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString id =
                    model->data(model->index(row), TranscriptModel::MessageIdRole).toString();
                if (!id.isEmpty() && !store.holds(id))
                    return false;
                rows += id.isEmpty() ? 0 : 1;
            }
            return rows == messages.size();
        };

        // Up until the newest messages were let go, and some pages farther.
        for (int pages = 0; pages < 40 && store.hasOlder(); ++pages) {
            const QString oldest = store.messages().front().id;
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QVERIFY(QTest::qWaitFor([&] {
                return store.messages().front().id != oldest && !store.loadingOlder() && shown();
            }));
        }
        QVERIFY(store.hasNewer());

        // What each frame shows of the row under the reader, taken as the
        // frame's scene is synchronised: after every layout of that frame.
        QString watched;
        std::vector<std::optional<double>> frames;
        QObject::connect(
            ui.scene->window(), &QQuickWindow::beforeSynchronizing, list,
            [&] {
                if (!watched.isEmpty())
                    frames.push_back(sceneYOf(watched));
            },
            Qt::DirectConnection);
        int foldedLate = 0;
        for (int pages = 0; pages < 40 && store.hasNewer(); ++pages) {
            const QString newest = store.messages().back().id;
            double stood = 0;
            const auto note = [&] {
                if (!watched.isEmpty())
                    return;
                const auto [id, y] = topRow();
                watched = id;
                stood = y;
                frames.clear();
            };
            // The page's rows come in below, the oldest go above: whichever
            // the model starts with.
            const QMetaObject::Connection inserted =
                QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, model, note);
            const QMetaObject::Connection removed =
                QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, note);
            const auto cleanup = qScopeGuard([&] {
                QObject::disconnect(inserted);
                QObject::disconnect(removed);
                watched.clear();
            });
            QMetaObject::invokeMethod(list, "positionViewAtBeginning");
            // Newer messages came in below the newest one: the newest one
            // still held, not let go for older ones.
            QVERIFY(QTest::qWaitFor([&] {
                return store.holds(newest) && store.messages().back().id != newest &&
                       !store.loadingNewer() && shown();
            }));
            QVERIFY(!watched.isEmpty());
            // The pictures of the rows that came back fail meanwhile.
            const std::size_t landed = frames.size();
            QTest::qWait(400);
            if (frames.size() > landed + 1)
                ++foldedLate;
            // A frame taken while the model rebuilds finds no row to ask.
            std::erase(frames, std::nullopt);
            QVERIFY(!frames.empty());
            for (std::size_t frame = 0; frame < frames.size(); ++frame) {
                QVERIFY2(
                    std::abs(*frames[frame] - stood) <= 0.5,
                    qPrintable(u"page %1, frame %2 of %3: %4 stood at %5, drawn at %6"_s.arg(pages)
                                   .arg(frame + 1)
                                   .arg(frames.size())
                                   .arg(watched)
                                   .arg(stood)
                                   .arg(*frames[frame])));
            }
        }
        QVERIFY(!store.hasNewer());
        // Frames were drawn after pages landed: rows did settle late.
        QVERIFY(foldedLate > 0);
        saveScreenshot(*ui.scene->window(), u"conversation_late_heights_paged_down"_s);
    }

    // The list lets a row go once it leaves the screen and makes it again
    // when it comes back. A link card whose picture failed comes back folded
    // in its first frame: one made at its full height and folded once the
    // picture failed again moved the rows laid out above it.
    void aCardWhosePictureFailedComesBackFolded() {
        TimelineRig rig;
        QUrl picture = rig.backend.baseUrl();
        picture.setPath(u"/pages/gone/image.png"_s);
        const QString link = u"https://example.org/notes/1"_s;
        const Json preview{
            {"version", 1},
            {"linkPreview",
             {{"url", toStd(link)},
              {"start", 0},
              {"end", link.size()},
              {"siteName", "Example"},
              {"title", "Заметка"},
              {"image", {{"url", toStd(picture.toString())}, {"width", 320}, {"height", 180}}}}}};
        QString id;
        for (int i = 0; i < 70; ++i) {
            if (i == 30)
                id = fromStd(rig.messages->post(rigChat, rig.bob, link, std::nullopt, preview)
                                 .at("id")
                                 .get<std::string>());
            rig.messages->post(rigChat, i % 2 ? rig.bob : rig.me, u"сообщение %1"_s.arg(i));
        }
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        TranscriptModel *model = ui.state->transcript();
        QTRY_VERIFY(model->rowOf(id) >= 0);
        const auto cardPicture = [&]() -> QQuickItem * {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Qt::DirectConnection,
                                      Q_RETURN_ARG(QQuickItem *, item),
                                      Q_ARG(int, model->rowOf(id)));
            QQuickItem *image = findItem(item, u"link-preview-picture"_s);
            return image ? image->parentItem() : nullptr;
        };
        const auto showCard = [&] {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, model->rowOf(id)),
                                      Q_ARG(int, 0 /* ListView.Beginning */));
        };

        showCard();
        QTRY_VERIFY(cardPicture());
        QTRY_VERIFY(!cardPicture()->isVisible());

        // Every frame that draws the card again draws it folded.
        QList<double> drawn;
        QObject::connect(
            ui.scene->window(), &QQuickWindow::beforeSynchronizing, list,
            [&] {
                if (QQuickItem *item = cardPicture())
                    drawn << (item->isVisible() ? item->height() : 0);
            },
            Qt::DirectConnection);
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(!cardPicture());
        drawn.clear();
        showCard();
        QTRY_VERIFY(drawn.size() > 2);
        QTest::qWait(300);
        for (const double height : std::as_const(drawn))
            QCOMPARE(height, 0.0);
        saveScreenshot(*ui.scene->window(), u"conversation_failed_card_back_folded"_s);
    }

    // What failed is remembered until it loads, and a long session forgets
    // its oldest failures first.
    void failedPicturesAreRememberedUntilTheyLoad() {
        LinkPreviewPictures pictures;
        QVERIFY(!pictures.failed(u"http://a/1.png"_s));
        pictures.noteFailed(u"http://a/1.png"_s);
        pictures.noteFailed(u"http://a/1.png"_s);
        pictures.noteFailed(u"http://a/2.png"_s);
        pictures.noteFailed({});
        QVERIFY(pictures.failed(u"http://a/1.png"_s));
        QVERIFY(!pictures.failed({}));
        pictures.noteLoaded(u"http://a/1.png"_s);
        pictures.noteLoaded(u"http://a/never.png"_s);
        QVERIFY(!pictures.failed(u"http://a/1.png"_s));
        QVERIFY(pictures.failed(u"http://a/2.png"_s));

        for (qsizetype i = 0; i < LinkPreviewPictures::limit; ++i)
            pictures.noteFailed(u"http://b/%1.png"_s.arg(i));
        QVERIFY(!pictures.failed(u"http://a/2.png"_s));
        QVERIFY(pictures.failed(u"http://b/0.png"_s));
        QVERIFY(pictures.failed(u"http://b/%1.png"_s.arg(LinkPreviewPictures::limit - 1)));
        // One that loaded leaves room: nothing else is forgotten for the next.
        pictures.noteLoaded(u"http://b/5.png"_s);
        pictures.noteFailed(u"http://c/1.png"_s);
        QVERIFY(pictures.failed(u"http://b/0.png"_s));
        QVERIFY(pictures.failed(u"http://c/1.png"_s));
    }

    // Qt 6.4 leaves a Text that never had words watching the viewport, and
    // then walks every row down to it at each step of a scroll. No empty
    // line of a row (a day label, a forward line, a quote, a link preview)
    // or of the top of history keeps that, neither in rows made at first
    // nor in rows reused for other kinds of message higher up.
    void rowsLeaveTheViewportAlone() {
        TimelineRig rig;
        for (int i = 0; i < 40; ++i)
            rig.messages->post(rigChat, i % 3 ? rig.bob : rig.me,
                               i % 5 == 0 ? u"🎉"_s : u"сообщение %1"_s.arg(i));
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_COMPARE(store.messages().size(), std::size_t(40));
        const auto watchers = [&] {
            QStringList names;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->flags().testFlag(QQuickItem::ItemObservesViewport) &&
                    item->property("text").toString().isEmpty())
                    names << item->objectName() + u" in "_s +
                                 QString::fromLatin1(item->parentItem()->metaObject()->className());
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(list->property("contentItem").value<QQuickItem *>());
            return names;
        };
        QTRY_VERIFY(findItem(list, u"message-bubble"_s));
        QCOMPARE(watchers().join(u", "_s), QString());
        // Up to the oldest rows, which reuses the rows that scrolled away.
        for (int step = 0; step < 30; ++step) {
            list->setProperty("contentY", list->property("contentY").toDouble() - 200);
            QTest::qWait(20);
        }
        QCOMPARE(watchers().join(u", "_s), QString());
    }

    // A row reused as the list scrolls keeps the parts it made: the body of
    // a folded long text and of a plain one, a reply's quote and the
    // reaction counters with their chips stay made while the row shows a
    // message without them, hidden, instead of being made anew each time
    // the row turns from one kind of message to another. Every row shows
    // its own message's text once, and only that.
    void reusedRowsKeepWhatTheyMade() {
        TimelineRig rig;
        QString longText;
        for (int s = 0; s < 12; ++s)
            longText +=
                u"Подробное объяснение, почему это решение лучше прежнего, пункт %1. "_s.arg(s);
        std::optional<QString> previous;
        QHash<QString, QString> texts;
        for (int i = 0; i < 160; ++i) {
            const QString text =
                i % 4 == 1 ? longText.trimmed() + u" №%1"_s.arg(i) : u"сообщение %1"_s.arg(i);
            const Json posted = rig.messages->post(rigChat, i % 3 ? rig.bob : rig.me, text,
                                                   i % 5 == 2 ? previous : std::nullopt);
            previous = fromStd(posted["id"].get<std::string>());
            texts.insert(*previous, text);
            if (i % 6 == 3)
                rig.messages->react(rigChat, *previous, rig.bob, u"👍"_s);
        }
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        ui.view->setProperty("selfId", rig.me);
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(findItem(list, u"message-bubble"_s));
        auto *content = list->property("contentItem").value<QQuickItem *>();

        // Parts let go while the row that held them lives on.
        const QStringList parts{u"collapsed-text"_s, u"reply-quote"_s, u"reaction-counters"_s,
                                u"reaction-chip-👍"_s, u"message-text"_s};
        QHash<QString, int> remade;
        QSet<QQuickItem *> watched;
        // Ends the watching before the counts above go.
        QObject watching;
        int checkedRows = 0;
        const auto look = [&] {
            for (QQuickItem *row : content->childItems()) {
                if (!row->objectName().startsWith(u"message-row-"_s))
                    continue;
                const QPointer<QQuickItem> alive(row);
                QStringList shownTexts;
                int shownChips = 0;
                std::function<void(QQuickItem *, bool)> walk = [&](QQuickItem *item, bool shown) {
                    shown = shown && item->isVisible();
                    const QString name = item->objectName();
                    if (parts.contains(name) && !watched.contains(item)) {
                        watched.insert(item);
                        QObject::connect(item, &QObject::destroyed, &watching,
                                         [&, alive, name, item] {
                                             watched.remove(item);
                                             if (alive)
                                                 remade[name] += 1;
                                         });
                    }
                    if (name == u"reaction-chip-👍"_s && shown)
                        ++shownChips;
                    if (name == u"message-text"_s) {
                        const QString text = item->property("text").toString();
                        if (shown)
                            shownTexts << text;
                        else
                            QVERIFY2(text.isEmpty(), qPrintable(text.left(40)));
                    }
                    for (QQuickItem *child : item->childItems())
                        walk(child, shown);
                };
                walk(row, row->isVisible());
                if (!row->isVisible() || row->property("kind").toString() != u"message"_s)
                    continue;
                // A folded text may show only the beginning of a very long one.
                const QString id = row->property("messageId").toString();
                QCOMPARE(shownTexts.size(), 1);
                QCOMPARE(shownChips, row->property("reacted").toBool() ? 1 : 0);
                QVERIFY2(!shownTexts.first().isEmpty() &&
                             texts.value(id).startsWith(shownTexts.first()),
                         qPrintable(id));
                ++checkedRows;
            }
        };
        look();
        // Up to the oldest rows and back, which reuses every row many times.
        for (const double step : {-150.0, 150.0}) {
            for (int i = 0; i < 60; ++i) {
                list->setProperty("contentY", list->property("contentY").toDouble() + step);
                QTest::qWait(10);
                look();
                if (QTest::currentTestFailed())
                    return;
            }
        }
        QVERIFY(checkedRows > 400);
        QVERIFY2(remade.isEmpty(), qPrintable(QStringList(remade.keys()).join(u", "_s)));
        // Rows reused for every kind on the way, as they are drawn.
        list->setProperty("contentY", list->property("contentY").toDouble() - 1500);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"conversation_reused_rows"_s);
    }

    // Rows that pass under a resting pointer while the list scrolls take no
    // hover (no quick buttons flashing by, no hover work per frame); once the
    // list stops, the row under the pointer shows its buttons and menu again
    // without the pointer moving.
    void hoverRestsWhileTheListScrolls() {
        TimelineRig rig;
        for (int i = 0; i < 80; ++i)
            rig.messages->post(rigChat, i % 4 == 3 ? rig.me : rig.bob,
                               u"Сообщение %1 о плане релиза"_s.arg(i));
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        ui.view->setProperty("selfId", rig.me);
        QQuickWindow *window = ui.scene->window();
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(findItem(list, u"message-bubble"_s));

        const auto bubbles = [&] {
            QList<QQuickItem *> found;
            std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (item->objectName() == u"message-bubble"_s && item->isVisible())
                    found << item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(list->property("contentItem").value<QQuickItem *>());
            return found;
        };
        const auto hoveredIds = [&] {
            QStringList ids;
            for (QQuickItem *bubble : bubbles())
                if (bubble->property("hovered").toBool())
                    ids << bubble->property("messageId").toString();
            return ids;
        };
        // The bubble (its surface and the gap under it) that holds the point.
        const auto bubbleUnder = [&](QPointF scenePoint) -> QQuickItem * {
            for (QQuickItem *bubble : bubbles())
                if (bubble->contains(bubble->mapFromScene(scenePoint)))
                    return bubble;
            return nullptr;
        };

        // The pointer rests on an incoming bubble halfway down.
        QPointF pointer;
        for (QQuickItem *bubble : bubbles()) {
            if (bubble->property("own").toBool())
                continue;
            QQuickItem *surface = findItem(bubble, u"message-bubble-surface"_s);
            const QPointF centre =
                surface->mapToScene(QPointF(surface->width() / 2, surface->height() / 2));
            if (centre.y() > window->height() * 0.3 && centre.y() < window->height() * 0.6) {
                pointer = centre;
                break;
            }
        }
        QVERIFY(!pointer.isNull());
        QTest::mouseMove(window, pointer.toPoint());
        QTRY_COMPARE(hoveredIds().size(), 1);

        // Wheel steps up, one per frame, as a mouse wheel sends them.
        QStringList hoveredWhileMoving;
        int movingSteps = 0;
        ulong timestamp = 1000;
        for (int step = 0; step < 25; ++step) {
            QWheelEvent wheel(pointer, window->mapToGlobal(pointer), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(timestamp += 16);
            QCoreApplication::sendEvent(window, &wheel);
            QTest::qWait(16);
            if (list->property("moving").toBool()) {
                ++movingSteps;
                hoveredWhileMoving << hoveredIds();
            }
        }
        QVERIFY(movingSteps > 10);
        QCOMPARE(hoveredWhileMoving.join(u", "_s), QString());

        // Stopped: the row now under the pointer is hovered, its quick buttons
        // show and its menu opens.
        QTRY_VERIFY(!list->property("moving").toBool());
        QQuickItem *under = nullptr;
        QTRY_VERIFY((under = bubbleUnder(pointer)) && under->property("hovered").toBool());
        QCOMPARE(hoveredIds(), QStringList{under->property("messageId").toString()});
        QQuickItem *buttons = nullptr;
        QTRY_VERIFY((buttons = findItem(under, u"message-actions"_s)) && buttons->isVisible() &&
                    buttons->opacity() > 0.99);
        saveScreenshot(*window, u"conversation_hover_after_scroll"_s);
        QTest::mouseClick(window, Qt::RightButton, {}, pointer.toPoint());
        QTRY_VERIFY(isShown(findItem(window->contentItem(), u"message-menu-desktop-reactions"_s)));
    }

    void scrollingPagesJumpsAndHighlights() {
        TimelineRig rig;
        const QStringList ids = rig.post(120, u"сообщение "_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, u"group"_s, u"Команда"_s), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(ui.state->transcript()->count() > 10);
        const int firstPage = int(store.messages().size());
        QVERIFY(store.hasOlder());
        auto *list = ui.scene->find(u"message-timeline"_s);
        QTRY_VERIFY(isShown(list));
        QTRY_VERIFY(!ui.state->showJump());
        QCOMPARE(list->property("newestOffset").toDouble(), 0.0);

        // 240 px is not yet away from the newest end; above it is.
        ui.state->onScroll(240, 100000);
        QVERIFY(!ui.state->showJump());
        ui.state->onScroll(241, 100000);
        QVERIFY(ui.state->showJump());
        // The jump button stands just above the composer, in the band where
        // the rows fade out, not over the rows' times and marks above it.
        QQuickItem *jump = nullptr;
        QTRY_VERIFY((jump = findItem(ui.scene->window()->contentItem(), u"jump-to-newest"_s)) &&
                    isShown(jump));
        QQuickItem *bottom = ui.scene->find(u"conversation-bottom"_s);
        QVERIFY(bottom);
        const QRectF button = jump->mapRectToScene({0, 0, jump->width(), jump->height()});
        const double composerTop = bottom->mapToScene({0, 0}).y();
        QCOMPARE(button.height(), 38.0);
        QCOMPARE(composerTop - button.bottom(), 4.0);
        QCOMPARE(ui.scene->window()->width() - button.right(), 20.0);
        ui.state->onScroll(24, 100000);
        QVERIFY(ui.state->isAtNewest());
        QVERIFY(store.followsNewest());
        // Away from the newest end the store keeps the rows being read.
        ui.state->onScroll(25, 100000);
        QVERIFY(!ui.state->isAtNewest());
        QVERIFY(!store.followsNewest());

        // The composer grows (a link preview, a reply): the newest message
        // stays above it.
        ui.state->onScroll(0, 100000);
        QTRY_VERIFY(ui.state->isAtNewest());
        const double composer = ui.state->composerHeight();
        ui.state->composerResized(composer + 44);
        QTRY_COMPARE(list->property("newestOffset").toDouble(), 0.0);
        ui.state->composerResized(composer);
        QTRY_COMPARE(list->property("newestOffset").toDouble(), 0.0);

        // Near the oldest loaded end older history loads.
        ui.state->onScroll(1000, 1300);
        QTRY_VERIFY(int(store.messages().size()) > firstPage);

        // A jump centres and highlights, once per id.
        QSignalSpy bring(ui.state, &ConversationViewState::bringIntoViewRequested);
        ui.state->onScroll(0, 100000);
        const QString target = store.messages()[std::size_t(firstPage / 2)].id;
        ui.view->setProperty("jumpToMessageId", target);
        QTRY_COMPARE(ui.state->highlightedId(), target);
        QTRY_COMPARE(bring.count(), 1);
        QTRY_VERIFY(!ui.state->jumping());
        QCOMPARE(ui.state->transcript()->data(
                     ui.state->transcript()->index(ui.state->transcript()->rowOf(target)),
                     TranscriptModel::HighlightedRole),
                 QVariant(true));
        saveScreenshot(*ui.scene->window(), u"conversation_highlight_light"_s);
        ui.view->setProperty("jumpToMessageId", QString());
        ui.view->setProperty("jumpToMessageId", target);
        QTest::qWait(20);
        QCOMPARE(bring.count(), 1);

        // A hand scroll during a run ends it without touching the highlight.
        ui.state->openOriginal(store.messages().back().id);
        QVERIFY(ui.state->jumping());
        const QString highlighted = ui.state->highlightedId();
        ui.state->onUserScroll();
        QVERIFY(!ui.state->jumping());
        QTest::qWait(300);
        QCOMPARE(ui.state->highlightedId(), highlighted);

        // Escape leaves selection first, then goes back.
        ui.state->selection()->start(store.messages().back());
        QVERIFY(ui.state->back());
        QVERIFY(!ui.state->selection()->active());
        QCOMPARE(ui.scene->root()->property("backs").toInt(), 0);
        QVERIFY(ui.state->back());
        QCOMPARE(ui.scene->root()->property("backs").toInt(), 1);
    }

    // A chat opened at a message (a search hit) whose list has no rows laid
    // out yet: the message is brought into view once the list reports where
    // it stands, instead of the chat staying at its newest end.
    void openedAtAMessageBeforeTheListLaysOut() {
        TimelineRig rig;
        const QStringList ids = rig.post(120, u"сообщение "_s);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        const QString target = ids[ids.size() - 30];
        QVERIFY2(store.holds(target), "the first page holds the message");
        ConversationViewState state;
        state.classBegin();
        state.setChatId(rigChat);
        state.setTimeline(&store);
        state.componentComplete();
        QSignalSpy bring(&state, &ConversationViewState::bringIntoViewRequested);
        state.setJumpToMessageId(target);
        QTRY_COMPARE(state.highlightedId(), target);
        QCOMPARE(bring.count(), 0);
        state.onScroll(0, 100000);
        QTRY_COMPARE(bring.count(), 1);
        QCOMPARE(bring.at(0).at(0).toInt(), state.transcript()->rowOf(target));
        state.dispose();
    }
};

QTEST_MAIN(TestConversationView)
#include "test_conversation_view.moc"
