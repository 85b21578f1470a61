// The message menu, reactions, the pins bar, the delete confirmation and the
// receipt sheet on screen, against the messages fake, in both palettes.

#include "features/messages/presentation/conversation_actions.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The scene that each test loads. The view keeps `chatId`, `chatKind` and `canPin` from here,
// while `selfId` and `timeline` are set later from C++ in `Screen::open`. The drop area lies above
// the view (`z: 10`) and takes only drags that carry its key. A drop copies the payload into
// `root.droppedPayload`, where a test can read it after the drag has ended.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    id: root
    property string droppedPayload
    ConversationView {
        id: conversation
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        chatKind: "group"
        chatTitle: "Команда"
        canPin: true
    }
    // A chat row that takes dragged messages.
    DropArea {
        objectName: "drop-target"
        z: 10
        x: parent.width - 120
        y: 80
        width: 100
        height: 100
        keys: ["application/x-velmorix-message"]
        onDropped: drop => {
            root.droppedPayload = drop.source.dragInfo.payload
            drop.accept()
        }
    }
}
)";

// Holds one conversation window and the helpers that look into it. A test creates it after its
// `TimelineRig`, so that it is destroyed first and the view never outlives the store it shows.
// `open` must succeed before any other helper is used, since they all go through `scene`.
class Screen {
public:
    explicit Screen(bool dark)
        : dark(dark) {
        screen.setUpScreen(dark);
    }

    bool open(TimelineStore *store, const QString &selfId) {
        // The scene borrows the fixture's engine, and 640 by 720 is the size that the fixed click
        // and drop points in the tests count on.
        scene = std::make_unique<QmlScene>(*engine, viewQml, QSize{640, 720});
        if (!scene->root())
            return false;
        view = scene->find(u"conversation-view"_s);
        view->setProperty("selfId", selfId);
        view->setProperty("timeline", QVariant::fromValue(store));
        // The view creates its own state and actions objects. The tests take them from its
        // properties, so they act on the same objects as the QML does.
        state = view->property("state").value<ConversationViewState *>();
        actions = view->property("messageActions").value<ConversationActions *>();
        return view && state && actions;
    }

    // Searches the whole window, not just the view. Hidden items are found too, which is why
    // callers pair this with `isShown`.
    [[nodiscard]] QQuickItem *find(const QString &name) const {
        return find(scene->window()->contentItem(), name);
    }
    static QQuickItem *find(QQuickItem *item, const QString &name) {
        if (!item)
            return nullptr;
        // Depth first, parent before children: with several items of one name the first in tree
        // order wins. To reach a part of a given row, pass that row as `item`.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child, name))
                return found;
        return nullptr;
    }
    // Unlike `find`, this leaves out items that are not visible. It keeps tree order, so a list of
    // labels can be compared entry by entry.
    [[nodiscard]] QList<QQuickItem *> findAll(const QString &name) const {
        QList<QQuickItem *> found;
        collect(scene->window()->contentItem(), name, found);
        return found;
    }
    static void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found) {
        if (item->objectName() == name && item->isVisible())
            found << item;
        for (QQuickItem *child : item->childItems())
            collect(child, name, found);
    }
    // The event goes to the window at the item's centre, not to the item itself, so normal hit
    // testing applies and anything lying on top there gets the click. The item must therefore
    // exist and be in its final place.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) const {
        const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
        QTest::mouseClick(scene->window(), button, {}, centre.toPoint());
    }
    // Every row has a surface of the same name, so the row is found first and the search goes on
    // inside it. If the row has not been made yet the inner call gets null and returns null, which
    // lets callers poll this.
    QQuickItem *surfaceOf(const QString &messageId) const {
        return find(find(u"message-row-"_s + messageId), u"message-bubble-surface"_s);
    }
    // Waits for the window to settle before saving, so that no half-finished animation is caught.
    // The palette suffix keeps the dark and light runs of one test from overwriting each other's
    // image.
    void shot(const QString &name) const {
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), name + (dark ? u"_dark"_s : u"_light"_s));
    }

    bool dark;
    test::ScreenFixture screen;
    // A reference to the fixture's pointer, not a copy of its value, so it sees whatever engine
    // the fixture holds once `setUpScreen` has run. It must stay below `screen`, which it is bound
    // to.
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    // Declared after `screen`, so it is destroyed before it and the QML items go while their
    // engine still exists.
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
    ConversationViewState *state = nullptr;
    ConversationActions *actions = nullptr;
};

