/*
 * Checks the smaller caches for recent GIFs, invite links and unsent messages, together with the
 * JSON payload of outbox entries and the comparison of timeline cache services. The tests share
 * the fixture's database, opened anew by init with the account w1:u1 registered, and build the
 * cache they need as a local object on top of it. Some then plant damaged rows with SQL to see
 * what a read skips. The caches differ in how they fail: those for links and GIFs hand the
 * exception to the caller, while an outbox write that cannot be stored completes quietly.
 */
#include "cache_fixtures.h"

#include "features/cache/invite_link_cache.h"
#include "features/cache/outbox_cache.h"
#include "features/cache/recent_gifs_cache.h"
#include "features/cache/timeline_cache.h"
#include "features/cache/timeline_cache_services.h"
#include "support/manual_clock.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;

namespace {

const QString account = QStringLiteral("w1:u1");

// Only the id differs between items, so comparing a stored item's dump with a fresh gif(id) checks
// the whole payload and its key order.
Json gif(const std::string &assetId) {
    return {{"provider", "tenor"}, {"assetId", assetId},
            {"previewUrl", "p"},   {"mediaUrl", "m"},
            {"width", 10},         {"height", 5},
            {"format", "gif"},     {"alt", ""},
            {"title", "t"},        {"attribution", {{"provider", "tenor"}, {"label", "Tenor"}}}};
}

// Looks the id up with at(), which throws if it is missing, so an item without one fails the test
// instead of being passed over.
std::vector<std::string> assetIds(const std::vector<Json> &items) {
    std::vector<std::string> ids;
    for (const Json &item : items)
        ids.push_back(item.at("assetId").get<std::string>());
    return ids;
}

// Leaves the failed flag and the other optional fields at their defaults; tests that need them set
// them on the result.
OutboxEntry entry(const char *clientId, const char *chatId, std::int64_t createdMillis,
                  const char *text) {
    OutboxEntry e;
    e.clientId = QString::fromLatin1(clientId);
    e.chatId = QString::fromLatin1(chatId);
    e.createdAt = fromEpochMillis(createdMillis);
    e.text = QString::fromLatin1(text);
    return e;
}

} // namespace

class TestSmallCaches : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // Names a new directory for the database on each init, as the same test object serves the
    // whole run.
    int m_dirs = 0;
    // Not reset by init, so time carries on from one test to the next. Tests therefore compare
    // with now() or rely on order, not on fixed times.
    ManualClock m_clock;
    std::shared_ptr<CacheDatabase> m_db;

    SqliteDatabase &sql() { return m_db->connection(); }

