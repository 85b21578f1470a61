// The message menu's entries and geometry, bubble chips, the pins bar, the
// receipt sheet and the single-message flows of the conversation.

#include "../users/directory_rig.h"
#include "core/ui/toast_messenger.h"
#include "features/messages/presentation/conversation_actions.h"
#include "features/messages/presentation/conversation_mentions.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/message_bubble_parts.h"
#include "features/messages/presentation/message_menu_layout.h"
#include "features/messages/presentation/pinned_bar_state.h"
#include "features/messages/presentation/receipt_sheet_state.h"
#include "support/exchanges_idle.h"
#include "timeline_rig.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

using Access = TimelineStoreTestAccess;

// The same string goes into data.text and into fallback, so a test on this content can't tell
// which of the two a reader took. Tests that care about the difference use content whose fallback
// differs, such as the picture and the poll.
Json textContent(const QString &text) {
    return {{"type", "text"},
            {"version", 1},
            {"data", {{"text", toStd(text)}}},
            {"fallback", toStd(text)}};
}

// status and scanStatus are set apart from each other: "ready" with "pending" is an uploaded
// picture still being scanned. The caption key is left out for an empty caption, so the
// caption-less rows test a missing key and not an empty text.
Json pictureContent(const char *status, const char *scan, const QString &caption = {}) {
    Json data = {{"attachmentId", "a1"},  {"fileName", "photo.png"}, {"mimeType", "image/png"},
                 {"url", "https://x/a1"}, {"byteSize", 10},          {"status", status},
                 {"scanStatus", scan}};
    if (!caption.isEmpty())
        data["caption"] = {{"text", toStd(caption)}};
    return {{"type", "image"}, {"version", 1}, {"data", data}, {"fallback", "photo.png"}};
}

// Builds the message through fromJson, so the fixture passes the same parsing as server data.
// createdAt is fixed, which makes a message's age depend on the clock alone:
// ownRecentTextOffersEdit derives its clock from this value, while tests on the default system
// clock expect no edit entry.
Message messageOf(const QString &id, const QString &sender, std::int64_t sequence, Json content) {
    return Message::fromJson(Json{{"id", toStd(id)},
                                  {"chatId", toStd(rigChat)},
                                  {"senderId", toStd(sender)},
                                  {"createdAt", "2026-01-01T00:00:00Z"},
                                  {"sequence", sequence},
                                  {"content", std::move(content)}});
}

// Keeps the order of the entries, so comparing the result checks the order of the menu as well as
// what is in it.
QStringList keysOf(const std::vector<MessageMenuAction> &entries) {
    QStringList keys;
    for (const auto &entry : entries)
        keys << entry.key;
    return keys;
}

// The view's state over the rig's store, with the actions reading it.
struct ActionsRig {
    // Makes a new store on the given rig and fills the view before the actions get it. The
    // defaults describe a group chat where pinning is allowed; a test passes other values to take
    // entries away, and a clock to place itself inside or past the edit window.
    explicit ActionsRig(TimelineRig &rig, const QString &kind = u"group"_s, bool canPin = true,
                        Clock clock = systemNow) {
        view.setTimeline(&rig.makeStore(false));
        view.setChatKind(kind);
        view.setSelfId(rig.me);
        view.setProperty("canPin", canPin);
        ConversationActions::Environment env;
        env.clock = std::move(clock);
        // Copied text lands in a list instead of the system clipboard. The lambda holds this, so
        // the rig has to stay where it was built.
        env.writeText = [this](const QString &text) { clipboard << text; };
        actions = std::make_unique<ConversationActions>(env, nullptr);
        actions->setView(&view);
    }
    TimelineStore &store() { return *view.timeline(); }

    // Declared before actions, which holds a plain pointer to it: members are destroyed in reverse
    // order, so the view outlives its reader.
    ConversationViewState view;
    std::unique_ptr<ConversationActions> actions;
    QStringList clipboard;
};

// Stands for an action that is available. A menu entry appears when its callback is set, so a
// callable that does nothing is enough to make one.
const std::function<void()> noop = [] {};

// The roster in pages of two; "boom" fails the load.
QCoro::Task<ChatMemberPage> rosterPage(QStringList ids, QStringList guests,
                                       std::optional<QString> cursor) {
    // The cursor is the index of the next id written in decimal, and none means the start. The
    // parameters are taken by value, so they live in the coroutine's frame and don't depend on the
    // caller's temporaries.
    const int from = cursor ? cursor->toInt() : 0;
    ChatMemberPage page;
    for (int i = from; i < std::min(from + 2, int(ids.size())); ++i) {
        // The failure is met on reaching the id, not at the start. With a, b, boom the first page
        // succeeds and the second throws, so the caller has to cope with a load that breaks
        // midway.
        if (ids[i] == u"boom")
            throw std::runtime_error("roster failed");
        ChatMember member;
        member.userId = ids[i];
        member.guest = guests.contains(ids[i]);
        page.items.push_back(member);
    }
    // A page without a cursor ends the paging. Seven ids give pages from 0, 2, 4 and 6: after the
    // third, 6 < 7 still sets a cursor; on the fourth, 8 < 7 fails and none is set.
    if (from + 2 < ids.size())
        page.nextCursor = QString::number(from + 2);
    co_return page;
}

