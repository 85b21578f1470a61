// The open-chat pane's state over a real chat list store, the messages fake
// and a directory route: rights in threads, pins in direct chats, forwarding
// several messages, the empty directory, the draft on the way out.
#include "open_chat_rig.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The forward dialog: the user picks `destination` and sends.
QCoro::Task<bool> pickAndSend(QPointer<ForwardStore> store, QString destination) {
    // The pointer clears itself when the store is destroyed, so a dialog that has lost its store
    // answers false and sends nothing.
    if (!store)
        co_return false;
    store->chooseDestination(destination);
    // QCoro tasks start eagerly, so the sending is already under way here. After the await only
    // its result is used and the store is not touched again.
    auto sending = store->send();
    co_return co_await std::move(sending);
}

// A thread start that takes a moment, or fails.
QCoro::Task<void> slowStart(QStringList *seen, QString messageId, QString title) {
    // This runs before the first suspension, so an accepted start is on record as soon as the call
    // returns. An empty title leaves a trailing bar: a start of m2 would read "m2|".
    seen->append(messageId + u'|' + title);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(50);
    // The 50 ms pause keeps the start in flight long enough for a test to try a second one; it
    // ends only while an event loop runs.
    co_await timer;
    // Thrown after the wait, so the failure reaches the pane through the awaited task, not out of
    // the call that made it.
    if (messageId == u"boom")
        throw std::runtime_error("start failed");
}

// Requests carrying a q item are left out: GET /v1/users counts, GET /v1/users?q=bob does not. The
// total covers everything the backend has recorded, so callers compare it with an earlier value.
int plainDirectoryLoads(const FakeBackend &backend) {
    int loads = 0;
    for (const RecordedRequest &request : backend.requestsTo("GET", u"/v1/users"_s))
        if (!request.query.hasQueryItem(u"q"_s))
            ++loads;
    return loads;
}

} // namespace

