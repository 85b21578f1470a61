// The paging stores of the chat panes and the attachments catalogue: a
// group's threads, the archive, and a chat's media and files with their
// entries, deletions and loss, against the chats fake.

#include "chat_list_rig.h"
#include "features/chats/data/archived_chats_store.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/group_threads_store.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An entry that decodes as it stands, so a test changes just the key it is about. The name ends in
// .png whatever the MIME type, which means that the video checks rest on mimeType alone. Duration,
// preview and author are left out and added where needed.
Json entry(const QString &attachmentId, const QString &messageId,
           const QString &mime = u"image/png"_s) {
    return Json{{"attachmentId", toStd(attachmentId)},
                {"messageId", toStd(messageId)},
                {"fileName", toStd(attachmentId + u".png"_s)},
                {"mimeType", toStd(mime)},
                {"byteSize", 1024},
                {"downloadUrl", toStd(u"/v1/attachments/"_s + attachmentId + u"/download"_s)},
                {"messageCreatedAt", "2026-02-01T10:00:00Z"}};
}

// The array is created explicitly so that an empty list is sent as [] and not as null. Without a
// next cursor the key is still present, with null as its value, which marks the last page.
Json page(const QList<Json> &items, std::optional<QString> next = {}) {
    Json array = Json::array();
    for (const Json &item : items)
        array.push_back(item);
    return Json{{"items", array}, {"nextCursor", next ? Json(toStd(*next)) : Json(nullptr)}};
}

QStringList idsOf(const std::vector<ChatAttachmentEntry> &entries) {
    QStringList ids;
    for (const ChatAttachmentEntry &e : entries)
        ids << e.attachmentId;
    return ids;
}

QStringList idsOf(const std::vector<ChatListItem> &rows) {
    QStringList ids;
    for (const ChatListItem &r : rows)
        ids << r.id();
    return ids;
}

} // namespace

// The stores under test are built inside each test on the client's API and realtime connection.
// The fixture itself holds only the server, the signed-in client and the token they read.
class TestChatPaneStores : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Destroyed before the server by the reverse order of declaration, the same order that cleanup
    // follows.
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group;
    // Empty stands for a signed-out user; a test resets it to see what a store does without a
    // token.
    std::optional<QString> m_token;

    ChatsApi *api() { return m_client->api.get(); }
    std::function<std::optional<QString>()> token() {
        // The lambda reads the member at the time of each call, so a store built earlier sees a
        // token that is changed or reset later. It captures the fixture, which outlives the
        // stores.
        return [this] { return m_token; };
    }
    // Counts everything recorded so far in the test. Checks of "no further request" therefore
    // compare with an earlier count or with the running total.
    int requests(const QString &path) {
        return int(m_server->backend.requestsTo("GET", path).size());
    }
    QString attachmentsPath() { return u"/v1/chats/%1/attachments"_s.arg(group); }

