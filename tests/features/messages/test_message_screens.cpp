// The conversation's selection and search bars, the delete question, the
// forward dialog, the message context screen and search result rows,
// offscreen in both palettes, with screenshots.

#include "core/ui/toasts.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/forward_dialog_state.h"
#include "features/messages/presentation/message_context_screen_state.h"
#include "features/messages/presentation/messages_services_scope.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The host here stands in for the surrounding screen: it records the ids it is asked to forward,
// or throws when failForwards is set, which lets a test drive the view's error path.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property var forwarded: []
    property bool failForwards: false
    QtObject {
        id: hostActions
        function forwardMany(ids) {
            if (failForwards)
                throw new Error("no dialog")
            forwarded = ids
        }
    }
    ConversationView {
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        chatKind: "group"
        chatTitle: "Команда релиза"
        actions: hostActions
    }
}
)";

// The answer property stays undefined until the dialog calls back, so a test can tell "no answer
// yet" from an answer of any value.
const QByteArray forwardQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property var answer: undefined
    function open(store) { dialog.ask(store, null, sent => { answer = sent }) }
    ForwardDialog { id: dialog }
}
)";

// The screen just asks to be closed. The host counts the requests and leaves the screen open, so
// one tap can be checked to give exactly one request.
const QByteArray contextQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property int closes: 0
    MessageContextScreen {
        objectName: "context-screen"
        anchors.fill: parent
        showsSenders: true
        onCloseRequested: closes += 1
    }
}
)";

// The dates are fixed in UTC, and months count from zero in JavaScript, so 2 is March. At 10:00
// UTC the day is still the 5th in zones from UTC-10 to UTC+13.
const QByteArray rowsQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Messages
Rectangle {
    color: Theme.colors.background
    Column {
        x: 12; y: 12
        width: parent.width - 24
        SearchResultRow {
            objectName: "row-with-author"
            width: parent.width
            createdAt: new Date(Date.UTC(2026, 2, 5, 10, 0))
            title: "Команда релиза"
            secondPart: "Bob"
            snippetText: "Релиз переносим на пятницу, релиз-кандидат собран"
            highlights: [[0, 5], [31, 36]]
        }
        SearchResultRow {
            objectName: "row-plain"
            width: parent.width
            createdAt: new Date(Date.UTC(2007, 2, 5, 10, 0))
            title: "Чат"
            snippetText: "Очень длинный фрагмент найденного сообщения, который не помещается в две строки и потому обрезается многоточием в конце второй строки, как и положено"
            highlights: [[6, 13], [140, 147]]
        }
    }
}
)";

// Holds one offscreen scene with its engine and palette. The order of the fields matters: the
// scene is declared last and so destroyed first, while the engine it was built on still exists.
class Ui {
public:
    explicit Ui(bool dark) { screen.setUpScreen(dark); }
    // Opening again replaces the previous scene, and with it goes each item pointer taken from it.
    // Callers must look their items up anew.
    QQuickItem *open(const QByteArray &qml, QSize size = {560, 720}) {
        scene = std::make_unique<QmlScene>(*engine, qml, size);
        return scene->root();
    }
    // Clicks the centre of the item in window coordinates. The event goes through the window like
    // a real one, so an item that is covered or off screen would not get it.
    void click(QQuickItem *item) {
        QTest::mouseClick(scene->window(), Qt::LeftButton, {},
                          item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    // Waiting until the window settles keeps half-finished animations out of the picture. A failed
    // check here returns from this helper only; the calling test carries on to its next line.
    void shot(const QString &name, bool dark) {
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), name + (dark ? u"_dark"_s : u"_light"_s));
    }

    test::ScreenFixture screen;
    // A reference to the fixture's own pointer and not to the engine, so it may be bound before
    // setUpScreen() runs in the constructor body.
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    std::unique_ptr<QmlScene> scene;
};

// Walks the visual children depth first and returns the first match. A null start gives null, so
// the result of one lookup can be passed straight into the next.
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