// Each test builds its own rig and signs in before a pane opens, so no state passes from one test
// to the next. Slots ending in _data supply the rows for the test of the same name. Checks that
// something did not happen follow a short fixed wait, because an absent request or signal cannot
// be awaited.
class TestOpenChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A start settles once when over, also after a failure; a second start
    // while one runs is dropped; without a starter it settles at once.
    void threadStartsSettle() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        QStringList seen;
        OpenChatInputs inputs;
        inputs.onStartThread = [&seen](QString messageId, QString title) {
            return slowStart(&seen, std::move(messageId), std::move(title));
        };
        OpenChatState &pane = rig.open(rig.group, std::nullopt, std::move(inputs));
        QSignalSpy settled(&pane, &OpenChatState::threadStartSettled);
        pane.startThread(u"m1"_s, u"План"_s);
        // The m1 start is still waiting on its timer, so this one must be dropped.
        pane.startThread(u"m2"_s, QString());
        QVERIFY(pane.startingThread());
        QCOMPARE(settled.size(), 0);
        QTRY_COMPARE(settled.size(), 1);
        // Had m2 been queued or run alongside, the list would also hold "m2|".
        QCOMPARE(seen, QStringList{u"m1|План"_s});
        pane.startThread(u"boom"_s, QString());
        // The failing start takes the count from 1 to 2. The busy flag must clear as well, or the
        // pane would go on dropping later starts.
        QTRY_COMPARE(settled.size(), 2);
        QVERIFY(!pane.startingThread());

        // Opened without inputs, so there is no onStartThread to call.
        OpenChatState &plain = rig.open(rig.group);
        QSignalSpy plainSettled(&plain, &OpenChatState::threadStartSettled);
        plain.startThread(u"m1"_s, QString());
        // Compared with no wait in between: the signal has to come from inside startThread itself.
        QCOMPARE(plainSettled.size(), 1);
    }

    void directChatMayPinAtOnce() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        OpenChatState &pane = rig.open(rig.direct);
        // Pinning is allowed here without moderator rights, so the two answers must not be derived
        // from one another.
        QVERIFY(pane.canPin());
        QVERIFY(!pane.moderator());
        // A direct chat is not a thread, so the pane hands out no thread controls at all.
        QVERIFY(!pane.threadControls(rig.ann));
    }

    void threadWithoutParentReadsItsOwnRights() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // The row names neither a parent nor a root, so the pane has only the thread's own id to
        // read rights from.
        const auto orphan = ChatListItem::fromJson(
            Json{{"id", "t-orphan"}, {"type", "thread"}, {"title", "Без родителя"}});
        OpenChatState &pane = rig.open(u"t-orphan"_s, orphan);
        QCOMPARE(pane.rightsChatId(), u"t-orphan"_s);
        QVERIFY(runUntil([&] {
            return !rig.server.backend.requestsTo("GET", u"/v1/chats/t-orphan"_s).isEmpty();
        }));
        // The checks below are about requests that must not be made; the pause gives a stray one
        // time to show up.
        QTest::qWait(30);
        const auto controls = pane.threadControls(rig.ann);
        QVERIFY(controls);
        QVERIFY(!controls->parentTitle);
        controls->openParent(); // inert
        controls->openRoot();
        QVERIFY(!controls->root);
        QVERIFY(!pane.hasThreadRoot());
        // With no root known there is no message to fetch, so no recorded path may touch messages.
        for (const RecordedRequest &request : rig.server.backend.requests())
            QVERIFY2(!request.path.contains(u"/messages"_s), qPrintable(request.path));
        // The rights must not be read from some other chat either, such as the rig's group.
        QCOMPARE(rig.server.backend.requestsTo("GET", u"/v1/chats/"_s + rig.group).size(), 0);
    }

    // Who may rename and close a thread: a group admin or its creator; a
    // workspace admin is moderator in the view, yet may not manage it.
    void threadManageRule_data() {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("creator");
        QTest::addColumn<bool>("workspaceAdmin");
        QTest::addColumn<bool>("manage");
        QTest::addColumn<bool>("moderator");
        // Managing and moderating are separate answers. Here vera created the thread, so she
        // manages it without being a moderator; in the next row she moderates without managing.
        QTest::newRow("creator, no group admin") << "vera"
                                                 << "vera" << false << true << false;
        QTest::newRow("workspace admin, neither") << "vera"
                                                  << "bob" << true << false << true;
        QTest::newRow("group owner") << "ann"
                                     << "bob" << false << true << true;
        // Differs from the workspace admin row only in that flag, so the flag alone accounts for
        // moderator being true there.
        QTest::newRow("member") << "vera"
                                << "bob" << false << false << false;
    }
    void threadManageRule() {
        QFETCH(QString, viewer);
        QFETCH(QString, creator);
        QFETCH(bool, workspaceAdmin);
        QFETCH(bool, manage);
        QFETCH(bool, moderator);
        OpenChatRig rig;
        // Rows may name only vera or bob as creator, since any other name is turned into bob here.
        const QString creatorId = creator == u"vera" ? rig.vera : rig.bob;
        // The root message has to be posted first, because the thread is created from its id.
        const QString root =
            fromStd(rig.messages.post(rig.group, rig.ann, u"Обсудим?"_s)["id"].get<std::string>());
        const QString thread =
            rig.server.chats.createThread(rig.group, root, creatorId, u"Обсуждение"_s);
        QVERIFY(rig.signIn(viewer + u"@x"_s));
        // Set before the pane opens, so the flag is in place when the pane reads the viewer's
        // standing.
        rig.workspaceAdmin = workspaceAdmin;
        // The row comes from the API, not from hand-written JSON, so its parent and root are as
        // the server fake gives them. The token is dereferenced, which needs the sign-in above.
        const ChatListItem row = awaitTask(rig.client->api->thread(*rig.token, thread));
        int parentOpened = 0;
        QString openedInParent;
        OpenChatInputs inputs;
        inputs.onOpenParent = [&] { ++parentOpened; };
        inputs.onOpenInParent = [&](const QString &id) { openedInParent = id; };
        OpenChatState &pane = rig.open(thread, row, std::move(inputs));
        // A thread with a parent takes its rights from that group, unlike the orphan above, which
        // reads its own.
        QCOMPARE(pane.rightsChatId(), rig.group);
        // The root message arrives after opening, and controls->root is dereferenced below, so the
        // test must not go on without it.
        QVERIFY(runUntil([&] { return pane.hasThreadRoot(); }));
        QTest::qWait(50); // the standing read
        QCOMPARE(pane.moderator(), moderator);

        const auto controls = pane.threadControls(rig.client->userId());
        QVERIFY(controls);
        QCOMPARE(controls->parentTitle, std::optional(u"Команда"_s));
        QCOMPARE(controls->root->id, root);
        controls->openParent();
        controls->openRoot();
        QCOMPARE(parentOpened, 1);
        QCOMPARE(openedInParent, root);
        // Rename and archive are callables that stay empty for a viewer who may not manage the
        // thread. Code using the controls has to test them before calling, as this test does by
        // returning early.
        QCOMPARE(bool(controls->rename), manage);
        QCOMPARE(bool(controls->archive), manage);
        QCOMPARE(pane.threadManageable(), manage);

        // What the view's root card and menu read, and their two ways out.
        // The sender unknown to the directory is named as the message names it.
        const QVariantMap card = pane.threadRootCard();
        QCOMPARE(card[u"authorName"_s].toString(), u"Анна"_s);
        QCOMPARE(card[u"text"_s].toString(), u"Обсудим?"_s);
        QCOMPARE(card[u"deleted"_s].toBool(), false);
        QCOMPARE(pane.threadRow()[u"title"_s].toString(), u"Обсуждение"_s);
        QCOMPARE(pane.threadRow()[u"notify"_s].toString(), u"all"_s);
        // The method is looked up by name at run time. Renaming it would still compile and show
        // only here, with parentOpened staying at 1.
        QMetaObject::invokeMethod(&pane, "openThreadParent");
        QMetaObject::invokeMethod(&pane, "openThreadRoot");
        QCOMPARE(parentOpened, 2);
        QCOMPARE(openedInParent, root);
        if (!manage)
            return;
        // Created only now, so the notifications from opening and loading are not counted as the
        // effect of the rename.
        QSignalSpy changed(&pane, &OpenChatState::changed);
        // The new name is trimmed before it is stored, and an empty optional means success; a
        // failure would come back as text.
        const auto renamed = awaitTask(controls->rename(u"  Новое имя  "_s));
        QCOMPARE(renamed, std::nullopt);
        // Read straight after the await, so the store's row must be updated before the rename task
        // finishes. The pane's own row may follow a little later, hence the retrying compare
        // below.
        QCOMPARE(rig.client->store->byId(thread)->title(), u"Новое имя"_s);
        // The menu follows the chat-list row, not the row the pane opened with.
        QTRY_COMPARE(pane.threadRow()[u"title"_s].toString(), u"Новое имя"_s);
        QVERIFY(!changed.isEmpty());
    }

    void threadCommandsWithoutSessionSayItExpired() {
        OpenChatRig rig;
        const QString root =
            fromStd(rig.messages.post(rig.group, rig.ann, u"Корень"_s)["id"].get<std::string>());
        const QString thread = rig.server.chats.createThread(rig.group, root, rig.ann, u"Ветка"_s);
        QVERIFY(rig.signIn(u"ann@x"_s));
        const ChatListItem row = awaitTask(rig.client->api->thread(*rig.token, thread));
        OpenChatState &pane = rig.open(thread, row);
        // The session ends after the pane has opened, so controls are still handed out and each
        // command has to find the missing token when it is called.
        rig.token.reset();
        const auto controls = pane.threadControls(rig.ann);
        QCOMPARE(awaitTask(controls->setNotify(u"none"_s)), std::optional(u"Сессия истекла"_s));
        QCOMPARE(awaitTask(controls->join(false)), std::optional(u"Сессия истекла"_s));
    }

    void forwardingSeveral_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("failing"); // index of a message the server no longer has
        QTest::addColumn<QString>("destination");
        // Counted from 1. With 0 the pane stays open, because the counter is raised before it is
        // compared and so never equals 0.
        QTest::addColumn<int>("closeAtRequest"); // the pane closes as this forward arrives
        QTest::addColumn<QString>("toast");      // "%T": the destination's title
        QTest::addColumn<int>("tone");
        QTest::addColumn<int>("requests");
        const int success = int(AppToastTone::Success);
        const int caution = int(AppToastTone::Caution);
        QTest::newRow("one into a listed chat")
            << 1 << -1 << "direct" << 0 << "Переслано в «%T»" << success << 1;
        // The destination has no row in the chat list, so there is no title to put in the toast
        // and a general wording is used.
        QTest::newRow("one into an unlisted chat")
            << 1 << -1 << "elsewhere" << 0 << "Сообщение переслано" << success << 1;
        // Forwarding into the chat already on screen sends its request but shows no toast.
        QTest::newRow("one into its own chat") << 1 << -1 << "source" << 0 << "" << 0 << 1;
        // A failure does not stop the rest: messages 0 and 2 go through and message 1 fails,
        // giving three requests, "2" and "1" in the text and the caution tone. The title is left
        // out although the chat is listed.
        QTest::newRow("three, the second failing")
            << 3 << 1 << "direct" << 0 << "Переслано: 2, не удалось: 1" << caution << 3;
        QTest::newRow("two into an unlisted chat")
            << 2 << -1 << "elsewhere" << 0 << "Переслано сообщений: 2" << success << 2;
        QTest::newRow("three into a listed chat")
            << 3 << -1 << "direct" << 0 << "Переслано в «%T»: 3" << success << 3;
        // The pane closes around the second request, so the third message is never sent and
        // nothing is reported.
        QTest::newRow("closed while forwarding") << 3 << -1 << "direct" << 2 << "" << 0 << 2;
    }
    void forwardingSeveral() {
        QFETCH(int, count);
        QFETCH(int, failing);
        QFETCH(QString, destination);
        QFETCH(int, closeAtRequest);
        QFETCH(QString, toast);
        QFETCH(int, tone);
        QFETCH(int, requests);
        OpenChatRig rig;
        rig.membership.extra.setChat(u"c-elsewhere"_s, {rig.ann, rig.bob});
        std::vector<Message> picked;
        for (int i = 0; i < count; ++i) {
            Json message = rig.messages.post(rig.group, rig.ann, u"Сообщение %1"_s.arg(i));
            // Only the local copy gets the new id. The fake keeps the posted message under its own
            // id, so forwarding "msg-gone" fails.
            if (i == failing)
                message["id"] = "msg-gone";
            picked.push_back(Message::fromJson(message));
        }
        QVERIFY(rig.signIn(u"ann@x"_s));
        OpenChatState &pane = rig.open(rig.group);
        // Any word other than direct or elsewhere means the open group itself, which is how
        // "source" gets its target.
        const QString target = destination == u"direct"      ? rig.direct
                               : destination == u"elsewhere" ? u"c-elsewhere"_s
                                                             : rig.group;
        // Takes the place of the dialog. pickAndSend receives its arguments by value, so the
        // coroutine holds its own copy of the target.
        pane.setForwardAsker([target](ForwardStore *store) { return pickAndSend(store, target); });
        int forwards = 0;
        QPointer<OpenChatState> guard(&pane);
        // The hook only counts forwards; returning an empty optional leaves the answer to the
        // fake.
        rig.server.backend.intercept = [&](const RecordedRequest &request) {
            // The path is tested first, so other requests do not raise the counter. Disposal waits
            // for the next event loop turn, which keeps the pane from being torn down while it is
            // still issuing this request, and the guard covers a pane destroyed by then.
            if (request.path.endsWith(u"/messages/forward"_s) && ++forwards == closeAtRequest)
                QTimer::singleShot(0, [guard] {
                    if (guard)
                        guard->dispose();
                });
            return std::optional<FakeResponse>();
        };
        QSignalSpy toasts(&pane, &OpenChatState::toastRequested);
        awaitTask(pane.forwardMany(picked));
        // Leaves time for a late toast or an extra request to appear before the counts are
        // compared.
        QTest::qWait(20);
        QCOMPARE(forwards, requests);
        if (toast.isEmpty()) {
            QCOMPARE(toasts.size(), 0);
            return;
        }
        QCOMPARE(toasts.size(), 1);
        // Only the rows sent to the direct chat contain %T, so looking up that one title is
        // enough.
        toast.replace(u"%T"_s, rig.client->store->byId(rig.direct)->title());
        QCOMPARE(toasts.first().at(0).toString(), toast);
        QCOMPARE(toasts.first().at(1).toInt(), tone);
    }

    void forwardDialogClosedShowsNothing() {
        OpenChatRig rig;
        const Message message =
            Message::fromJson(rig.messages.post(rig.group, rig.ann, u"Текст"_s));
        QVERIFY(rig.signIn(u"ann@x"_s));
        OpenChatState &pane = rig.open(rig.group);
        QSignalSpy asked(&pane, &OpenChatState::forwardDialogRequested);
        QSignalSpy toasts(&pane, &OpenChatState::toastRequested);
        // With no asker set, the pane asks through its signal, and does so before forwardMany
        // returns. Two messages still raise a single dialog.
        auto forwarding = pane.forwardMany({message, message});
        QCOMPARE(asked.size(), 1);
        // The forwarding task stays suspended until this answer; false ends it without a request
        // or a toast.
        pane.answerForward(false);
        awaitTask(std::move(forwarding));
        QCOMPARE(toasts.size(), 0);
        QVERIFY(rig.server.backend
                    .requestsTo("POST", u"/v1/chats/"_s + rig.direct + u"/messages/forward"_s)
                    .isEmpty());
    }

    // A directory that loaded empty is asked again once, after the frame,
    // when a group pane opens; a direct chat finds its person otherwise.
    void emptyDirectoryReloadedOnce_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<int>("reloads");
        QTest::newRow("group") << false << 1;
        QTest::newRow("direct") << true << 0;
    }
    void emptyDirectoryReloadedOnce() {
        QFETCH(bool, direct);
        QFETCH(int, reloads);
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // The rig has no people yet, so this load succeeds with nothing in it, which is the state
        // under test.
        awaitTask(rig.directory->load());
        QVERIFY(rig.directory->isEmpty());
        // Taken after the load above, so the later difference holds only what the pane itself
        // asked for.
        const int before = plainDirectoryLoads(rig.server.backend);
        OpenChatState &pane = rig.open(direct ? rig.direct : rig.group);
        QCOMPARE(plainDirectoryLoads(rig.server.backend), before); // not before the frame
        // The reload finds nobody again, and the wait is long enough to catch a pane that would
        // keep asking: the group row allows exactly one request.
        QTest::qWait(100);
        QCOMPARE(plainDirectoryLoads(rig.server.backend) - before, reloads);
        pane.dispose();
    }

    void directCounterpartFollowsTheDirectory() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        OpenChatState &pane = rig.open(rig.direct);
        QVERIFY(!pane.counterpart());
        // The person is added after the pane has opened, and directChatId ties him to this chat.
        // The pane has to pick him up from the next load without being reopened.
        rig.people.push_back(Json{
            {"id", toStd(rig.bob)}, {"displayName", "Борис"}, {"directChatId", toStd(rig.direct)}});
        awaitTask(rig.directory->load());
        QCOMPARE(pane.counterpartId(), rig.bob);
    }

    // The directory already knows a direct chat's person, so the lookup
    // answers inside start: the pane notifies once, after it is wired.
    void knownCounterpartNotifiesOnceWired() {
        OpenChatRig rig;
        rig.people.push_back(Json{
            {"id", toStd(rig.bob)}, {"displayName", "Борис"}, {"directChatId", toStd(rig.direct)}});
        QVERIFY(rig.signIn(u"ann@x"_s));
        awaitTask(rig.directory->load());
        OpenChatInputs inputs;
        inputs.chat = rig.client->store->byId(rig.direct);
        // Built by hand, so that the slot below can be connected between configure and start.
        OpenChatState pane;
        pane.configure(std::move(inputs), rig.services());
        QList<bool> wired;
        connect(&pane, &OpenChatState::changed, &pane, [&] {
            // Each notification records whether the draft sync, the pin right and the counterpart
            // were all in place. One sent too early would add false, and a repeated one a second
            // entry.
            wired.append(pane.hasDraftSync() && pane.canPin() && pane.counterpartId() == rig.bob);
        });
        pane.start();
        QCOMPARE(wired, QList<bool>{true});
        pane.dispose();
    }

    void closingSavesTheDraft() {
        OpenChatRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        OpenChatState &pane = rig.open(rig.group);
        QVERIFY(pane.hasDraftSync());
        // The pane is disposed of right after this, so the text can reach the server only through
        // the save made on closing.
        rig.composer.setText(u"Недописанное"_s);
        pane.dispose();
        const QString path = u"/v1/chats/"_s + rig.group + u"/draft"_s;
        // The write goes out asynchronously and dispose does not wait for it, so the request has
        // to be polled for.
        QVERIFY(runUntil([&] { return !rig.server.backend.requestsTo("PUT", path).isEmpty(); }));
        const Json body =
            Json::parse(rig.server.backend.requestsTo("PUT", path).last().body.toStdString());
        QCOMPARE(fromStd(body["text"].get<std::string>()), u"Недописанное"_s);
        // The write's answer lands before the rig goes.
        awaitTask(rig.client->store->draftWritesSettled(rig.group));
    }
};

// Runs the tests with a QCoreApplication, so nothing here may need a GUI application. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOpenChat)
#include "test_open_chat.moc"