private Q_SLOTS:
    // Ann creates the group here and Bob is the member. The stores get a token from a session
    // issued separately for them.
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_token = m_server->auth.issueSession(u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
    }
    void cleanup() {
        // Waits for running exchanges before anything is freed, so that no answer arrives once the
        // client and the server are gone.
        QVERIFY(m_client->exchangesIdle());
        m_client.reset();
        m_server.reset();
    }

    void entriesDecode() {
        struct Case {
            const char *name;
            Json value;
            bool decodes;
        };
        Json noTime = entry(u"a"_s, u"m"_s);
        noTime.erase("messageCreatedAt");
        Json badTime = entry(u"a"_s, u"m"_s);
        badTime["messageCreatedAt"] = "вчера";
        Json floatSize = entry(u"a"_s, u"m"_s);
        floatSize["byteSize"] = 10.5;
        // Only the id is empty here: the file name still comes out as ".png", so it is the id that
        // makes the entry fail.
        Json emptyId = entry(QString(), u"m"_s);
        Json emptyName = entry(u"a"_s, u"m"_s);
        emptyName["fileName"] = "";
        const QList<Case> cases = {
            {"a whole entry", entry(u"a"_s, u"m"_s), true},
            {"no message time", noTime, false},
            {"an unreadable message time", badTime, false},
            {"a size that is not an integer", floatSize, false},
            {"an empty attachment id", emptyId, false},
            {"an empty file name", emptyName, true},
            {"not an object", Json::array(), false},
        };
        // A failing row is reported by its name. The table sets the rule: the id must not be
        // empty, the time must be readable and the size an integer, while an empty name is
        // accepted.
        for (const Case &c : cases)
            QVERIFY2(ChatAttachmentEntry::tryFrom(c.value).has_value() == c.decodes, c.name);

        Json video = entry(u"v"_s, u"m"_s, u"video/mp4"_s);
        video["durationMs"] = 65000;
        video["previewStatus"] = "ready";
        video["previewUrl"] = "/p/v";
        video["author"] = {{"displayName", "Боб"}};
        const auto decoded = ChatAttachmentEntry::tryFrom(video);
        QVERIFY(decoded->isVideo() && !decoded->isImage());
        // 65000 ms is 65 seconds, one minute and five seconds, with the seconds padded to two
        // digits.
        QCOMPARE(decoded->readableDuration(), std::optional<QString>(u"1:05"_s));
        QCOMPARE(decoded->displayName, std::optional<QString>(u"Боб"_s));
        // 3723 seconds are 3600 + 120 + 3. From one hour on the hours lead and the minutes are
        // padded as well.
        video["durationMs"] = 3723000;
        QCOMPARE(ChatAttachmentEntry::tryFrom(video)->readableDuration(),
                 std::optional<QString>(u"1:02:03"_s));
        // A zero length counts as unknown, so no "0:00" is shown.
        video["durationMs"] = 0;
        QCOMPARE(ChatAttachmentEntry::tryFrom(video)->readableDuration(), std::nullopt);

        // Uses the entry decoded while the duration was still 65000. The attachment nevertheless
        // has no duration or size in pixels: the conversion leaves them out. Upload and scan are
        // set to ready although the entry has no such keys, and playback is unsupported even for a
        // video.
        const Attachment attachment = decoded->asAttachment();
        QCOMPARE(attachment.id, u"v"_s);
        QCOMPARE(attachment.status, UploadStatus::ready);
        QCOMPARE(attachment.scanStatus, ScanStatus::ready);
        QCOMPARE(attachment.previewStatus, PreviewStatus::ready);
        QCOMPARE(attachment.playbackStatus, PreviewStatus::unsupported);
        QCOMPARE(attachment.previewUrl, std::optional<QString>(u"/p/v"_s));
        QVERIFY(!attachment.width && !attachment.durationMs);

        // A page keeps the entries that decode.
        const auto read = ChatAttachmentPage::fromJson(page({entry(u"a"_s, u"m"_s), noTime}));
        // One unreadable entry costs only itself, not the page. An object without items, as in the
        // next check, reads as an empty page.
        QCOMPARE(int(read.items.size()), 1);
        QCOMPARE(ChatAttachmentPage::fromJson(Json::object()).items.size(), std::size_t(0));
    }

    void theCatalogueReadsEachTabOnceAtATimeAndDedupes() {
        // The answers are served in this order. The first is held back for 150 ms so that the
        // second open falls into the running read, and the second page repeats b to test the
        // removal of duplicates.
        m_server->backend.routeSequence(
            "GET", u"/v1/chats/{id}/attachments"_s,
            {FakeResponse::json(200,
                                page({entry(u"a"_s, u"m1"_s), entry(u"b"_s, u"m2"_s)}, u"c2"_s))
                 .after(150ms),
             FakeResponse::json(200, page({entry(u"b"_s, u"m2"_s), entry(u"c"_s, u"m3"_s)}))});
        // The first callback is called when the chat is lost, the second when the session is
        // refused. Neither is expected here, so both are empty.
        ChatAttachmentStore store(
            group, api(), [] {}, [] {}, m_client->realtime.get(), token());
        auto first = store.open(ChatAttachmentCategory::media);
        // Called while the first read is running, it must not send another request. Both tasks are
        // awaited before counting, so a late second request would show.
        auto again = store.open(ChatAttachmentCategory::media);
        QVERIFY(store.tab(ChatAttachmentCategory::media).loading);
        awaitTask(std::move(first));
        awaitTask(std::move(again));
        QCOMPARE(requests(attachmentsPath()), 1);
        const RecordedRequest sent = m_server->backend.requestsTo("GET", attachmentsPath()).first();
        QCOMPARE(sent.query.queryItemValue(u"category"_s), u"media"_s);
        QCOMPARE(sent.query.queryItemValue(u"limit"_s), u"30"_s);
        QCOMPARE(idsOf(store.tab(ChatAttachmentCategory::media).items),
                 (QStringList{u"a"_s, u"b"_s}));
        // Opened and read: opening again reads nothing.
        awaitTask(store.open(ChatAttachmentCategory::media));
        QCOMPARE(requests(attachmentsPath()), 1);
        // The pages a, b and b, c give a, b, c: the repeated b is skipped and keeps its first
        // position. The second page has no next cursor, so the tab ends up without one.
        awaitTask(store.loadMore(ChatAttachmentCategory::media));
        QCOMPARE(idsOf(store.tab(ChatAttachmentCategory::media).items),
                 (QStringList{u"a"_s, u"b"_s, u"c"_s}));
        QVERIFY(!store.tab(ChatAttachmentCategory::media).cursor);
        // The files tab is its own; it was never asked.
        QVERIFY(!store.tab(ChatAttachmentCategory::files).asked);
        store.dispose();
    }

    void deletionsAndDropsStayHidden() {
        m_server->backend.routeSequence(
            "GET", u"/v1/chats/{id}/attachments"_s,
            {FakeResponse::json(200,
                                page({entry(u"a"_s, u"m1"_s), entry(u"b"_s, u"m2"_s)}, u"c2"_s)),
             FakeResponse::json(200, page({entry(u"a2"_s, u"m1"_s), entry(u"d"_s, u"m4"_s),
                                           entry(u"b"_s, u"m2"_s)}))});
        ChatAttachmentStore store(
            group, api(), [] {}, [] {}, m_client->realtime.get(), token());
        awaitTask(store.open(ChatAttachmentCategory::media));
        // Attached after the first page has loaded, so that it counts only what the events and the
        // drop cause.
        QSignalSpy changes(&store, &ChatAttachmentStore::changed);
        const Json deleted = {
            {"type", "message.updated"},
            {"id", toStd(newUuidV7())},
            {"scope", {{"type", "chat"}, {"id", toStd(group)}}},
            {"data", {{"message", {{"id", "m1"}, {"deletedAt", "2026-02-02T00:00:00Z"}}}}}};
        Json edited = deleted;
        // A message with a null deletedAt is an ordinary edit, so the file of m2 must stay.
        edited["data"]["message"] = {{"id", "m2"}, {"deletedAt", nullptr}};
        QVERIFY(m_client->deliver({deleted, edited}));
        QCOMPARE(idsOf(store.tab(ChatAttachmentCategory::media).items), QStringList{u"b"_s});
        // Both events are delivered together, and only the removal of a changes what is shown,
        // which makes one signal.
        QCOMPARE(changes.count(), 1);
        // d is not loaded yet, so nothing shown changes and no signal follows. The store still has
        // to remember the id for the pages to come.
        store.drop(u"d"_s);
        QCOMPARE(changes.count(), 1);
        // The page brings a2, d and b. The first is hidden because its message m1 was deleted, the
        // second because it was dropped, and b is a duplicate, so the list stays as it was.
        awaitTask(store.loadMore(ChatAttachmentCategory::media));
        // m1's other file and the dropped one do not come back.
        QCOMPARE(idsOf(store.tab(ChatAttachmentCategory::media).items), QStringList{u"b"_s});
        store.dispose();
    }

    void failuresOfAPage() {
        struct Case {
            const char *name;
            FakeResponse answer;
            std::optional<QString> error;
            int revalidations;
            bool lost;
        };
        const QList<Case> cases = {
            {"a failure shows its text", FakeResponse::error(500, u"boom"_s),
             u"Не удалось загрузить вложения"_s, 0, false},
            {"a refused session revalidates", FakeResponse::error(401, u"invalid_session"_s),
             std::nullopt, 1, false},
            {"a gone chat is lost once", FakeResponse::error(404, u"chat_not_found"_s),
             std::nullopt, 0, true},
        };
        // A new store for each case, since a lost store stays lost and would spoil the cases after
        // it.
        for (const Case &c : cases) {
            m_server->backend.route("GET", u"/v1/chats/{id}/attachments"_s, c.answer);
            int revalidations = 0;
            int lost = 0;
            // The callbacks count into locals by reference. The counters are declared before the
            // store and so outlive it.
            ChatAttachmentStore store(
                group, api(), [&] { ++lost; }, [&] { ++revalidations; }, m_client->realtime.get(),
                token());
            awaitTask(store.open(ChatAttachmentCategory::files));
            // A reference and not a copy: the checks after the retry read the same tab again and
            // see its new state.
            const CatalogueTab &tab = store.tab(ChatAttachmentCategory::files);
            QVERIFY2(!tab.loading && !tab.loadingMore, c.name);
            QVERIFY2(tab.error == c.error, c.name);
            QVERIFY2(revalidations == c.revalidations, c.name);
            // The lost callback must be called exactly once in the case of the gone chat and not
            // at all in the others.
            QVERIFY2(store.isLost() == c.lost && lost == (c.lost ? 1 : 0), c.name);
            if (c.lost) {
                QVERIFY2(!tab.asked, c.name);
                // Lost for good: nothing is read again, the owner hears once.
                awaitTask(store.retry(ChatAttachmentCategory::files));
                // Reports the loss a second time directly; the counter must stay at one.
                store.lost();
                QVERIFY2(lost == 1, c.name);
            } else {
                // A retry after a failed first page reads it again.
                m_server->backend.route("GET", u"/v1/chats/{id}/attachments"_s,
                                        FakeResponse::json(200, page({entry(u"f"_s, u"m"_s)})));
                // This branch also covers the refused session: it left no error text, yet a retry
                // reads the first page all the same.
                awaitTask(store.retry(ChatAttachmentCategory::files));
                QVERIFY2(tab.items.size() == 1 && !tab.error, c.name);
            }
            store.dispose();
        }
        m_client->signOut();
        m_token.reset();
        ChatAttachmentStore signedOut(
            group, api(), [] {}, [] {}, m_client->realtime.get(), token());
        // The cases above have already sent requests to this path, so the count is compared with
        // its present value and not with zero.
        const int before = requests(attachmentsPath());
        awaitTask(signedOut.open(ChatAttachmentCategory::media));
        QCOMPARE(requests(attachmentsPath()), before);
        // Without a token the tab is not even marked as asked, which sets this apart from a read
        // that was sent and failed.
        QVERIFY(!signedOut.tab(ChatAttachmentCategory::media).asked);
    }

    void groupThreadsPageEachSection() {
        QStringList open;
        // A page holds 30 threads, so 32 give one full page and a second one with two.
        for (int i = 0; i < 32; ++i)
            open << m_server->chats.createThread(group, u"m-%1"_s.arg(i), ann, u"О%1"_s.arg(i));
        // The last argument creates the thread closed, which puts it in the archive section and
        // keeps it out of the 32 active ones.
        const QString closed = m_server->chats.createThread(group, u"m-x"_s, ann, u"З"_s, true);
        GroupThreadsStore store(api(), group, token());
        // Before the first load there is no cursor to go on from, so nothing is sent.
        awaitTask(store.loadMore());
        QCOMPARE(requests(u"/v1/chats/%1/threads"_s.arg(group)), 0);
        awaitTask(store.load());
        QCOMPARE(int(store.active().items.size()), 30);
        QVERIFY(store.active().loaded && store.active().nextCursor);
        awaitTask(store.loadMore());
        QCOMPARE(int(store.active().items.size()), 32);
        // The second page was the last, so this call sends nothing and the total stays at two
        // requests.
        awaitTask(store.loadMore());
        QCOMPARE(requests(u"/v1/chats/%1/threads"_s.arg(group)), 2);
        QVERIFY(!store.archive().loaded);
        // The first call reads the first page of the archive without a separate load, and brings
        // the total to three. The two sections page independently: the active one being complete
        // did not mark this one as loaded.
        awaitTask(store.loadArchive());
        QCOMPARE(idsOf(store.archive().items), QStringList{closed});
        awaitTask(store.loadArchive()); // no next page: nothing
        QCOMPARE(requests(u"/v1/chats/%1/threads"_s.arg(group)), 3);
        const auto asked =
            m_server->backend.requestsTo("GET", u"/v1/chats/%1/threads"_s.arg(group));
        QCOMPARE(asked.last().query.queryItemValue(u"state"_s), u"archived"_s);

        // A failed read keeps the threads and shows the text; the next one
        // clears it; a first-page load replaces the list.
        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::error(401, u"invalid_session"_s));
        awaitTask(store.load());
        // A refused session has its own text here, unlike the attachments catalogue, which shows
        // none and revalidates.
        QCOMPARE(store.active().error, std::optional<QString>(u"Сессия истекла"_s));
        QCOMPARE(int(store.active().items.size()), 32);
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/threads"_s,
            FakeResponse::json(200, {{"items", Json::array({m_server->chats.rowFor(
                                                   *m_server->chats.chat(open[0]), ann)})}}));
        // The answer holds a single thread. A result of one instead of 32 shows that load replaces
        // the list, where loadMore adds to it.
        awaitTask(store.load());
        QVERIFY(!store.active().error);
        QCOMPARE(idsOf(store.active().items), QStringList{open[0]});
        store.dispose();
    }

    void aFailingNextPageKeepsTheThreadsShown() {
        QStringList open;
        // 31 threads leave exactly one for the second page.
        for (int i = 0; i < 31; ++i)
            open << m_server->chats.createThread(group, u"m-%1"_s.arg(i), ann, u"О%1"_s.arg(i));
        GroupThreadsStore store(api(), group, token());
        awaitTask(store.load());
        QCOMPARE(int(store.active().items.size()), 30);
        // Remembered so that the failure can be checked to change neither the threads nor their
        // order.
        const QStringList first = idsOf(store.active().items);

        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::error(500, u"boom"_s));
        awaitTask(store.loadMore());
        QVERIFY(store.active().error);
        QVERIFY(!store.active().loading);
        QCOMPARE(idsOf(store.active().items), first);

        // The next successful read clears the error and adds its page.
        QString last;
        // Which thread the first page left out is worked out from the ids, so the test does not
        // depend on how the server sorts. Exactly one of the 31 is missing.
        for (const QString &id : open)
            if (!first.contains(id))
                last = id;
        QVERIFY(!last.isEmpty());
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/threads"_s,
            FakeResponse::json(
                200,
                {{"items", Json::array({m_server->chats.rowFor(*m_server->chats.chat(last), ann)})},
                 {"nextCursor", nullptr}}));
        // No load comes in between, so this works only if the failed read kept the cursor. The
        // list grows from 30 to 31.
        awaitTask(store.loadMore());
        QVERIFY(!store.active().error);
        QCOMPARE(int(store.active().items.size()), 31);
        store.dispose();
    }

    void theArchivePagesWithoutDuplicatesAndRefreshWins() {
        const QString a = m_server->chats.createGroup(m_server->workspace, ann, u"А"_s, {bob});
        const Json rowA = m_server->chats.rowFor(*m_server->chats.chat(a), ann);
        const Json rowG = m_server->chats.rowFor(*m_server->chats.chat(group), ann);
        // One answer for each request expected below: the first refresh, the page read after it,
        // held back for 200 ms, and the refresh that overtakes that page.
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(200, {{"items", Json::array({rowA})}, {"nextCursor", "p2"}}),
             FakeResponse::json(200, {{"items", Json::array({rowA, rowG})}}).after(200ms),
             FakeResponse::json(200, {{"items", Json::array({rowG})}})});
        ArchivedChatsStore store(api(), token());
        QCOMPARE(store.phase(), ArchivePhase::idle);
        awaitTask(store.refresh());
        QCOMPARE(store.phase(), ArchivePhase::ready);
        const auto sent = m_server->backend.requestsTo("GET", u"/v1/chats"_s).first();
        QCOMPARE(sent.query.queryItemValue(u"archived"_s), u"true"_s);

        // A refresh started while a page loads wins; the page is dropped.
        auto paging = store.loadMore();
        QVERIFY(store.busy());
        // If this call sent a request, it would also use up the answer meant for the refresh.
        awaitTask(store.loadMore()); // busy: nothing
        // Unlike loadMore, a refresh is not held off by a running read.
        auto refreshing = store.refresh();
        awaitTask(std::move(refreshing));
        // The overtaken page is awaited too, so its late answer has arrived before the list is
        // checked. Only the group is left; a would be there as well if the page had been added.
        awaitTask(std::move(paging));
        QCOMPARE(idsOf(store.items()), QStringList{group});
        QVERIFY(!store.busy());

        // Duplicates across pages are shown once.
        m_server->backend.routeSequence(
            "GET", u"/v1/chats"_s,
            {FakeResponse::json(200, {{"items", Json::array({rowA})}, {"nextCursor", "p2"}}),
             FakeResponse::json(200, {{"items", Json::array({rowA, rowG})}})});
        awaitTask(store.refresh());
        // The first page gives a, the second a and the group; a is kept once, in its first place.
        awaitTask(store.loadMore());
        QCOMPARE(idsOf(store.items()), (QStringList{a, group}));
        // The copy cannot change the store.
        auto copy = store.items();
        copy.clear();
        QCOMPARE(store.count(), 2);
        QSignalSpy changes(&store, &ArchivedChatsStore::changed);
        store.forget(u"nope"_s);
        // forget signals a change even for an id that is not in the list.
        QCOMPARE(changes.count(), 1);
        store.forget(a);
        QCOMPARE(idsOf(store.items()), QStringList{group});

        m_server->backend.route("GET", u"/v1/chats"_s, FakeResponse::error(500, u"boom"_s));
        awaitTask(store.refresh());
        QCOMPARE(store.phase(), ArchivePhase::failed);
        QCOMPARE(store.error(), std::optional<QString>(u"Не удалось загрузить чаты"_s));
        // The failed refresh sets the phase and the text but leaves the one remaining chat in
        // place.
        QCOMPARE(store.count(), 1);
        store.dispose();
    }

    void disposedMidRequestTheyStaySilent() {
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/attachments"_s,
            FakeResponse::json(200, page({entry(u"a"_s, u"m"_s)})).after(100ms));
        m_server->backend.route("GET", u"/v1/chats/{id}/threads"_s,
                                FakeResponse::json(200, page({})).after(100ms));
        m_server->backend.route("GET", u"/v1/chats"_s,
                                FakeResponse::json(200, page({})).after(100ms));
        // The stores are on the heap so that the second half of the test can free its own set at a
        // chosen moment.
        auto catalogue = std::make_unique<ChatAttachmentStore>(
            group, api(), [] {}, [] {}, m_client->realtime.get(), token());
        auto threads = std::make_unique<GroupThreadsStore>(api(), group, token());
        auto archive = std::make_unique<ArchivedChatsStore>(api(), token());
        QSignalSpy a(catalogue.get(), &ChatAttachmentStore::changed);
        QSignalSpy b(threads.get(), &GroupThreadsStore::changed);
        QSignalSpy c(archive.get(), &ArchivedChatsStore::changed);
        auto reading = catalogue->open(ChatAttachmentCategory::media);
        auto loading = threads->load();
        auto refreshing = archive->refresh();
        // All three are disposed while their answers are still 100 ms away. The tasks are awaited
        // afterwards, because they must still finish.
        catalogue->dispose();
        threads->dispose();
        archive->dispose();
        awaitTask(std::move(reading));
        awaitTask(std::move(loading));
        awaitTask(std::move(refreshing));
        // Counted after all the answers have come. Three signals leave room for one per store as
        // its read starts; an answer that was still applied would raise the total.
        QCOMPARE(a.count() + b.count() + c.count(), 3);
        QVERIFY(catalogue->tab(ChatAttachmentCategory::media).items.empty());
        // And freed while their requests run.
        auto late = std::make_unique<ChatAttachmentStore>(
            group, api(), [] {}, [] {}, m_client->realtime.get(), token());
        auto lateThreads = std::make_unique<GroupThreadsStore>(api(), group, token());
        auto lateArchive = std::make_unique<ArchivedChatsStore>(api(), token());
        // Nobody holds these tasks, so they run on while the stores are freed below. These stores
        // are not disposed first, which makes the destructor alone responsible for cutting them
        // off.
        fireAndForget(late->open(ChatAttachmentCategory::files), u"test"_s);
        fireAndForget(lateThreads->load(), u"test"_s);
        fireAndForget(lateArchive->refresh(), u"test"_s);
        late.reset();
        lateThreads.reset();
        lateArchive.reset();
        // Their answers come back to stores that are gone.
        QVERIFY(m_client->exchangesIdle());
    }
};

// A core application is enough, as the stores are tested without widgets. The moc output is
// included because the test class lives in this source file.
QTEST_GUILESS_MAIN(TestChatPaneStores)
#include "test_chat_pane_stores.moc"