// Accepts null, so a search result can be passed straight in. Only the item's own opacity is
// looked at, so a faded parent does not count.
bool isShown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

// The quick buttons made anywhere in the view, shown or not.
int hoverButtonsIn(QQuickItem *item) {
    // The trailing hyphen matters: it matches the single buttons but not the row that holds them,
    // which is named `message-actions`.
    int count = item->objectName().startsWith(u"message-action-"_s) ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += hoverButtonsIn(child);
    return count;
}

// The items named `name` made anywhere under `item`, shown or not.
int itemsNamedIn(QQuickItem *item, const QString &name) {
    int count = item->objectName() == name ? 1 : 0;
    for (QQuickItem *child : item->childItems())
        count += itemsNamedIn(child, name);
    return count;
}

// Six short lines, Bob's and mine by turns, in a window of their own.
struct Lines {
    // Declared before `ui` so that the store, reached through the rig, outlasts the view showing
    // it.
    TimelineRig rig;
    Screen ui{false};
    // Message ids in posting order. Even indexes are Bob's and odd ones mine: `ids[2]` is "Строка
    // 2" from Bob, `ids[3]` is "Строка 3" from me.
    QStringList ids;

    // Shows them and waits for the window to settle.
    bool show() {
        for (int i = 0; i < 6; ++i)
            ids << fromStd(
                rig.messages->post(rigChat, i % 2 ? rig.me : rig.bob, u"Строка %1"_s.arg(i))["id"]);
        if (!ui.open(&rig.makeStore(false), rig.me)) {
            qWarning() << ui.scene->errors();
            return false;
        }
        // The newest row is awaited first, because a window without its rows could already count
        // as settled. Tests take pointer positions from the rows right after this, so the rows
        // must have stopped moving.
        return QTest::qWaitFor([this] { return isShown(ui.surfaceOf(ids.last())); }) &&
               test::waitSettled(*ui.scene->window());
    }
};

QStringList labelsOf(const QList<QQuickItem *> &items) {
    QStringList labels;
    for (auto *item : items)
        labels << item->property("text").toString();
    return labels;
}

} // namespace