// Gives the three answers a lookup can have: an exception for "fails", an empty optional for
// "left", and a user for any other id. The empty answer is a valid result and must not be treated
// like the exception.
QCoro::Task<std::optional<WorkspaceUser>> directoryAnswer(QString id) {
    if (id == u"fails")
        throw std::runtime_error("directory failed");
    if (id == u"left")
        co_return std::nullopt;
    co_return WorkspaceUser::fromJson(Json{{"id", toStd(id)}, {"displayName", "Кто-то"}});
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for its
// namesake, which then runs once per row. Pure helpers are called directly; the flows build their
// own rig with a fake backend, so no state passes between tests. Effects that arrive later are
// awaited with awaitTask, runUntil or QTRY macros, and "nothing happened" is checked after a short
// wait or once the exchanges are idle.
class TestMessageActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entriesKeepTheirOrderAndTexts() {
        // Filled by position: nine callbacks and two flags, the flags being the pinned and
        // threaded set further down. Reordering the struct's fields silently changes what this
        // line means.
        MessageMenuInputs all{noop, noop, noop, noop, noop, noop, false, noop, false, noop, noop};
        auto entries = messageMenuActions(all);
        QCOMPARE(keysOf(entries),
                 (QStringList{u"reply"_s, u"thread"_s, u"copy"_s, u"pin"_s, u"forward"_s,
                              u"select"_s, u"edit"_s, u"receipts"_s, u"delete"_s}));
        QStringList labels;
        QList<int> icons;
        for (const auto &entry : entries) {
            labels << entry.label;
            icons << entry.icon;
            // Exactly one entry is marked destructive, so an entry added with that mark fails here
            // even if its key and label are expected.
            QCOMPARE(entry.destructive, entry.key == u"delete");
        }
        QCOMPARE(labels, (QStringList{u"Ответить"_s, u"Обсудить в ветке"_s, u"Скопировать"_s,
                                      u"Закрепить"_s, u"Переслать"_s, u"Выбрать"_s, u"Изменить"_s,
                                      u"Кто прочитал"_s, u"Удалить"_s}));
        QCOMPARE(icons, (QList<int>{0xE22A, 0xE40D, 0xE09E, 0xE259, 0xE229, 0xE3FB, 0xE1F9, 0xE38E,
                                    0xE18E}));

        // The two flags change labels and an icon but neither keys nor positions, which is why
        // indexes 1 and 3 still find the thread and pin entries.
        all.pinned = true;
        all.threaded = true;
        entries = messageMenuActions(all);
        QCOMPARE(entries[1].label, u"Открыть ветку"_s);
        QCOMPARE(entries[3].label, u"Открепить"_s);
        QCOMPARE(int(entries[3].icon), 0xE2B6);

        // The other callbacks stay empty, and an empty callback yields no entry at all rather than
        // a disabled one. With none set the menu is empty.
        MessageMenuInputs deleteOnly;
        deleteOnly.remove = noop;
        QCOMPARE(keysOf(messageMenuActions(deleteOnly)), QStringList{u"delete"_s});
        QVERIFY(messageMenuActions({}).empty());
    }

    // The content travels through the table as JSON bytes and is parsed again in the test.
    // QByteArray copies the characters, so the temporary string made by dump() may go at the end
    // of the statement.
    void copyableText_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // "-" for none
        QTest::newRow("text") << QByteArray(textContent(u"Привет"_s).dump().c_str()) << u"Привет"_s;
        QTest::newRow("snippet")
            << QByteArray(R"({"type":"snippet","version":1,"data":{"title":"t","language":"cpp",
                "source":"int x;"},"fallback":"t"})")
            << u"int x;"_s;
        QTest::newRow("caption")
            << QByteArray(pictureContent("ready", "ready", u"Подпись"_s).dump().c_str())
            << u"Подпись"_s;
        // This picture and the unknown kind below both carry a fallback text, yet neither is
        // copyable: the fallback must not be offered as if it were the message's own text.
        QTest::newRow("picture alone")
            << QByteArray(pictureContent("ready", "ready").dump().c_str()) << u"-"_s;
        QTest::newRow("unknown kind")
            << QByteArray(R"({"type":"poll","version":1,"data":{},"fallback":"Опрос"})") << u"-"_s;
    }
    void copyableText() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const Message message = messageOf(u"m1"_s, u"u1"_s, 1, Json::parse(content.toStdString()));
        // The qualified name is needed: inside the class, the slot of the same name hides the free
        // function.
        QCOMPARE(velmorix::copyableText(message).value_or(u"-"_s), expected);
    }

    // The default rig is a group chat with pinning allowed. Receipts and delete are there for an
    // own message and missing for another's. Pending, failed and deleted messages offer nothing,
    // so their expected list is empty.
    void menuOverMessageStates_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("expected");
        const QStringList ownText{u"reply"_s,  u"copy"_s,     u"pin"_s,   u"forward"_s,
                                  u"select"_s, u"receipts"_s, u"delete"_s};
        QTest::newRow("own text") << u"own"_s << ownText;
        QTest::newRow("another's text, no moderation")
            << u"theirs"_s
            << QStringList{u"reply"_s, u"copy"_s, u"pin"_s, u"forward"_s, u"select"_s};
        QTest::newRow("pending") << u"pending"_s << QStringList{};
        QTest::newRow("failed") << u"failed"_s << QStringList{};
        QTest::newRow("deleted") << u"deleted"_s << QStringList{};
        // Compared with the own text only copy is missing, because this picture has no caption. A
        // scan in progress does not take forward away.
        QTest::newRow("picture being scanned")
            << u"scanning"_s << QStringList{u"reply"_s,  u"pin"_s,      u"forward"_s,
                                            u"select"_s, u"receipts"_s, u"delete"_s};
    }
    void menuOverMessageStates() {
        QFETCH(QString, state);
        QFETCH(QStringList, expected);
        TimelineRig rig;
        ActionsRig ui(rig);
        Message message = messageOf(u"m1"_s, state == u"theirs" ? rig.bob : rig.me, 1,
                                    state == u"scanning" ? pictureContent("ready", "pending")
                                                         : textContent(u"Текст"_s));
        // copyWith returns a changed message and leaves the original as it was, so the result has
        // to be assigned back.
        if (state == u"pending")
            message = message.copyWith(MessageDelivery::pending);
        if (state == u"failed")
            message = message.copyWith(MessageDelivery::failed);
        // Having a deletedAt is what makes the message deleted; its creation time serves as well
        // as any other moment.
        if (state == u"deleted")
            message.deletedAt = message.createdAt;
        Access::show(ui.store(), message);
        // Joined into one string, a mismatch prints both lists whole instead of the first
        // differing item.
        QCOMPARE(keysOf(ui.actions->entriesFor(u"m1"_s)).join(u','), expected.join(u','));
        // hasMenu, menuFor and entriesFor must agree for every state, or a row would announce a
        // menu that opens empty.
        QCOMPARE(ui.actions->hasMenu(u"m1"_s, 0), !expected.isEmpty());
        QCOMPARE(ui.actions->menuFor(u"m1"_s).isEmpty(), expected.isEmpty());
    }

    // Live messages only add rows: every row shown keeps what it offers and
    // is not asked again (a flood brings dozens a frame). A change of a shown
    // message asks again.
    void liveMessagesLeaveTheRevision() {
        TimelineRig rig;
        const QString first = rig.post(3).first();
        ActionsRig ui(rig);
        awaitTask(ui.store().load());
        QVERIFY(runUntil([&] { return ui.store().messages().size() == 3; }));
        // Lets changes still on their way after the load settle, so that the revision taken next
        // is a steady baseline.
        QTest::qWait(50);
        const int before = ui.actions->revision();
        rig.post(20);
        // The three loaded messages hold sequences 1 to 3, so the twenty new ones are 4 to 23 and
        // the store ends with 23. The wait below is on that total, which proves the rows really
        // arrived before the revision is compared.
        for (std::int64_t sequence = 4; sequence <= 23; ++sequence)
            rig.injectSequence(sequence);
        QVERIFY(runUntil([&] { return ui.store().messages().size() == 23; }));
        QTest::qWait(50);
        QCOMPARE(ui.actions->revision(), before);
        // The reaction changes a row already shown and takes the next sequence, 24. Only a
        // different revision is required, not a step of one.
        rig.messages->react(rigChat, first, rig.bob, u"👍"_s);
        rig.injectSequence(24);
        QVERIFY(runUntil([&] { return ui.actions->revision() != before; }));
    }

    // Two causes act together here: the direct chat removes receipts, and canPin being false
    // removes pin. What remains keeps its usual order.
    void directChatsOfferNoReceiptsAndSelectionHidesSelect() {
        TimelineRig rig;
        ActionsRig ui(rig, u"direct"_s, false);
        Access::show(ui.store(), messageOf(u"m1"_s, rig.me, 1, textContent(u"a"_s)));
        QCOMPARE(keysOf(ui.actions->entriesFor(u"m1"_s)),
                 (QStringList{u"reply"_s, u"copy"_s, u"forward"_s, u"select"_s, u"delete"_s}));
        QSignalSpy selectAsked(ui.actions.get(), &ConversationActions::selectRequested);
        // Choosing the entry only emits the request; the selection is not started by it. That
        // takes startSelection, and from then on the entry is gone, since the selection is already
        // active.
        ui.actions->choose(u"m1"_s, u"select"_s);
        QCOMPARE(selectAsked.size(), 1);
        ui.actions->startSelection(u"m1"_s);
        QVERIFY(ui.view.selection()->active());
        QVERIFY(!keysOf(ui.actions->entriesFor(u"m1"_s)).contains(u"select"_s));
    }

    // Within the edit window an own stored text offers "Изменить", which asks
    // the view to edit it; someone else's text and an own text past the
    // window do not.
    void ownRecentTextOffersEdit() {
        TimelineRig rig;
        Message own = messageOf(u"m1"_s, rig.me, 1, textContent(u"Черновик"_s));
        // The clock is counted from the message's own creation time, so the result doesn't depend
        // on when the test runs.
        const Instant now = own.createdAt + std::chrono::hours(1);
        ActionsRig ui(rig, u"group"_s, true, [now] { return now; });
        Access::show(ui.store(), own);
        Access::show(ui.store(), messageOf(u"m2"_s, rig.bob, 2, textContent(u"Чужое"_s)));
        const auto entries = ui.actions->entriesFor(u"m1"_s);
        QVERIFY(keysOf(entries).contains(u"edit"_s));
        // The age is no bar for this message, since both share the same creation time and clock;
        // it is the sender that rules the edit out.
        QVERIFY(!keysOf(ui.actions->entriesFor(u"m2"_s)).contains(u"edit"_s));
        QSignalSpy editAsked(ui.actions.get(), &ConversationActions::editRequested);
        ui.actions->choose(u"m1"_s, u"edit"_s);
        QCOMPARE(editAsked.size(), 1);
        QCOMPARE(editAsked[0][0].toString(), u"m1"_s);

        // The clock stands exactly at createdAt plus editWindow, and edit is already refused: the
        // end of the window is not part of it.
        ActionsRig late(rig, u"group"_s, true,
                        [created = own.createdAt] { return created + Message::editWindow; });
        Access::show(late.store(), own);
        QVERIFY(!keysOf(late.actions->entriesFor(u"m1"_s)).contains(u"edit"_s));
    }

    void copyPutsPlainTextAndReplyGoesToTheComposer() {
        TimelineRig rig;
        ActionsRig ui(rig);
        // The text looks like markup so that any interpretation or escaping on the way to the
        // clipboard would show up as a difference.
        Access::show(ui.store(), messageOf(u"m1"_s, rig.bob, 1, textContent(u"<b>как есть</b>"_s)));
        ui.actions->choose(u"m1"_s, u"copy"_s);
        QCOMPARE(ui.clipboard, QStringList{u"<b>как есть</b>"_s});

        QSignalSpy focus(ui.actions.get(), &ConversationActions::composerFocusRequested);
        // Reply does two things: the store gets the target and the composer is asked to take the
        // focus. Both are checked, as either could work without the other.
        ui.actions->choose(u"m1"_s, u"reply"_s);
        QCOMPARE(focus.size(), 1);
        QVERIFY(ui.store().replyTarget());
        QCOMPARE(ui.store().replyTarget()->id, u"m1"_s);
    }

    void deleteAsksFirstAndReportsARefusal() {
        TimelineRig rig;
        // The message is posted to the fake backend and then loaded, so the delete concerns a
        // message that the server side knows too.
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"удалить"_s)["id"]);
        ActionsRig ui(rig);
        awaitTask(ui.store().load());
        QSignalSpy asked(ui.actions.get(), &ConversationActions::confirmationRequested);
        QSignalSpy toasts(ui.actions.get(), &ConversationActions::toastRequested);

        // Choosing delete sends nothing yet. It emits a request whose first argument is a token
        // and whose second holds the dialog's texts; answerConfirmation uses the token to find the
        // action that waits.
        ui.actions->choose(id, u"delete"_s);
        QCOMPARE(asked.size(), 1);
        const auto options = asked[0][1].toMap();
        QCOMPARE(options[u"title"_s].toString(), u"Удалить сообщение?"_s);
        QCOMPARE(options[u"text"_s].toString(),
                 u"Его больше не увидит никто в этом чате, и вернуть будет нельзя."_s);
        QCOMPARE(options[u"confirmLabel"_s].toString(), u"Удалить"_s);
        // "Отмена" deletes nothing, and the token is spent.
        ui.actions->answerConfirmation(asked[0][0].toInt(), false);
        // The same token is answered again, this time with yes. Had the first answer left the
        // action waiting, this would delete a message the user chose to keep.
        ui.actions->answerConfirmation(asked[0][0].toInt(), true);
        // A request would go out asynchronously, so its absence means something only after the
        // event loop has had time to run.
        QTest::qWait(50);
        QVERIFY(rig.backend.requestsTo("DELETE", u"/v1/chats/c1/messages/"_s + id).isEmpty());

        // The refusal is put in place only now, so that the second round, with its new token in
        // asked[1], is the one that meets it.
        rig.backend.route("DELETE", u"/v1/chats/{chat}/messages/{message}"_s,
                          FakeResponse::error(403, u"forbidden"_s));
        ui.actions->choose(id, u"delete"_s);
        ui.actions->answerConfirmation(asked[1][0].toInt(), true);
        // The toast carries its text first and its tone second. The wording is left open, but it
        // may not be empty.
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][1].toInt(), int(AppToastTone::Failure));
        QVERIFY(!toasts[0][0].toString().isEmpty());
    }

    void pinTogglesAndUnpinNeedsTheRight() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.bob, u"важно"_s)["id"]);
        ActionsRig ui(rig);
        awaitTask(ui.store().load());
        ui.actions->choose(id, u"pin"_s);
        QTRY_VERIFY(ui.store().isPinned(id));
        // Another's text offers reply, copy, pin and so on, so the pin entry is at index 2. Its
        // key stays "pin" while the label changes, which is why the same choose call below unpins.
        QCOMPARE(ui.actions->entriesFor(id)[2].label, u"Открепить"_s);
        ui.actions->choose(id, u"pin"_s);
        QTRY_VERIFY(!ui.store().isPinned(id));

        // This pin is made on the backend by the other user, so the store has to learn of it
        // instead of setting it through its own action.
        rig.messages->pinMessage(rigChat, id, rig.bob);
        QTRY_VERIFY(ui.store().isPinned(id));
        ui.view.setProperty("canPin", false);
        // unpinById takes an id and doesn't go through a menu entry, so it has to check the right
        // itself. Without canPin the call does nothing, and once the right is back the very same
        // call works.
        ui.actions->unpinById(id);
        QTest::qWait(50);
        QVERIFY(ui.store().isPinned(id));
        ui.view.setProperty("canPin", true);
        ui.actions->unpinById(id);
        QTRY_VERIFY(!ui.store().isPinned(id));
    }

    // Each row names a user, the kind of chat and the outcome. The person's name in the texts is
    // the mention's own label, passed in by the test, and not a name found by a lookup. Outcomes
    // that open something have an empty text.
    void mentionTaps_data() {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("external");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        using K = MentionOutcome::Kind;
        QTest::newRow("known person") << u"known"_s << false << int(K::openUser) << QString();
        // The same known person gives a card instead of the profile once the chat is external, so
        // the chat is taken into account even when the person is found at once.
        QTest::newRow("known, external chat")
            << u"known"_s << true << int(K::showCard) << QString();
        QTest::newRow("unknown in an external chat")
            << u"stranger"_s << true << int(K::caution) << u"Профиль Гость недоступен"_s;
        QTest::newRow("a guest the timeline knows")
            << u"timeline-guest"_s << false << int(K::caution) << u"Профиль Гость недоступен"_s;
        QTest::newRow("a guest on a later roster page")
            << u"roster-guest"_s << false << int(K::caution) << u"Профиль Гость недоступен"_s;
        QTest::newRow("found on a later page")
            << u"member"_s << false << int(K::openUser) << QString();
        // This person is on the roster, yet the directory answers with nothing: a caution. The
        // next row's person is on the roster too, but there the lookup throws, which is a failure.
        // The two must stay distinct.
        QTest::newRow("left the workspace")
            << u"left"_s << false << int(K::caution) << u"Гость больше не в workspace"_s;
        QTest::newRow("the directory fails")
            << u"fails"_s << false << int(K::failure) << u"Не удалось открыть профиль"_s;
        QTest::newRow("the roster fails")
            << u"after-boom"_s << false << int(K::failure) << u"Не удалось открыть профиль"_s;
    }
    void mentionTaps() {
        QFETCH(QString, userId);
        QFETCH(bool, external);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The usual roster fills four pages of two. The guest at index 3 is on the second page,
        // the member at index 4 on the third. For "after-boom" the list breaks on the second page,
        // before the person could be found.
        const QStringList roster =
            userId == u"after-boom"
                ? QStringList{u"a"_s, u"b"_s, u"boom"_s}
                : QStringList{u"a"_s,      u"b"_s,    u"c"_s,    u"roster-guest"_s,
                              u"member"_s, u"left"_s, u"fails"_s};
        // Shared, because the lambda that counts is moved into resolveMention with the sources,
        // while the test reads the count afterwards.
        auto pages = std::make_shared<int>(0);
        MentionSources sources;
        sources.external = external;
        sources.known = [](const QString &id) -> std::optional<WorkspaceUser> {
            if (id == u"known")
                return WorkspaceUser::fromJson(Json{{"id", "known"}});
            return std::nullopt;
        };
        sources.knownAsGuest = [](const QString &id) { return id == u"timeline-guest"; };
        sources.loadMembers = [roster, pages](std::optional<QString> cursor) {
            ++*pages;
            return rosterPage(roster, {u"roster-guest"_s}, std::move(cursor));
        };
        sources.resolve = [](QString id) { return directoryAnswer(std::move(id)); };
        const MentionOutcome outcome =
            awaitTask(resolveMention({userId, u"Гость"_s}, std::move(sources)));
        // The kind is compared as an int since the table stores it that way.
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.text, text);
        // The roster is paged through only for people the directory lacks.
        if (userId == u"member")
            QCOMPARE(*pages, 3);
        if (userId == u"known")
            QCOMPARE(*pages, 0);
    }

    void draggedMessages() {
        // The picture is still being scanned and may be dragged all the same. What rules a message
        // out is being unsent, being deleted or having no file, as the checks below show in turn.
        Message picture = messageOf(u"m1"_s, u"u1"_s, 1, pictureContent("ready", "pending"));
        const auto dragged = draggedMessageOf(picture);
        QVERIFY(dragged);
        QCOMPARE(dragged->messageId, u"m1"_s);
        QCOMPARE(dragged->chatId, rigChat);
        QCOMPARE(dragged->fileName, u"photo.png"_s);
        QVERIFY(!draggedMessageOf(picture.copyWith(MessageDelivery::pending)));
        QVERIFY(!draggedMessageOf(picture.copyWith(MessageDelivery::failed)));
        picture.deletedAt = picture.createdAt;
        QVERIFY(!draggedMessageOf(picture));
        QVERIFY(!draggedMessageOf(messageOf(u"m2"_s, u"u1"_s, 2, textContent(u"a"_s))));
    }

    void directChatHeaderReadsThePersonsPresence() {
        DirectoryRig directory;
        // Taken from the current time so that the subtitle says "вчера" on whatever day the test
        // runs. The value is sent in UTC, and the expected text uses local hours, so the
        // conversion back is tested as well.
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        directory.people.push_back(
            Json{{"id", "u-bob"},
                 {"displayName", "Боб Петров"},
                 {"directChatId", "c1"},
                 {"presence",
                  {{"status", "offline"},
                   {"lastSeenAt", toStd(yesterday.toUTC().toString(Qt::ISODate))}}}});
        awaitTask(directory.store->load());
        ConversationViewState view;
        // The view is told only the chat's id and kind. The name comes from the directory entry
        // whose directChatId equals that id, so the directory has to be loaded with the person in
        // it.
        view.setDirectory(directory.store.get());
        view.setChatId(u"c1"_s);
        view.setChatKind(u"direct"_s);
        QCOMPARE(view.title(), u"Боб Петров"_s);
        QCOMPARE(view.initials(), u"БП"_s);
        QCOMPARE(view.subtitle(), u"Был(а) в сети вчера в "_s + yesterday.toString(u"HH:mm"_s));
        QCOMPARE(view.subtitleTone(), u"grey"_s);
    }

    void reactionChips_data() {
        QTest::addColumn<QStringList>("catalogue");
        QTest::addColumn<QString>("chips"); // emoji:count:own:tappable, in order
        // The catalogue decides the order before the counts do: the unicorn has the highest count,
        // 3, but comes last for not being in the catalogue, and can't be tapped. With an empty
        // catalogue the chips follow the order of the counts list.
        QTest::newRow("catalogue order first, then the rest")
            << QStringList{u"👍"_s, u"🔥"_s} << u"👍:1:0:1 🔥:2:1:1 🦄:3:0:0"_s;
        QTest::newRow("empty catalogue: only the own one is tappable")
            << QStringList{} << u"🦄:3:0:0 🔥:2:1:1 👍:1:0:0"_s;
    }
    void reactionChips() {
        QFETCH(QStringList, catalogue);
        QFETCH(QString, chips);
        MessageReactions reactions;
        reactions.counts = {{u"🦄"_s, 3}, {u"🔥"_s, 2}, {u"👍"_s, 1}};
        reactions.currentUserReaction = u"🔥"_s;
        QStringList got;
        for (const auto &chip : velmorix::reactionChips(reactions, catalogue, true))
            got << u"%1:%2:%3:%4"_s.arg(chip.emoji)
                       .arg(chip.count)
                       .arg(int(chip.own))
                       .arg(int(chip.tappable));
        QCOMPARE(got.join(u' '), chips);
        // With the last argument false no chip is tappable, neither the own one nor those from the
        // catalogue.
        for (const auto &chip : velmorix::reactionChips(reactions, catalogue, false))
            QVERIFY(!chip.tappable);
    }

    void hoverRow() {
        // Compares labels, because the thread action's label is what changes between the first two
        // cases.
        const auto keys = [](const std::vector<HoverAction> &actions) {
            QStringList list;
            for (const auto &a : actions)
                list << a.label;
            return list;
        };
        QCOMPARE(keys(hoverActions(true, true, true, true)),
                 (QStringList{u"Ответить"_s, u"Открыть ветку"_s, u"Переслать"_s}));
        // The last two arguments go off together here: forward disappears, and the thread action
        // goes from "open" to "discuss".
        QCOMPARE(keys(hoverActions(true, true, false, false)),
                 (QStringList{u"Ответить"_s, u"Обсудить в ветке"_s}));
        // With everything off the row is empty.
        QVERIFY(hoverActions(false, false, false, false).empty());
    }

    void menuLayout() {
        // The screen less 8 px at the top and bottom leaves a band of 784 px; for the 400 px high
        // screen further down the band is 384 px.
        const QSizeF screen(400, 800);
        MenuLayout layout{screen, {}, QRectF(20, 300, 200, 60), false, 40};
        // No card: one gap, the stack centred in the band.
        auto placed = layout.place(QSizeF(296, 44), QSizeF(240, 60), std::nullopt);
        QVERIFY(!placed.card);
        // The stack is 44 + 60 + 8 = 112 px high, so (784 - 112) / 2 = 336 px stay free above it
        // and the strip starts at 344. The subject follows at 344 + 44 + 8 = 396.
        QCOMPARE(placed.strip->top(), 8 + (784 - (44 + 60 + 8)) / 2.0);
        QCOMPARE(placed.subject->top(), placed.strip->bottom() + 8);
        QCOMPARE(placed.strip->left(), 20.0);

        // A tall subject stops at 360 px and at what the band leaves.
        QCOMPARE(layout.subjectLimit(QSizeF(296, 44), QSizeF(200, 300)).height(), 360.0);
        const MenuLayout small{QSizeF(400, 400), {}, {}, false, 0};
        // Here the band decides: 384 - 44 - 200 leaves 140, and the two gaps of 8 bring it to 124,
        // below the cap.
        QCOMPARE(small.subjectLimit(QSizeF(296, 44), QSizeF(200, 200)).height(),
                 384.0 - 44 - 200 - 16);
        // Strip and card together exceed the band, and the sum would come to -232. The limit stops
        // at 0, so no negative size gets out.
        QCOMPARE(small.subjectLimit(QSizeF(296, 300), QSizeF(200, 300)).height(), 0.0);
        QCOMPARE(small.cardLimit().height(), 0.52 * 384);

        // Another's message: the card lines up with the bubble inside the
        // subject, 40 px in.
        placed = layout.place(std::nullopt, QSizeF(240, 60), QSizeF(200, 100));
        QCOMPARE(placed.subject->left(), 20.0);
        QCOMPARE(placed.card->left(), 60.0);

        // An own message at the right edge: right-aligned, kept 8 px in.
        const MenuLayout own{screen, {}, QRectF(200, 300, 200, 60), true, 0};
        placed = own.place(QSizeF(296, 44), QSizeF(200, 60), QSizeF(220, 100));
        QCOMPARE(placed.strip->right(), 392.0);
        QCOMPARE(placed.subject->right(), 392.0);
        QCOMPARE(placed.card->right(), 392.0);

        // Wider than W - 16: centred instead of clamped.
        QCOMPARE(own.across(390, QRectF(0, 0, 10, 10)), 5.0);
        QCOMPARE(own.across(420, QRectF(0, 0, 10, 10)), 0.0);
        // A stack taller than the band starts at its top.
        placed = small.place(QSizeF(296, 44), QSizeF(200, 300), QSizeF(200, 200));
        QCOMPARE(placed.strip->top(), 8.0);
    }

    void stripOffset_data() {
        QTest::addColumn<int>("choices");
        QTest::addColumn<int>("chosen"); // -1 for none
        QTest::addColumn<double>("offset");
        // A choice is 36 px wide and 288 px are visible, so eight fit. Choice 12 starts at 432;
        // less half of the remaining 252 px, that is 126, the offset is 306.
        QTest::newRow("far down is centred") << 20 << 12 << 12 * 36 - (288 - 36) / 2.0;
        // Centring would give -126, which is held at 0.
        QTest::newRow("the first stays at 0") << 20 << 0 << 0.0;
        // Centring choice 19 would give 684 - 126 = 558, but the content ends at 720, so the
        // offset stops at 720 - 288 = 432.
        QTest::newRow("the last stops at the end") << 20 << 19 << 20 * 36 - 288.0;
        QTest::newRow("none chosen") << 20 << -1 << 0.0;
        // Five choices take 180 px and fit in 288, so there is nothing to scroll even with the
        // last one chosen.
        QTest::newRow("no overflow") << 5 << 4 << 0.0;
    }
    void stripOffset() {
        QFETCH(int, choices);
        QFETCH(int, chosen);
        QFETCH(double, offset);
        QStringList list;
        for (int i = 0; i < choices; ++i)
            list << QString::number(i);
        // "x" is not in the list, which holds only numbers, and so stands for a choice that can't
        // be found.
        QCOMPARE(stripOffsetOfChosen(list, chosen < 0 ? u"x"_s : list[chosen], 288), offset);
    }

    void pinnedBarCycles() {
        PinnedBarState bar;
        QSignalSpy opened(&bar, &PinnedBarState::openRequested);
        QVERIFY(bar.currentId().isEmpty());
        // Without pins a step has nothing to open and must not emit a request with an empty id.
        bar.step();
        QCOMPARE(opened.size(), 0);

        bar.setPins({{u"p1"_s, 1, u"первое"_s}, {u"p2"_s, 2, {}}, {u"p3"_s, 3, u"третье"_s}});
        QStringList seen;
        QStringList opens;
        // A step opens the pin shown and then moves to the one before it, wrapping from the first
        // to the last. Starting at p3, four steps open p3, p2, p1 and p3 and leave p2 shown.
        // takeFirst also empties the spy, so the count at the end of the test starts from zero.
        for (int i = 0; i < 4; ++i) {
            seen << bar.title();
            bar.step();
            opens << opened.takeFirst()[0].toString();
        }
        QCOMPARE(seen, (QStringList{u"Закреплённое 3 из 3"_s, u"Закреплённое 2 из 3"_s,
                                    u"Закреплённое 1 из 3"_s, u"Закреплённое 3 из 3"_s}));
        QCOMPARE(opens, (QStringList{u"p3"_s, u"p2"_s, u"p1"_s, u"p3"_s}));
        QCOMPARE(bar.currentId(), u"p2"_s);
        // p2 was given no preview text, so a general word takes its place instead of an empty
        // line.
        QCOMPARE(bar.preview(), u"Сообщение"_s);
        // The shown pin goes: back to the last one.
        bar.setPins({{u"p1"_s, 1, u"первое"_s}, {u"p3"_s, 3, u"третье"_s}});
        QCOMPARE(bar.currentId(), u"p3"_s);

        // A single pin has no number in its title. Stepping opens it each time and stays on it.
        bar.setPins({{u"p1"_s, 1, u"одно"_s}});
        QCOMPARE(bar.title(), u"Закреплённое сообщение"_s);
        bar.step();
        bar.step();
        QCOMPARE(opened.size(), 2);
        QCOMPARE(bar.currentId(), u"p1"_s);
    }

    // lit holds the expected segment for each pin index. From two pins up the listed values equal
    // index * 4 / (count - 1) rounded down once there are five or more: for seven pins, index 4
    // gives 16 / 6 = 2.67, so segment 2. The first pin lights the first segment and the last pin
    // the last one.
    void pinTicks_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("lit"); // per index
        QTest::newRow("one") << 1 << QList<int>{0};
        QTest::newRow("five") << 5 << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("six") << 6 << QList<int>{0, 0, 1, 2, 3, 4};
        QTest::newRow("seven") << 7 << QList<int>{0, 0, 1, 2, 2, 3, 4};
        QTest::newRow("ten") << 10 << QList<int>{0, 0, 0, 1, 1, 2, 2, 3, 3, 4};
    }
    void pinTicks() {
        QFETCH(int, count);
        QFETCH(QList<int>, lit);
        // There is one segment per pin up to five; beyond that neighbouring pins share a segment.
        QCOMPARE(pinTickSegments(count), std::min(count, 5));
        for (int i = 0; i < count; ++i)
            QCOMPARE(pinTickHighlight(count, i), lit[i]);
    }

    void receiptSectionsByState() {
        // Covers the three states. "a" counts as read though its first flag is false, so the
        // second flag is enough by itself and a read message needs no delivery mark.
        const std::vector<ReceiptDetail> details{{u"a"_s, false, true},
                                                 {u"b"_s, true, false},
                                                 {u"c"_s, false, false},
                                                 {u"gone"_s, false, false}};
        // A person without a name is still listed, under a general word, so the number in the
        // section's title matches its rows. "gone" comes after "c", as in the input.
        const auto sections = receiptSections(details, [](const QString &id) {
            return id == u"gone" ? std::nullopt : std::optional<QString>(id.toUpper());
        });
        QCOMPARE(sections.size(), std::size_t(3));
        QCOMPARE(sections[0].title, u"Прочитали — 1"_s);
        QCOMPARE(sections[0].people[0].name, u"A"_s);
        QCOMPARE(sections[0].people[0].status, u"Прочитано"_s);
        QCOMPARE(sections[1].title, u"Получили — 1"_s);
        QCOMPARE(sections[1].people[0].status, u"Доставлено"_s);
        QCOMPARE(sections[2].title, u"Ещё не видели — 2"_s);
        QCOMPARE(sections[2].people[1].name, u"Участник"_s);
        QCOMPARE(sections[2].people[1].status, u"Отправлено"_s);
        // No details give no sections, not three with a zero. The name lookup is empty here, which
        // works because there is nobody to look up.
        QVERIFY(receiptSections({}, {}).empty());
    }

    void receiptSheetReloadsOnceAfterABurst() {
        TimelineRig rig;
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"кто?"_s)["id"]);
        auto &store = rig.makeStore(false);
        awaitTask(store.load());
        const QString path = u"/v1/chats/c1/messages/"_s + id + u"/receipts"_s;
        ReceiptSheetState sheet;
        sheet.setProperty("timeline", QVariant::fromValue(&store));
        sheet.setProperty("messageId", id);
        sheet.setReloadDelayMs(60);
        // The sheet counts as loading before start() is called, so it shows neither an empty
        // summary nor an error in the time before the first request.
        QVERIFY(sheet.loading());
        QVERIFY(!sheet.hasSummary());
        sheet.start();
        QTRY_VERIFY(sheet.hasSummary());
        QVERIFY(!sheet.loading());
        QCOMPARE(sheet.sections().size(), std::size_t(1));
        QCOMPARE(sheet.sections()[0].title, u"Ещё не видели — 1"_s);
        QCOMPARE(rig.backend.requestsTo("GET", path).size(), 1);

        // Three receipt events, one reload; other changes none. The quiet
        // time is long while the burst comes in, so that however slowly the
        // events arrive it cannot end between two of them; made short after
        // the burst, it ends once.
        sheet.setReloadDelayMs(60'000);
        // The sequences go on from the posted message's 1: these events are 2, 3 and 4, and the
        // later ones 5 and 6, without a gap.
        for (int i = 0; i < 3; ++i) {
            rig.inject(Json{{"id", "evt-r-" + std::to_string(i)},
                            {"type", "receipt.read"},
                            {"version", 1},
                            {"sequence", 2 + i},
                            {"data", {{"visibility", "group"}}},
                            {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}}});
        }
        // Once the exchanges are idle, the count of one shows that the events alone fetched
        // nothing and the reload is still waiting for its quiet time.
        QVERIFY(waitExchangesIdle(*rig.client));
        QCOMPARE(rig.backend.requestsTo("GET", path).size(), 1);
        // The reload is already waiting when the delay is changed, so the new value has to apply
        // to that waiting reload too; otherwise it would come only after the minute set above.
        sheet.setReloadDelayMs(60);
        QTRY_COMPARE(rig.backend.requestsTo("GET", path).size(), 2);
        // Waiting for idle once more gives a surplus reload the chance to show itself before the
        // count is checked again.
        QVERIFY(waitExchangesIdle(*rig.client));
        QCOMPARE(rig.backend.requestsTo("GET", path).size(), 2);

        // A failed reload keeps the summary and adds the failure under it.
        rig.backend.intercept = [&path](const RecordedRequest &request) {
            return request.path == path ? std::optional(FakeResponse::error(500, u"boom"_s))
                                        : std::nullopt;
        };
        rig.inject(Json{{"id", "evt-r-9"},
                        {"type", "receipt.read"},
                        {"version", 1},
                        {"sequence", 5},
                        {"data", {{"visibility", "group"}}},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}}});
        QTRY_VERIFY(!sheet.errorText().isEmpty());
        QVERIFY(sheet.hasSummary());
        QVERIFY(!sheet.loading());

        // The next successful load takes the failure away.
        rig.backend.intercept = nullptr;
        rig.inject(Json{{"id", "evt-r-10"},
                        {"type", "receipt.read"},
                        {"version", 1},
                        {"sequence", 6},
                        {"data", {{"visibility", "group"}}},
                        {"scope", {{"type", "chat"}, {"id", toStd(rigChat)}}}});
        QTRY_VERIFY(sheet.errorText().isEmpty());
        QVERIFY(sheet.hasSummary());
        sheet.dispose();
    }

    void aLargeChatGivesTotalsOnly() {
        TimelineRig rig;
        QStringList members{rig.me, rig.bob};
        // With the two people above, the chat has twelve members more than the limit for details,
        // so leaving out the sender still keeps the recipients over it.
        for (int i = 0; i < FakeMessagesBackend::receiptDetailsLimit + 10; ++i)
            members << u"user-%1"_s.arg(i);
        rig.membership.setChat(rigChat, members);
        const QString id = fromStd(rig.messages->post(rigChat, rig.me, u"всем"_s)["id"]);
        // One recipient has read the message and another has only received it. The delivered total
        // therefore has to be larger than the read total, which would catch the two being swapped.
        rig.messages->markSeen(rigChat, rig.bob, 1, true);
        rig.messages->markSeen(rigChat, u"user-0"_s, 1, false);
        auto &store = rig.makeStore(false);
        ReceiptSheetState sheet;
        sheet.setProperty("timeline", QVariant::fromValue(&store));
        sheet.setProperty("messageId", id);
        sheet.start();
        QTRY_VERIFY(sheet.hasSummary());
        QVERIFY(sheet.aggregate());
        // "<count> из <recipients>", in decimal.
        const QRegularExpression line(u"^(\\d+) из (\\d+)$"_s);
        const auto delivered = line.match(sheet.deliveredValue());
        const auto read = line.match(sheet.readValue());
        QVERIFY2(delivered.hasMatch() && read.hasMatch(), qPrintable(sheet.deliveredValue()));
        // The second number is the recipients, not those reached: it exceeds the limit though only
        // two people were marked.
        QVERIFY(delivered.captured(2).toInt() > FakeMessagesBackend::receiptDetailsLimit);
        QVERIFY(read.captured(1).toInt() >= 1);
        QVERIFY(delivered.captured(1).toInt() > read.captured(1).toInt());
        // Above the limit there are totals but no people, so the sheet must not show sections that
        // look like a complete list.
        QVERIFY(sheet.sections().empty());
    }

    void receiptSheetFailureBeforeAnySummary() {
        TimelineRig rig;
        auto &store = rig.makeStore(false);
        // Without a token the very first load fails, before there is any summary to keep.
        rig.token.reset();
        ReceiptSheetState sheet;
        sheet.setProperty("timeline", QVariant::fromValue(&store));
        sheet.setProperty("messageId", u"m1"_s);
        sheet.start();
        // A failure has to end the loading state too, or the sheet would wait forever beside its
        // error text.
        QTRY_VERIFY(!sheet.loading());
        QVERIFY(!sheet.hasSummary());
        QCOMPARE(sheet.errorText(), u"Сессия истекла"_s);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included here,
// after the class it refers to.
QTEST_MAIN(TestMessageActions)
#include "test_message_actions.moc"