// Popups live in the window's overlay, outside the scene's root.
QQuickItem *findInWindow(QQuickWindow *window, const QString &name) {
    return findItem(window->contentItem(), name);
}

// Null counts as not shown, which lets a polling check look up an item that doesn't exist yet.
// Opacity is read from the item alone, and scroll position is not considered: an item scrolled out
// of view still counts as shown.
bool isShown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

} // namespace

// Each screen test but the one on older pages runs twice, once per palette, by handing its table
// over to palettes_data(). There is no palettes test itself; slots ending in _data are not run as
// tests.
class TestMessageScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void selectionBarAndDeleteQuestion_data() { palettes_data(); }
    void selectionBarAndDeleteQuestion() {
        QFETCH(bool, dark);
        // The rig is declared before the Ui, so on return the scene is destroyed first and never
        // outlives the backend and store it uses.
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Кто соберёт релиз?"_s);
        rig.messages->post(rigChat, rig.me, u"Я соберу сегодня."_s);
        rig.messages->post(rigChat, rig.me, u"И напишу заметки."_s);
        auto &store = rig.makeStore(false);
        Ui ui(dark);
        QVERIFY2(ui.open(viewQml), qPrintable(ui.scene->errors()));
        QQuickItem *view = ui.scene->find(u"conversation-view"_s);
        view->setProperty("timeline", QVariant::fromValue(&store));
        auto *state = view->property("state").value<ConversationViewState *>();
        // Three posted messages make four transcript rows, so row numbers can't be used as message
        // numbers.
        QTRY_COMPARE(state->transcript()->count(), 4);
        // Taken after the wait above, when the messages have arrived. Index 0 is Bob's message; 1
        // and 2 are the user's own.
        const std::vector<Message> messages = store.messages();

        state->startSelection(messages[1].id);
        state->toggleSelection(messages[0].id);
        QQuickItem *bar = nullptr;
        // The lookup sits inside the polled condition, so it is repeated on each try until the bar
        // has been created.
        QTRY_VERIFY(isShown(bar = ui.scene->find(u"conversation-selection-bar"_s)));
        QVERIFY(!ui.scene->find(u"conversation-header"_s)->isVisible());
        QCOMPARE(bar->property("title").toString(), u"Выбрано: 2"_s);
        QQuickItem *remove = findItem(bar, u"selection-delete"_s);
        // One foreign message in the set is enough to block deletion: the button stays, its
        // tooltip gives the reason, and it has no press handler.
        QCOMPARE(remove->property("tooltip").toString(), u"В наборе есть чужие сообщения"_s);
        QVERIFY(!remove->property("hasOnPressed").toBool());
        QVERIFY(isShown(findItem(bar, u"selection-copy"_s)));
        QVERIFY(isShown(findItem(bar, u"selection-forward"_s)));
        ui.shot(u"selection_bar"_s, dark);

        // Escape leaves selection mode.
        QTRY_VERIFY(bar->hasActiveFocus());
        // Keys go to the item with active focus, hence the wait for the bar's focus just before.
        // Sent earlier, Escape might never reach it.
        QTest::keyClick(ui.scene->window(), Qt::Key_Escape);
        QTRY_VERIFY(!state->selection()->active());
        QTRY_VERIFY(ui.scene->find(u"conversation-header"_s)->isVisible());

        // Own messages only: delete asks first; "Отмена" keeps everything.
        state->startSelection(messages[1].id);
        // The bar is looked up again, because selection mode has ended and started since the last
        // time.
        QTRY_VERIFY(isShown(bar = ui.scene->find(u"conversation-selection-bar"_s)));
        // A tap on a row toggles it.
        QQuickItem *row =
            findItem(ui.scene->find(u"message-timeline"_s), u"message-row-"_s + messages[2].id);
        QVERIFY(row);
        ui.click(row);
        QTRY_COMPARE(state->selection()->count(), 2);
        // Both selected messages are now the user's own, so the same button carries its normal
        // label and reacts to a click.
        remove = findItem(bar, u"selection-delete"_s);
        QCOMPARE(remove->property("tooltip").toString(), u"Удалить"_s);
        ui.click(remove);
        QQuickItem *question = nullptr;
        // The question is a popup, so it has to be searched for from the window's content item.
        QTRY_VERIFY(isShown(question = findInWindow(ui.scene->window(), u"app-modal-title"_s)));
        QCOMPARE(question->property("text").toString(), u"Удалить сообщения (2)?"_s);
        ui.shot(u"selection_delete_question"_s, dark);
        ui.click(findInWindow(ui.scene->window(), u"selection-delete-cancel"_s));
        // That something does not happen can't be polled for. The pause gives a wrong delete
        // request time to reach the backend before the requests are counted.
        QTest::qWait(100);
        QVERIFY(state->selection()->active());
        QCOMPARE(int(rig.backend.requestsTo("DELETE", u"/v1/chats/c1/messages/"_s + messages[1].id)
                         .size()),
                 0);

        // Forward hands the picked ids to the host and ends selection mode.
        ui.click(findItem(bar, u"selection-forward"_s));
        QTRY_VERIFY(!state->selection()->active());
        // Selection mode is over by now, so the ids must have been handed to the host and not
        // merely left in the selection.
        QCOMPARE(ui.scene->root()->property("forwarded").toStringList(),
                 (QStringList{messages[1].id, messages[2].id}));

        // A host that fails to forward is reported, not silent.
        ui.scene->root()->setProperty("failForwards", true);
        // Calls the state directly, since the selection bar has gone. The error thrown by the
        // host's script must come out as a failure toast.
        state->forwardMessages({messages[1].id});
        ToastMessenger *toasts = Toasts::of(ui.engine.get())->messenger();
        QTRY_COMPARE(toasts->message(), u"Не удалось выполнить действие"_s);
        QCOMPARE(toasts->tone(), AppToastTone::Failure);
    }

    void searchBar_data() { palettes_data(); }
    void searchBar() {
        QFETCH(bool, dark);
        TimelineRig rig;
        for (int i = 0; i < 3; ++i)
            rig.messages->post(rigChat, rig.bob, u"Сборка релиза номер "_s + QString::number(i));
        auto &store = rig.makeStore(false);
        Ui ui(dark);
        // Put in place before the scene is opened, so that the view can find its services on the
        // engine. The token function refers to the rig, which must therefore outlive it.
        new MessagesServicesScope(
            rig.api.get(), [&rig] { return rig.token; }, {}, ui.engine.get());
        QVERIFY2(ui.open(viewQml), qPrintable(ui.scene->errors()));
        QQuickItem *view = ui.scene->find(u"conversation-view"_s);
        view->setProperty("timeline", QVariant::fromValue(&store));
        auto *state = view->property("state").value<ConversationViewState *>();
        QTRY_COMPARE(state->transcript()->count(), 4);

        state->toggleSearch();
        QQuickItem *field = nullptr;
        QTRY_VERIFY(isShown(field = ui.scene->find(u"conversation-search-field"_s)));
        // Typing is sent to the window and lands wherever the focus is, so the field must have it
        // first.
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(isShown(ui.scene->find(u"conversation-close-search"_s)));
        typeText(ui.scene->window(), u"релиз"_s);
        QQuickItem *counter = ui.scene->find(u"conversation-search-counter"_s);
        // While typing, the counter gives just the number of matches. Return then steps to the
        // first one and the text becomes "1/3".
        QTRY_COMPARE(counter->property("text").toString(), u"3"_s);
        QTest::keyClick(ui.scene->window(), Qt::Key_Return);
        QTRY_COMPARE(counter->property("text").toString(), u"1/3"_s);
        // Stepping starts at the newest match, so at 1/3 there is nothing newer to go to and the
        // button has no press handler.
        QVERIFY(!ui.scene->find(u"conversation-search-newer"_s)->property("hasOnPressed").toBool());
        ui.shot(u"search_bar"_s, dark);
        // An open search at rest draws nothing: its field's cursor is steady,
        // as in every single-line field, and does not blink the window awake.
        QVERIFY(test::waitSettled(*ui.scene->window()));
        QVERIFY(field->hasActiveFocus());
        int frames = 0;
        // The field is the context object, so the connection lasts no longer than the field does.
        QObject::connect(ui.scene->window(), &QQuickWindow::frameSwapped, field, [&] { ++frames; });
        // At usual cursor flash rates a blinking cursor would repaint the window within this time,
        // so even one counted frame means something is keeping it awake.
        QTest::qWait(1500);
        QCOMPARE(frames, 0);

        // Only the search request is made to fail. Other requests go on to the rig's usual
        // handler, so the rest of the conversation keeps working.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/messages/search"_s))
                return FakeResponse::error(500, u"internal"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        // One more letter changes the query and starts a new search, which meets the failing
        // backend.
        typeText(ui.scene->window(), u"ы"_s);
        QQuickItem *failure = nullptr;
        QTRY_VERIFY(isShown(failure = ui.scene->find(u"conversation-search-failure"_s)));
        QVERIFY(!failure->property("text").toString().isEmpty());
        // The failure text takes the place of the field and is not shown beside it.
        QVERIFY(!isShown(ui.scene->find(u"conversation-search-field"_s)));
        ui.shot(u"search_bar_failed"_s, dark);
        // The backend is restored before the retry, otherwise the retry would fail as well.
        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        ui.click(ui.scene->find(u"conversation-search-retry"_s));
        QTRY_VERIFY(isShown(ui.scene->find(u"conversation-search-field"_s)));
        // The query survives the failure: "релиз" and the added letter are still there after the
        // retry.
        QCOMPARE(state->search()->text(), u"релизы"_s);

        ui.click(ui.scene->find(u"conversation-close-search"_s));
        // Closing removes the field from the scene, so the lookup gives null. Merely hiding it
        // would not pass.
        QTRY_VERIFY(!ui.scene->find(u"conversation-search-field"_s));
        QVERIFY(!state->search()->isOpen());
    }

    void forwardDialog_data() { palettes_data(); }
    void forwardDialog() {
        QFETCH(bool, dark);
        TimelineRig rig;
        // The target chat needs its members in the backend before a forward into it can succeed.
        // The third chat offered later is not set up here and serves just as a row in the list.
        rig.membership.setChat(u"c2"_s, {rig.me, rig.bob});
        rig.messages->post(rigChat, rig.bob,
                           u"Заметки к релизу: <b>разметка</b> остаётся текстом, а длинная "
                           u"цитата обрезается после трёх строк, чтобы диалог не рос без "
                           u"конца и кнопки оставались на месте при любом тексте"_s);
        auto &timeline = rig.makeStore(false);
        // Loading has to finish first: the next statement takes the first message, and front() on
        // an empty list is undefined.
        awaitTask(timeline.load());
        ForwardStore store(
            rig.api.get(), timeline.messages().front(), [] {}, [&rig] { return rig.token; },
            rigChat);
        Ui ui(dark);
        QVERIFY2(ui.open(forwardQml), qPrintable(ui.scene->errors()));
        // A function declared in QML without types takes QVariant arguments, so the store's
        // pointer is wrapped in one.
        QMetaObject::invokeMethod(ui.scene->root(), "open",
                                  Q_ARG(QVariant, QVariant::fromValue<QObject *>(&store)));
        QQuickItem *dialog = nullptr;
        QTRY_VERIFY(isShown(findInWindow(ui.scene->window(), u"forward-title"_s)));
        // The dialog's state is no visual item, so it is found through the object tree and not
        // with findItem().
        auto *dialogState =
            qobject_cast<ForwardDialogState *>(ui.scene->root()->findChild<ForwardDialogState *>());
        QVERIFY(dialogState);
        dialogState->setChats({{rigChat, u"Команда релиза"_s, Instant{}},
                               {u"c2"_s, u"Дизайн"_s, Instant{}},
                               {u"c3"_s, u"Бухгалтерия"_s, Instant{}}});
        QQuickItem *send = findInWindow(ui.scene->window(), u"forward-send"_s);
        // With no chat chosen there is nowhere to send to, and the button must not be usable.
        QVERIFY(!send->property("usable").toBool());
        QTRY_VERIFY(findInWindow(ui.scene->window(), u"forward-chat-c2"_s));
        ui.click(findInWindow(ui.scene->window(), u"forward-chat-c2"_s));
        QTRY_VERIFY(send->property("usable").toBool());
        // Refuses the forward request alone, to show what the dialog does when the server says no.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.path.endsWith(u"/messages/forward"_s))
                return FakeResponse::error(403, u"forward_forbidden"_s);
            return TimelineRig::quietDeliveredReports(r);
        };
        ui.click(send);
        QQuickItem *error = nullptr;
        QTRY_VERIFY(isShown(error = findInWindow(ui.scene->window(), u"forward-error"_s)));
        // After a failure the dialog has not called back: the property is still undefined, which
        // arrives here as an invalid QVariant. The dialog stays open, so the user can try again.
        QVERIFY(!ui.scene->root()->property("answer").isValid());
        ui.shot(u"forward_dialog_failed"_s, dark);

        // The search hides rows but keeps the choice.
        QQuickItem *search = findInWindow(ui.scene->window(), u"forward-search"_s);
        QVERIFY(search->hasActiveFocus());
        // These letters occur in none of the three titles, so the list becomes empty.
        typeText(ui.scene->window(), u"ЖЖЖ"_s);
        QTRY_VERIFY(isShown(findInWindow(ui.scene->window(), u"forward-nothing-found"_s)));
        ui.shot(u"forward_dialog_nothing_found"_s, dark);

        rig.backend.intercept = TimelineRig::quietDeliveredReports;
        // The chosen chat's row is filtered out at this moment, yet sending works, because the
        // choice is kept apart from the visible rows.
        ui.click(send);
        QTRY_COMPARE(ui.scene->root()->property("answer"), QVariant(true));
        dialog = findInWindow(ui.scene->window(), u"forward-title"_s);
        // Passes both when the title is hidden and when it was not found at all.
        QTRY_VERIFY(!isShown(dialog));
    }

    void contextScreen_data() { palettes_data(); }
    void contextScreen() {
        QFETCH(bool, dark);
        TimelineRig rig;
        QStringList ids;
        for (int i = 0; i < 40; ++i) {
            // Every third message is the user's own. So message 20 is Bob's (20 % 3 is 2) and
            // message 21 is the user's (21 % 3 is 0), which the checks below rely on.
            const QString &sender = i % 3 == 0 ? rig.me : rig.bob;
            ids << fromStd(rig.messages
                               ->post(rigChat, sender,
                                      u"Сообщение истории номер "_s + QString::number(i))["id"]
                               .get<std::string>());
        }
        rig.messages->react(rigChat, ids[20], rig.bob, u"🔥"_s);
        rig.messages->react(rigChat, ids[21], rig.me, u"👍"_s);
        Ui ui(dark);
        QVERIFY2(ui.open(contextQml), qPrintable(ui.scene->errors()));
        auto *screen = ui.scene->find(u"context-screen"_s);
        auto *state = screen->property("state").value<MessageContextScreenState *>();
        screen->setProperty("selfId", rig.me);
        // The state takes ownership of the store. The token function still refers to the rig,
        // which is declared first and therefore lives longer.
        state->adopt(std::make_unique<MessageContextStore>(
            rig.api.get(), rigChat, [&rig] { return rig.token; }, ids[20]));
        QTRY_COMPARE(state->phase(), u"ready"_s);
        QQuickItem *anchor = nullptr;
        QTRY_VERIFY(isShown(anchor = findItem(ui.scene->root(), u"context-message-"_s + ids[20])));
        // Polled, as the highlight may come a little after the item itself is shown.
        QTRY_VERIFY(anchor->property("frame").toMap()[u"border"_s] == u"highlighted"_s);
        // The anchor opens at the top of the body, under the bar.
        QQuickItem *nav = ui.scene->find(u"message-context-nav"_s);
        // The bar starts at the top of the scene, so its height is where the body begins. Two
        // pixels are allowed for rounding.
        QTRY_VERIFY(qAbs(anchor->mapToScene({0, 0}).y() - nav->height()) < 2);
        // The message before the anchor is there too, although it lies above the visible part;
        // isShown() doesn't take scrolling into account.
        QVERIFY(isShown(findItem(ui.scene->root(), u"context-message-"_s + ids[19])));
        // Reactions are shown, but answer no tap.
        QQuickItem *counters = nullptr;
        QTRY_VERIFY(isShown(counters = findItem(anchor, u"reaction-counters"_s)));
        QCOMPARE(counters->property("chips").toList().size(), 1);
        QCOMPARE(counters->property("chips").toList().first().toMap()[u"emoji"_s].toString(),
                 u"🔥"_s);
        QVERIFY(!counters->property("chips").toList().first().toMap()[u"tappable"_s].toBool());
        QQuickItem *own = findItem(ui.scene->root(), u"context-message-"_s + ids[21]);
        QVERIFY(isShown(findItem(own, u"reaction-counters"_s)));
        // Out of its timeline no delivery is known: an own bubble shows no
        // mark rather than claiming "Отправлено" for a message long read.
        QVERIFY(isShown(findItem(own, u"message-time"_s)));
        QVERIFY(!isShown(findItem(own, u"message-delivery-mark"_s)));
        ui.shot(u"message_context"_s, dark);
        ui.click(ui.scene->find(u"message-context-back"_s));
        QCOMPARE(ui.scene->root()->property("closes").toInt(), 1);

        // Opening the scene anew destroys the first screen together with its state, so both
        // pointers are fetched again before use.
        QVERIFY2(ui.open(contextQml), qPrintable(ui.scene->errors()));
        screen = ui.scene->find(u"context-screen"_s);
        state = screen->property("state").value<MessageContextScreenState *>();
        state->adopt(std::make_unique<MessageContextStore>(
            rig.api.get(), rigChat, [&rig] { return rig.token; }, u"gone"_s));
        // An id the backend doesn't know leads to the "unavailable" view. It offers no retry,
        // since asking again would not bring the message back.
        QTRY_VERIFY(isShown(ui.scene->find(u"message-context-unavailable"_s)));
        QVERIFY(!isShown(ui.scene->find(u"message-context-retry"_s)));
        ui.shot(u"message_context_unavailable"_s, dark);
    }

    void contextKeepsItsPlaceAsOlderPagesArrive() {
        TimelineRig rig;
        // 160 messages with the anchor at index 120 leave 120 older ones, more than the first load
        // brings in, so a further page remains to be fetched.
        const QStringList ids = rig.post(160, u"строка истории "_s);
        Ui ui(false);
        QVERIFY2(ui.open(contextQml), qPrintable(ui.scene->errors()));
        auto *state = ui.scene->find(u"context-screen"_s)
                          ->property("state")
                          .value<MessageContextScreenState *>();
        state->adopt(std::make_unique<MessageContextStore>(
            rig.api.get(), rigChat, [&rig] { return rig.token; }, ids[120]));
        QTRY_COMPARE(state->phase(), u"ready"_s);
        QTRY_VERIFY(state->hasOlder());
        QQuickItem *list = ui.scene->find(u"message-context-list"_s);
        // The list puts the anchor under the bar once laid out; scrolling
        // before that would be undone by the placement.
        QTRY_VERIFY(list->property("placed").toBool());
        // Rows laid out: the older part's height holds still over a few frames.
        // (A loop of its own: QTRY evaluates its condition twice at the end,
        // and this one compares with the previous reading.)
        double laidOut = -1;
        int stillReadings = 0;
        const QDeadlineTimer deadline(15000);
        while (stillReadings < 3 && !deadline.hasExpired()) {
            QTest::qWait(60);
            const double height = list->property("olderHeight").toDouble();
            // Counts readings in a row that are equal and above zero. Heights of 0, 900, 900, 900,
            // 900 give 0, 0, 1, 2, 3 and end the loop, while any change starts the count again.
            stillReadings = height > 0 && height == laidOut ? stillReadings + 1 : 0;
            laidOut = height;
        }
        QVERIFY2(stillReadings >= 3, "the older rows kept changing height");
        // Read after the layout has come to rest and before scrolling, so a larger number later
        // can only mean that another page was added.
        const int olderBefore = state->older()->rowCount();
        // Scroll near the top: an older page arrives above.
        list->setProperty("contentY", 150);
        // The row at the old top end is the one to watch: new rows are inserted directly above it,
        // so a missing scroll correction would push it down.
        QQuickItem *oldest = findItem(
            ui.scene->root(), u"context-message-"_s + state->older()->rows().front().messageId);
        QVERIFY(oldest);
        // The event loop doesn't run between the scroll and these readings, so they describe the
        // position before the new page is in.
        const double before = oldest->mapToScene({0, 0}).y();
        const double contentBefore = list->property("contentY").toDouble();
        const double olderHeightBefore = list->property("olderHeight").toDouble();
        QTRY_VERIFY(state->older()->rowCount() > olderBefore);
        // Rows are counted as soon as they are in the model. The short wait lets them be laid out
        // and the scroll position corrected before the comparison.
        QTest::qWait(50);
        // The watched row may move by less than one pixel on screen. The other values are there
        // for the failure text and tell a wrong scroll position from a wrong height.
        QVERIFY2(qAbs(oldest->mapToScene({0, 0}).y() - before) < 1,
                 qPrintable(u"%1 -> %2 contentY %3 -> %4 older %5 -> %6 rows %7 -> %8"_s.arg(before)
                                .arg(oldest->mapToScene({0, 0}).y())
                                .arg(contentBefore)
                                .arg(list->property("contentY").toDouble())
                                .arg(olderHeightBefore)
                                .arg(list->property("olderHeight").toDouble())
                                .arg(olderBefore)
                                .arg(state->older()->rowCount())));
    }

    void searchResultRows_data() { palettes_data(); }
    void searchResultRows() {
        QFETCH(bool, dark);
        Ui ui(dark);
        // The narrow window leaves 420 - 24 = 396 pixels for a row, which makes the long snippet
        // overflow its two lines.
        QVERIFY2(ui.open(rowsQml, {420, 200}), qPrintable(ui.scene->errors()));
        QQuickItem *withAuthor = ui.scene->find(u"row-with-author"_s);
        // The second part is joined to the title with a dot between them. The plain row has no
        // second part, and its title must show no dangling separator.
        QCOMPARE(findItem(withAuthor, u"search-result-title"_s)->property("text").toString(),
                 u"Команда релиза · Bob"_s);
        QQuickItem *plain = ui.scene->find(u"row-plain"_s);
        QCOMPARE(findItem(plain, u"search-result-title"_s)->property("text").toString(), u"Чат"_s);
        // The year is written as its last two digits with no leading zero, so 2007 gives 7.
        QCOMPARE(findItem(plain, u"search-result-date"_s)->property("text").toString(),
                 u"05.03.7"_s);
        // Two lines at most.
        QQuickItem *snippet = findItem(plain, u"search-result-snippet"_s);
        // Two lines of 12 × 1.4 come to 33.6, and 0.5 allows for rounding. A third line would make
        // 50.4 and fail.
        QVERIFY(snippet->implicitHeight() <= 2 * 12 * 1.4 + 0.5);
        ui.shot(u"search_result_rows"_s, dark);
    }
};

// Windows, focus and key events need a GUI application, so this main is used and not the guiless
// one.
QTEST_MAIN(TestMessageScreens)
#include "test_message_screens.moc"