// The tests share one pattern: fill the messages fake, make the store, open a `Screen`, then act
// and wait. QML creates items and runs animations over later turns of the event loop, so results
// are mostly polled with `QTRY_` macros. A plain `QCOMPARE` is for values that an earlier wait has
// already brought about.
class TestMessageActionsView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test does not run slots ending in `_data` as tests. The other `_data` slots call this
    // one, so each of their tests runs twice, once for each palette.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void rightClickMenuAndReactions_data() { palettes_data(); }
    void rightClickMenuAndReactions() {
        QFETCH(bool, dark);
        TimelineRig rig;
        const QString theirs =
            fromStd(rig.messages->post(rigChat, rig.bob, u"Кто посмотрит сборку?"_s)["id"]);
        const QString own = fromStd(rig.messages->post(rigChat, rig.me, u"Я посмотрю."_s)["id"]);
        rig.messages->react(rigChat, own, rig.bob, u"🦄"_s);
        auto &store = rig.makeStore(false);
        Screen ui(dark);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.surfaceOf(own)));

        // A reaction outside the catalogue shows, and does nothing on tap.
        QQuickItem *unicorn = nullptr;
        QTRY_VERIFY((unicorn = ui.find(u"reaction-chip-🦄"_s)) && isShown(unicorn));
        QVERIFY(!unicorn->property("tappable").toBool());

        ui.click(ui.surfaceOf(theirs), Qt::RightButton);
        QQuickItem *strip = nullptr;
        QTRY_VERIFY((strip = ui.find(u"message-menu-desktop-reactions"_s)) && isShown(strip));
        // Comparing the full list also shows what is absent: Bob's message offers neither "Кто
        // прочитал" nor "Удалить", which appear for an own message further down.
        QCOMPARE(labelsOf(ui.findAll(u"desktop-action-label"_s)),
                 (QStringList{u"Ответить"_s, u"Скопировать"_s, u"Закрепить"_s, u"Переслать"_s,
                              u"Выбрать"_s}));
        ui.shot(u"message_menu_desktop"_s);

        // Picking an emoji closes the menu, then reacts.
        ui.click(ui.find(strip, u"message-menu-reaction-1"_s));
        QTRY_VERIFY(!isShown(ui.find(u"message-menu-desktop-reactions"_s)));
        QQuickItem *heart = nullptr;
        QTRY_VERIFY((heart = ui.find(u"reaction-chip-❤️"_s)) && isShown(heart));
        QVERIFY(heart->property("own").toBool());
        QVERIFY(heart->property("tappable").toBool());
        // The chip shows the local result and this shows that it reached the server. The exact
        // count of 1 would also catch a pick that was sent twice.
        QTRY_COMPARE(
            rig.backend.requestsTo("PUT", u"/v1/chats/c1/messages/"_s + theirs + u"/reaction"_s)
                .size(),
            1);
        ui.shot(u"message_reactions"_s);

        // An own message in a group offers receipts and delete; the hover row
        // sits beside it.
        QTest::mouseMove(ui.scene->window(), ui.surfaceOf(own)->mapToScene({10, 10}).toPoint());
        // The buttons fade in, so this waits for nearly full opacity. The right click comes after
        // that, so the screenshot can show the hover row and the menu together.
        QQuickItem *hover = nullptr;
        QTRY_VERIFY((hover = ui.find(ui.find(u"message-row-"_s + own), u"message-actions"_s)) &&
                    hover->opacity() > 0.99);
        ui.click(ui.surfaceOf(own), Qt::RightButton);
        QTRY_VERIFY(isShown(ui.find(u"message-menu-desktop-reactions"_s)));
        QTRY_VERIFY(labelsOf(ui.findAll(u"desktop-action-label"_s)).contains(u"Кто прочитал"_s));
        QCOMPARE(labelsOf(ui.findAll(u"desktop-action-label"_s)).last(), u"Удалить"_s);
        ui.shot(u"message_menu_own"_s);
        // A click outside closes it without a choice.
        QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {}, QPoint(4, 360));
        QTRY_VERIFY(!isShown(ui.find(u"message-menu-desktop-reactions"_s)));
        // "Выбрать" is one of the menu's entries, so an inactive selection shows that the outside
        // click did not fall through to it.
        QCOMPARE(ui.state->selection()->active(), false);
    }

    void overlayMenu_data() { palettes_data(); }
    void overlayMenu() {
        QFETCH(bool, dark);
        TimelineRig rig;
        const QString id =
            fromStd(rig.messages->post(rigChat, rig.bob, u"Подержи меня подольше"_s)["id"]);
        auto &store = rig.makeStore(false);
        Screen ui(dark);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.surfaceOf(id)));
        QQuickItem *bubble = ui.find(ui.find(u"message-row-"_s + id), u"message-bubble"_s);
        // Functions written in QML take their arguments as `QVariant`, hence the wrapping. A
        // default `QJSValue` is `undefined`, so this call passes no anchor function. The returned
        // bool tells only that the call was made, not that a menu opened.
        QVERIFY(QMetaObject::invokeMethod(
            ui.view, "openMessageMenu", Q_ARG(QVariant, id), Q_ARG(QVariant, QVariant()),
            Q_ARG(QVariant, QVariant::fromValue(QJSValue())), Q_ARG(QVariant, QVariant())));
        // Without a rectangle to follow nothing opens.
        QTest::qWait(50);
        // That nothing appears cannot be polled for, since it is true from the start. The fixed
        // wait gives a wrongly opened overlay time to show up.
        QVERIFY(!ui.find(u"message-menu-overlay"_s));

        // Builds a JavaScript closure over the bubble. The menu gets a function, not a fixed
        // rectangle, so each call of it asks the bubble for its current place.
        QJSValue anchor = ui.engine->evaluate(u"(function(b) { return () => b.anchorRect() })"_s)
                              .call({ui.engine->newQObject(bubble)});
        QVERIFY(QMetaObject::invokeMethod(ui.view, "openMessageMenu", Q_ARG(QVariant, id),
                                          Q_ARG(QVariant, QVariant()),
                                          Q_ARG(QVariant, QVariant::fromValue(anchor)),
                                          Q_ARG(QVariant, QVariant::fromValue(ui.surfaceOf(id)))));
        QQuickItem *card = nullptr;
        QTRY_VERIFY((card = ui.find(u"message-menu-card"_s)) && isShown(card));
        QVERIFY(isShown(ui.find(u"message-menu-strip"_s)));
        QVERIFY(isShown(ui.find(u"message-menu-selected-subject"_s)));
        // Another user's message: the card starts at the bubble, 40 px in.
        const QRectF subject =
            ui.find(u"message-menu-selected-subject"_s)->mapRectToScene(QRectF(0, 0, 1, 1));
        // Both x values are in scene coordinates, so they can be compared even though the two
        // items have different parents.
        QCOMPARE(card->mapToScene({0, 0}).x(), subject.x() + 40);
        QVERIFY(!isShown(ui.find(u"message-menu-divider"_s)));
        QTest::qWait(300);
        ui.shot(u"message_menu_overlay"_s);

        // An entry closes the overlay, then runs: "Закрепить" pins.
        ui.click(ui.find(card, u"message-menu-item-pin"_s));
        // Closed may mean that the overlay is gone from the tree or that it is still there but
        // hidden, and either is accepted.
        QTRY_VERIFY(!ui.find(u"message-menu-overlay"_s) ||
                    !isShown(ui.find(u"message-menu-overlay"_s)));
        QTRY_VERIFY(store.isPinned(id));
    }

    void pinnedBar_data() { palettes_data(); }
    void pinnedBar() {
        QFETCH(bool, dark);
        TimelineRig rig;
        QStringList ids;
        for (const QString &text : {u"Первое правило"_s, u"Второе правило"_s, u"Третье правило"_s})
            ids << fromStd(rig.messages->post(rigChat, rig.bob, text)["id"]);
        // Pinned in posting order, so the newest pin is the third message. The bar starts on that
        // one, which is why it first reads "3 из 3".
        for (const QString &id : ids)
            rig.messages->pinMessage(rigChat, id, rig.bob);
        auto &store = rig.makeStore(false);
        Screen ui(dark);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QQuickItem *bar = nullptr;
        QTRY_VERIFY((bar = ui.find(u"pinned-bar"_s)) && isShown(bar));
        QQuickItem *title = ui.find(bar, u"pinned-bar-title"_s);
        QTRY_COMPARE(title->property("text").toString(), u"Закреплённое 3 из 3"_s);
        QCOMPARE(ui.find(bar, u"pinned-bar-preview"_s)->property("text").toString(),
                 u"Третье правило"_s);
        QVERIFY(isShown(ui.find(bar, u"pinned-bar-unpin"_s)));
        ui.shot(u"pinned_bar"_s);

        // A tap opens the shown pin and steps back.
        ui.click(ui.find(bar, u"pinned-bar-preview"_s));
        QTRY_COMPARE(title->property("text").toString(), u"Закреплённое 2 из 3"_s);
        // The highlight goes to the message that was shown when the tap came, `ids[2]`, not to the
        // one the bar has stepped back to.
        QTRY_COMPARE(ui.state->highlightedId(), ids[2]);
        // The unpin button unpins the shown pin without stepping.
        ui.click(ui.find(bar, u"pinned-bar-unpin"_s));
        // After the step the bar stands on the second pin, so `ids[1]` is the one to go. Two pins
        // are left and the position stays at 2, which turns "2 из 3" into "2 из 2".
        QTRY_VERIFY(!store.isPinned(ids[1]));
        QTRY_COMPARE(title->property("text").toString(), u"Закреплённое 2 из 2"_s);

        // The right to pin can change while the chat is open, and the button has to follow it
        // without the view being made again.
        ui.view->setProperty("canPin", false);
        QTRY_VERIFY(!isShown(ui.find(bar, u"pinned-bar-unpin"_s)));
    }

    void deleteConfirmation_data() { palettes_data(); }
    void deleteConfirmation() {
        QFETCH(bool, dark);
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"Лишнее"_s)["id"]);
        auto &store = rig.makeStore(false);
        Screen ui(dark);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.surfaceOf(id)));
        // Goes straight to the actions object, since opening the menu is covered by other tests.
        // Choosing "delete" only asks: the message goes after the confirmation is accepted.
        ui.actions->choose(id, u"delete"_s);
        QQuickItem *accept = nullptr;
        QTRY_VERIFY((accept = ui.find(u"confirm-accept"_s)) && isShown(accept));
        QCOMPARE(ui.find(u"confirm-text"_s)->property("text").toString(),
                 u"Его больше не увидит никто в этом чате, и вернуть будет нельзя."_s);
        ui.shot(u"message_delete_confirm"_s);
        ui.click(accept);
        // The store may drop the message or keep it marked as deleted, and both count. The null
        // check has to come first, as the second half reads through the pointer.
        QTRY_VERIFY(!store.messageById(id) || store.messageById(id)->isDeleted());
    }

    void dragAnAttachmentOntoAChat() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        const Json file = {
            {"attachmentId", "a1"},  {"fileName", "отчёт.pdf"}, {"mimeType", "application/pdf"},
            {"url", "https://x/a1"}, {"byteSize", 10},          {"status", "ready"},
            {"scanStatus", "ready"}};
        Message message = Message::fromJson(
            Json{{"id", "m1"},
                 {"chatId", toStd(rigChat)},
                 {"senderId", toStd(rig.bob)},
                 {"createdAt", "2026-01-01T00:00:00Z"},
                 {"sequence", 1},
                 {"content",
                  {{"type", "file"}, {"version", 1}, {"data", file}, {"fallback", "отчёт.pdf"}}}});
        // Puts the message into the store directly, without a post to the fake. It is there before
        // the view opens, so its row belongs to the first layout.
        TimelineStoreTestAccess::show(store, message);
        Screen ui(false);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QQuickItem *surface = nullptr;
        QTRY_VERIFY((surface = ui.surfaceOf(u"m1"_s)) && isShown(surface));
        QQuickItem *bubbleItem = ui.find(ui.find(u"message-row-m1"_s), u"message-bubble"_s);
        QVERIFY2(bubbleItem->property("draggable").toBool(), "not draggable");
        QWindow *window = ui.scene->window();
        // Starts 20 px inside the surface's left edge at half its height, so the press lands on
        // the bubble whatever its size.
        QPoint at = surface->mapToScene({20, surface->height() / 2}).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        // The centre of the drop area: it starts at x = 640 - 120 = 520 and y = 80 and is 100 px
        // each way, which gives (570, 130). Moving the area in `viewQml` means changing this too.
        const QPoint target(640 - 70, 130);
        // A drag begins only after the pointer has moved past a threshold with the button held, so
        // the way is split into 12 steps with pauses. Step 6 is half way and step 12 is exactly
        // `target`, so the release happens where the last move ended.
        for (int i = 1; i <= 12; ++i)
            QTest::mouseMove(window, at + (target - at) * i / 12, 10);
        QQuickItem *feedback = nullptr;
        QTRY_VERIFY((feedback = ui.find(u"message-drag-feedback"_s)) && feedback->isVisible());
        // The bubble left behind dims while its copy is dragged. The check after the drop makes
        // sure that it returns to full opacity.
        QCOMPARE(surface->opacity(), 0.4);
        ui.shot(u"message_drag"_s);
        QTest::mouseRelease(window, Qt::LeftButton, {}, target);
        // The property is empty until `onDropped` fills it, so this wait has to come before the
        // text is parsed.
        QTRY_VERIFY(!ui.scene->root()->property("droppedPayload").toString().isEmpty());
        const Json payload =
            Json::parse(ui.scene->root()->property("droppedPayload").toString().toStdString());
        QCOMPARE(fromStd(payload["messageId"].get<std::string>()), u"m1"_s);
        QCOMPARE(fromStd(payload["fileName"].get<std::string>()), u"отчёт.pdf"_s);
        QCOMPARE(surface->opacity(), 1.0);
    }

    // Only the row under the pointer makes its quick buttons: the others, and
    // each row a burst of new messages brings in, make none.
    void hoverButtonsOnlyWhereThePointerIs() {
        // Making and dropping the buttons as the pointer comes and goes must
        // not feed back into whether they are wanted.
        QTest::failOnWarning(QRegularExpression(u"Binding loop"_s));
        // Created after the warning filter is set, so a binding loop met while the scene is being
        // built fails the test as well.
        Lines lines;
        QVERIFY(lines.show());
        auto &[rig, ui, ids] = lines;
        TimelineStore &store = *rig.store;
        QQuickItem *content = ui.scene->window()->contentItem();
        // A baseline before any pointer move: without it, buttons made by every row at the start
        // would go unnoticed.
        QCOMPARE(hoverButtonsIn(content), 0);

        QTest::mouseMove(ui.scene->window(), ui.surfaceOf(ids[2])->mapToScene({10, 10}).toPoint());
        QQuickItem *hovered = ui.find(u"message-row-"_s + ids[2]);
        QTRY_VERIFY(hoverButtonsIn(hovered) > 0);
        // The count for the whole window equals the count for the hovered row, so no other row has
        // made any.
        QCOMPARE(hoverButtonsIn(content), hoverButtonsIn(hovered));
        QTRY_VERIFY(ui.find(hovered, u"message-actions"_s)->opacity() > 0.99);

        // Away from the rows, the buttons fade out and are gone.
        QTest::mouseMove(ui.scene->window(), QPoint(4, 4));
        QTRY_COMPARE(hoverButtonsIn(content), 0);

        // Live messages bring rows without buttons.
        const std::int64_t seen =
            rig.messages->events(rigChat).back()["sequence"].get<std::int64_t>();
        for (int i = 0; i < 5; ++i)
            rig.messages->post(rigChat, rig.bob, u"Ещё %1"_s.arg(i));
        // Posting only adds to the fake's events, and the rows come once those events are handed
        // to the store. With `seen` at 8, for example, the five posts are expected at 9 to 13, so
        // nothing else may join the chat's events in between.
        for (std::int64_t sequence = seen + 1; sequence <= seen + 5; ++sequence)
            rig.injectSequence(sequence);
        // Six lines and five live ones make 11. Until all have arrived, a count of zero buttons
        // would say nothing about the new rows.
        QTRY_COMPARE(store.messages().size(), std::size_t(ids.size() + 5));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        QCOMPARE(hoverButtonsIn(content), 0);
        // Nor the parts plain texts never show: a drag's feedback, a quote,
        // a metadata row under a caption (each row has its inline one).
        QCOMPARE(itemsNamedIn(content, u"message-drag-feedback"_s), 0);
        QCOMPARE(itemsNamedIn(content, u"reply-quote"_s), 0);
        QCOMPARE(itemsNamedIn(content, u"caption-text"_s), 0);
    }

    // A flood carries row after row under a pointer resting on the
    // transcript: none of them makes its quick buttons on the way (made and
    // dropped with each batch, they were most of what a flood made), and
    // once the flood has quieted the row the pointer rests on takes its hover
    // again.
    void noHoverButtonsWhileAFloodCarriesRowsUnderThePointer() {
        Lines lines;
        QVERIFY(lines.show());
        auto &[rig, ui, ids] = lines;
        TimelineStore &store = *rig.store;
        QQuickItem *content = ui.scene->window()->contentItem();
        // Taken once, as a window position: the rows will move, but the pointer stays here.
        const QPoint resting = ui.surfaceOf(ids[3])->mapToScene({10, 10}).toPoint();
        QTest::mouseMove(ui.scene->window(), resting);
        // The hover must work before the flood starts, or the zero measured later would prove
        // nothing.
        QTRY_VERIFY(hoverButtonsIn(ui.find(u"message-row-"_s + ids[3])) > 0);

        // One message about every frame: each carries the rows up under the
        // pointer by one. The buttons the hover had fade out within the first
        // few. (The chat's events hold the reads the view reports too.)
        int mostButtons = 0;
        QString newest;
        for (int i = 0; i < 24; ++i) {
            newest = fromStd(rig.messages->post(rigChat, rig.bob, u"Поток %1"_s.arg(i))["id"]);
            // Reads the sequence right after the post, when the last event is that post. Counting
            // up from a start value would go wrong, because read reports take numbers in between.
            rig.injectSequence(
                rig.messages->events(rigChat).back()["sequence"].get<std::int64_t>());
            // Runs the event loop so that the row is laid out and the fade moves on. 24 rounds of
            // 30 ms keep the flood going for at least 720 ms.
            QTest::qWait(30);
            // Rounds 0 to 7, about 240 ms, are left out to let the old buttons fade. The other 16
            // rounds each take a sample and the highest is kept, so buttons that existed in just
            // one sample still fail the test.
            if (i >= 8)
                mostButtons = std::max(mostButtons, hoverButtonsIn(content));
        }
        // Makes sure that the flood did reach the store, since zero buttons would be no result if
        // the messages had never arrived.
        QTRY_COMPARE(store.messages().back().id, newest);
        QCOMPARE(mostButtons, 0);

        // Quiet again: the pointer's next move finds the row under it.
        QQuickItem *list = ui.find(u"message-timeline"_s);
        // The list stays marked as flooded for a while after the last message. A move made before
        // that ends could find hovering still held back.
        QTRY_VERIFY_WITH_TIMEOUT(!list->property("flooded").toBool(), 5000);
        // One pixel to the side, so that it is a real change of position while the pointer stays
        // practically where it was.
        QTest::mouseMove(ui.scene->window(), resting + QPoint(1, 0));
        QTRY_VERIFY_WITH_TIMEOUT(hoverButtonsIn(content) > 0, 5000);
    }

    void receiptSheet_data() { palettes_data(); }
    void receiptSheet() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.auth.addDemoAccount(u"cleo@velmorix.local"_s, u"pw"_s, u"Cleo"_s, rigWorkspace);
        const QString cleo = rig.auth.account(u"cleo@velmorix.local"_s).userId;
        // Three members, so that an own message has two recipients who can differ in what they
        // have read.
        rig.membership.setChat(rigChat, {rig.me, rig.bob, cleo});
        const QString id =
            fromStd(rig.messages->post(rigChat, rig.me, u"Прочтите, пожалуйста"_s)["id"]);
        // Bob has seen the message and Cleo has not, which gives the sheet two groups of people to
        // tell apart. This is set before the store is made, so it is already in place when the
        // sheet is asked for.
        rig.messages->markSeen(rigChat, rig.bob, 1, true);
        auto &store = rig.makeStore(false);
        Screen ui(dark);
        QVERIFY2(ui.open(&store, rig.me), qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.surfaceOf(id)));
        ui.actions->choose(id, u"receipts"_s);
        QQuickItem *first = nullptr;
        QTRY_VERIFY((first = ui.find(u"receipt-section-0"_s)) && isShown(first));
        // The second section is awaited on its own, since the first being shown does not mean that
        // the whole sheet is filled, and the screenshot needs both.
        QTRY_VERIFY(isShown(ui.find(u"receipt-section-1"_s)));
        ui.shot(u"receipt_sheet"_s);
    }
};

QTEST_MAIN(TestMessageActionsView)
#include "test_message_actions_view.moc"