private Q_SLOTS:
    void init() {
        m_db = openCacheIn(m_root.filePath(QString::number(++m_dirs)));
        QVERIFY(m_db);
        registerAccountRow(*m_db, QStringLiteral("u1"), QStringLiteral("w1"));
    }
    // The caches are local to the tests and already gone here, so just the database is left to
    // release.
    void cleanup() { m_db.reset(); }

    void recentGifsKeepTheLatestTwentyFour() {
        RecentGifsCache cache(m_db, account, m_clock.clock());
        // One more item than the cache keeps, so g1, the oldest, has to drop out and g2 becomes
        // the last.
        for (int i = 1; i <= 25; ++i) {
            const QString id = QStringLiteral("g%1").arg(i);
            awaitTask(cache.remember(id, gif(id.toStdString())));
            // The clock moves after odd items only, so g2 and g3 share a time, and so do g24 and
            // g25. The later use must still come first, which time alone could not decide.
            if (i % 2)
                m_clock.advance(1ms); // some uses share a millisecond
        }
        auto items = awaitTask(cache.read());
        QCOMPARE(items.size(), std::size_t(24));
        QCOMPARE(items.front().at("assetId").get<std::string>(), std::string("g25"));
        QCOMPARE(items.back().at("assetId").get<std::string>(), std::string("g2"));
        // The item comes back as stored, key order included.
        QCOMPARE(items.front().dump(), gif("g25").dump());

        // Using a stored item again moves it to the front without adding a second copy, so the
        // size stays at 24.
        awaitTask(cache.remember(QStringLiteral("g10"), gif("g10")));
        items = awaitTask(cache.read());
        QCOMPARE(items.size(), std::size_t(24));
        QCOMPARE(assetIds(items).front(), std::string("g10"));
        // Counts the table itself: surplus items are deleted, not just left out of the read.
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from recent_gifs")), 24);
    }

    void recentGifsSkipRowsThatAreNotObjects() {
        RecentGifsCache cache(m_db, account, m_clock.clock());
        awaitTask(cache.remember(QStringLiteral("ok"), gif("ok")));
        // This payload is not JSON, and the next one is valid JSON but an array. Neither may fail
        // the read or hide the good item.
        sql().execute(QStringLiteral("insert into recent_gifs values (?, 'bad', 'not json', 1)"),
                      {account});
        sql().execute(QStringLiteral("insert into recent_gifs values (?, 'arr', '[1]', 2)"),
                      {account});
        QCOMPARE(assetIds(awaitTask(cache.read())), std::vector<std::string>{"ok"});
    }

    void inviteLinksReplaceByInviteId() {
        InviteLinkCache cache(m_db, account, m_clock.clock());
        awaitTask(cache.write(QStringLiteral("i1"), QStringLiteral("https://a")));
        // Gives the second write of i1 a later time, so the check of created_at below can tell
        // that the time was replaced along with the link.
        m_clock.advance(1s);
        awaitTask(cache.write(QStringLiteral("i1"), QStringLiteral("https://b")));
        awaitTask(cache.write(QStringLiteral("i2"), QStringLiteral("https://c")));
        const auto links = awaitTask(cache.read());
        QCOMPARE(links,
                 (std::map<QString, QString>{{QStringLiteral("i1"), QStringLiteral("https://b")},
                                             {QStringLiteral("i2"), QStringLiteral("https://c")}}));
        // countRows returns the number that the query selects, which here is the stored time and
        // not a count.
        QCOMPARE(
            countRows(sql(),
                      QStringLiteral("select created_at from invite_links where invite_id = 'i1'")),
            toEpochMillis(m_clock.now()));
        awaitTask(cache.forget(QStringLiteral("i1")));
        QCOMPARE(awaitTask(cache.read()).size(), std::size_t(1));
    }

    // These two caches leave the decision to their stores.
    void inviteAndGifFailuresReachTheCaller() {
        InviteLinkCache links(m_db, QStringLiteral("w9:u9"));
        RecentGifsCache gifs(m_db, QStringLiteral("w9:u9"));
        // With no account row for w9:u9 the insert fails, and the exception has to come out of the
        // awaited task.
        awaitFailure<SqliteException>(links.write(QStringLiteral("i"), QStringLiteral("u")));
        awaitFailure<SqliteException>(gifs.remember(QStringLiteral("g"), gif("g")));
        m_db->close();
        // Uses the registered account, so the closed database is the reason for this failure.
        awaitFailure<SqliteException>(InviteLinkCache(m_db, account).read());
    }

    void outboxKeepsFirstChatAndTime() {
        OutboxCache cache(m_db, account);
        awaitTask(cache.remember(entry("k1", "c1", 100, "first")));
        // The same client id with another chat, time and text. Remembering it again updates the
        // text and the failed flag, while the chat c1 and the time 100 stay as first stored.
        OutboxEntry again = entry("k1", "c2", 999, "second");
        again.failed = true;
        awaitTask(cache.remember(again));
        QVERIFY(awaitTask(cache.read(QStringLiteral("c2"))).empty());
        const auto entries = awaitTask(cache.read(QStringLiteral("c1")));
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries.front().createdAt, fromEpochMillis(100));
        QCOMPARE(entries.front().text, std::optional<QString>(QStringLiteral("second")));
        QVERIFY(entries.front().failed);
    }

    void outboxReadsOldestFirstAndSkipsUnusableRows() {
        OutboxCache cache(m_db, account);
        // Stored before the earlier entry, so the order checked below must come from the creation
        // time and not from insertion.
        awaitTask(cache.remember(entry("late", "c", 300, "3")));
        awaitTask(cache.remember(entry("early", "c", 100, "1")));
        // Its time of 200 would place this row between the two good ones if it were not skipped.
        sql().execute(
            QStringLiteral("insert into outbox values (?, 'junk', 'c', 'not json', 0, 200)"),
            {account});
        const auto entries = awaitTask(cache.read(QStringLiteral("c")));
        QCOMPARE(entries.size(), std::size_t(2));
        QCOMPARE(entries.at(0).clientId, QStringLiteral("early"));
        QCOMPARE(entries.at(1).clientId, QStringLiteral("late"));

        // The payload is valid JSON, but its text is a number. Unlike the junk row, this one
        // empties the whole read, although the two good entries are still stored.
        sql().execute(
            QStringLiteral("insert into outbox values (?, 'num', 'c', '{\"text\":5}', 0, 250)"),
            {account});
        QVERIFY(awaitTask(cache.read(QStringLiteral("c"))).empty());
    }

    // A creation time outside the instant range makes the row unusable; it
    // is skipped like one whose payload is not JSON.
    void outboxSkipsRowsWithDamagedTimes() {
        OutboxCache cache(m_db, account);
        awaitTask(cache.remember(entry("good", "c", 100, "1")));
        // The smallest and the largest 64-bit values, and the first millisecond after the last
        // instant.
        const std::int64_t damaged[] = {std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(),
                                        toEpochMillis(maxInstant) + 1};
        int n = 0;
        // The payload is good in these rows, so the time alone makes them unusable.
        for (const std::int64_t createdAt : damaged)
            sql().execute(
                QStringLiteral("insert into outbox values (?, ?, 'c', '{\"text\":\"x\"}', 0, ?)"),
                {account, QStringLiteral("bad%1").arg(++n), createdAt});
        // The reverse case: the time is fine, but the payload is nested far too deep to be read.
        sql().execute(QStringLiteral("insert into outbox values (?, 'deep', 'c', ?, 0, 150)"),
                      {account, QStringLiteral("{\"text\":\"x\",\"n\":") + QString(100000, u'[') +
                                    QString(100000, u']') + u'}'});
        const auto entries = awaitTask(cache.read(QStringLiteral("c")));
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries.front().clientId, QStringLiteral("good"));
    }

    void outboxForgetsByClientAndByChat() {
        OutboxCache cache(m_db, account);
        awaitTask(cache.remember(entry("a", "c1", 1, "x")));
        awaitTask(cache.remember(entry("b", "c1", 2, "y")));
        awaitTask(cache.remember(entry("z", "c2", 3, "z")));
        // Removes one entry by its client id, and b in the same chat stays. forgetChat then clears
        // what is left of c1 without touching c2.
        awaitTask(cache.forget(QStringLiteral("a")));
        QCOMPARE(awaitTask(cache.read(QStringLiteral("c1"))).size(), std::size_t(1));
        awaitTask(cache.forgetChat(QStringLiteral("c1")));
        QVERIFY(awaitTask(cache.read(QStringLiteral("c1"))).empty());
        QCOMPARE(awaitTask(cache.read(QStringLiteral("c2"))).size(), std::size_t(1));
        // Writes for an unregistered account fail quietly.
        OutboxCache stranger(m_db, QStringLiteral("w9:u9"));
        awaitTask(stranger.remember(entry("s", "c", 1, "s")));
        // Counts across accounts: the one row is z, so the stranger's entry was not stored.
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from outbox")), 1);
    }

    void entryPayloadsHoldOnlyWhatIsSet() {
        // Client id, chat and time are not part of the payload; tryFrom takes them as separate
        // arguments.
        QCOMPARE(entry("k", "c", 1, "hi").toJson().dump(), std::string(R"({"text":"hi"})"));
        OutboxEntry full = entry("k", "c", 1, "hi");
        full.attachmentId = QStringLiteral("a");
        full.contentType = QStringLiteral("image");
        full.forwardOf = QStringLiteral("f");
        full.forwardMode = QStringLiteral("copy");
        full.replyTo = QStringLiteral("r");
        full.annotations = Json{{"mentions", Json::array()}};
        // The exact text is compared, so the order in which toJson writes the keys matters too.
        const std::string dumped = full.toJson().dump();
        QCOMPARE(dumped, std::string(R"({"text":"hi","attachmentId":"a","contentType":"image",)"
                                     R"("forwardOf":"f","forwardMode":"copy","replyTo":"r",)"
                                     R"("annotations":{"mentions":[]}})"));
        // The chat comes before the client id in this call. Time 1 and the unset failed flag match
        // the original, so the comparison below covers the whole entry.
        const auto back = OutboxEntry::tryFrom(QStringLiteral("c"), QStringLiteral("k"), 1, false,
                                               QString::fromStdString(dumped));
        QVERIFY(back);
        QCOMPARE(*back, full);
        // Annotations that are not an object are dropped; a payload that is no object is unusable.
        QVERIFY(!OutboxEntry::tryFrom(QStringLiteral("c"), QStringLiteral("k"), 1, false,
                                      QStringLiteral("[]")));
        QVERIFY(!OutboxEntry::tryFrom(QStringLiteral("c"), QStringLiteral("k"), 1, false,
                                      std::nullopt));
        QVERIFY(!OutboxEntry::tryFrom(QStringLiteral("c"), QStringLiteral("k"), 1, false,
                                      QStringLiteral(R"({"annotations":[1]})"))
                     ->annotations);
    }

    void entriesForPendingMessages_data() {
        // An empty string in these columns stands for a value that is not given.
        QTest::addColumn<QString>("attachmentId");
        QTest::addColumn<QString>("forwardOf");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QString() << QString()
                               << QStringLiteral(
                                      R"({"text":"hello","replyTo":"r","annotations":{"a":1}})");
        // With an attachment, the message's text and annotations are left out and its content type
        // is stored instead. A forward leaves out all three, and the reply is kept in each case.
        QTest::newRow("attachment")
            << QStringLiteral("att") << QString()
            << QStringLiteral(R"({"attachmentId":"att","contentType":"image","replyTo":"r"})");
        QTest::newRow("forward")
            << QString() << QStringLiteral("orig")
            << QStringLiteral(R"({"forwardOf":"orig","forwardMode":"copy","replyTo":"r"})");
    }
    void entriesForPendingMessages() {
        QFETCH(QString, attachmentId);
        QFETCH(QString, forwardOf);
        QFETCH(QString, expected);
        // The same message serves the three cases, so the differences between the payloads come
        // from the arguments alone. Its type is image, yet the plain case stores no content type.
        Message message = Message::pendingCanonical(
            QStringLiteral("c"), fromEpochMillis(42), QStringLiteral("server-id"),
            MessageReply{QStringLiteral("r"), {}, {}, {}}, std::nullopt, QStringLiteral("u"),
            {.content = MessageContent(QStringLiteral("image"), 1,
                                       Json{{"annotations", {{"a", 1}}}}, QStringLiteral("hello"))});
        // The failed delivery state is what sets the entry's failed flag, checked below.
        message = message.copyWith(MessageDelivery::failed);
        const auto optional = [](const QString &s) {
            return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
        };
        // The forward mode is passed only together with a forwarded message.
        const OutboxEntry made = outboxEntryFor(
            message, optional(attachmentId), QStringLiteral("c"),
            forwardOf.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("copy")),
            optional(forwardOf));
        QCOMPARE(QString::fromStdString(made.toJson().dump()), expected);
        QCOMPARE(made.clientId, QStringLiteral("server-id")); // no client id: the id stands in
        QVERIFY(made.failed);
        // Once the message has a client id, that one is used in place of the server's id.
        message.clientId = QStringLiteral("client-id");
        QCOMPARE(
            outboxEntryFor(message, std::nullopt, QStringLiteral("c"), std::nullopt, std::nullopt)
                .clientId,
            QStringLiteral("client-id"));
    }

    void scopeRebuildsOnlyForComparedServices() {
        TimelineCacheServices first;
        first.timelineCache = std::make_shared<TimelineCache>(m_db, account);
        // The copy shares the first one's timeline cache pointer and differs just in the queue,
        // which must not call for a rebuild.
        TimelineCacheServices sameButQueue = first;
        // The queue's type is not built yet; only the pointer's identity matters here.
        sameButQueue.durableAttachments = std::shared_ptr<DurableAttachmentQueue>(
            reinterpret_cast<DurableAttachmentQueue *>(this), [](DurableAttachmentQueue *) {});
        QVERIFY(!first.dependentsRebuildFor(sameButQueue));
        TimelineCacheServices newCache = first;
        // Same database and account but another object: what counts is which cache is held, not
        // what it was built from.
        newCache.timelineCache = std::make_shared<TimelineCache>(m_db, account);
        QVERIFY(first.dependentsRebuildFor(newCache));
        // Going from a cache to none is a change as well, so dependents have to rebuild.
        TimelineCacheServices cleared;
        QVERIFY(first.dependentsRebuildFor(cleared));
    }
};

QTEST_GUILESS_MAIN(TestSmallCaches)
#include "test_small_caches.moc"
