/*
 * Runs the chat list cache against a SQLite file on disk and checks both what its reads return and
 * what its writes leave in the tables. QtTest calls init before a test function or data row, which
 * gives it a new database with the account w1:u1 registered, and cleanup afterwards. Tests write
 * through the cache, wait with awaitTask, then read back through the cache or query the database's
 * connection directly. Raw SQL also plants rows that the cache's own writes would not give, such
 * as broken JSON or times out of range. The read-ahead tests add a second path, where a list read
 * in advance is handed to the cache and may answer its next read.
 */
#include "cache_fixtures.h"
#include "sync_counting_vfs.h"

#include "features/cache/chat_list_cache.h"
#include "features/cache/chat_list_read_ahead.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <limits>

using namespace velmorix;
using namespace velmorix::test;

namespace {

// The key joins the two ids that init registers, so writes under it find their account row; w9:u9,
// used further down, has none.
const QString account = QStringLiteral("w1:u1");

// Rows built with the defaults tie on pinned state and activity, which leaves the id to decide
// their order: a comes before b.
Json rowJson(const char *id, bool pinned = false, const char *activity = "2025-01-01T00:00:00Z") {
    return {{"id", id},
            {"title", std::string("chat ") + id},
            {"pinned", pinned},
            {"lastActivityAt", activity}};
}

ChatListItem row(const char *id, bool pinned = false,
                 const char *activity = "2025-01-01T00:00:00Z") {
    return ChatListItem::fromJson(rowJson(id, pinned, activity));
}

// Keeps the order of the items, so comparing the result checks the sorting as well as which rows
// came back.
QStringList idsOf(const std::vector<ChatListItem> &items) {
    QStringList ids;
    for (const ChatListItem &item : items)
        ids << item.id();
    return ids;
}

} // namespace

class TestChatListCache : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // One test object serves the whole run, so this counter gives the databases the directories 1,
    // 2, 3 and so on, and no test sees rows left by an earlier one.
    int m_dirs = 0;
    std::shared_ptr<CacheDatabase> m_db;
    // Declared after m_db, so it is destroyed first even when cleanup has not run.
    std::unique_ptr<ChatListCache> m_cache;

    // Tests wait for the cache's task before they use this connection, so that a query sees the
    // finished write.
    SqliteDatabase &sql() { return m_db->connection(); }
    std::optional<CachedChatList> read() { return awaitTask(m_cache->read()); }
    // Counts stored rows whether or not their payload can be read, so it can differ from the size
    // of the list that read() gives.
    std::int64_t chats() {
        return countRows(sql(), QStringLiteral("select count(*) from chats where account_key = ?"),
                         {account});
    }

private Q_SLOTS:
    // The account row has to be there before a test writes, since writes for an unregistered
    // account store nothing.
    void init() {
        m_db = openCacheIn(m_root.filePath(QString::number(++m_dirs)));
        QVERIFY(m_db);
        registerAccountRow(*m_db, QStringLiteral("u1"), QStringLiteral("w1"));
        m_cache = std::make_unique<ChatListCache>(m_db, account);
    }
    // The cache goes before the database it was built on. Resetting empty pointers does nothing,
    // so a test may call this itself and QtTest can still call it again.
    void cleanup() {
        m_cache.reset();
        m_db.reset();
    }

    void readGivesListOrderAndPosition() {
        // The rows go in out of order on purpose. Pinned comes first although its activity is the
        // oldest, then newer activity goes ahead of older: new (June 2025), a and b (equal, so by
        // id), old (2024).
        awaitTask(m_cache->writePage({row("b"), row("a"), row("old", false, "2024-01-01T00:00:00Z"),
                                      row("pin", true, "2020-01-01T00:00:00Z"),
                                      row("new", false, "2025-06-01T00:00:00.000001Z")},
                                     QStringLiteral("cur"), fromEpochMillis(1234), 77));
        const auto list = read();
        QVERIFY(list);
        QCOMPARE(idsOf(list->items),
                 QStringList({QStringLiteral("pin"), QStringLiteral("new"), QStringLiteral("a"),
                              QStringLiteral("b"), QStringLiteral("old")}));
        QCOMPARE(list->cursor, std::optional<QString>(QStringLiteral("cur")));
        QCOMPARE(list->sequence, std::optional<std::int64_t>(77));
        QCOMPARE(list->fetchedAt, fromEpochMillis(1234));
        // The payload is the row's own JSON, key order kept.
        QCOMPARE(list->items.front().json().dump(),
                 rowJson("pin", true, "2020-01-01T00:00:00Z").dump());
        QVERIFY(list->items.front().pinned());
    }

    void rowsWithoutPositionReadAtTheEpoch() {
        // Fills only the chats table. Cursor, sequence and fetch time live in account_cursors,
        // which has no row here, and the list must come back all the same.
        sql().execute(QStringLiteral("insert into chats values (?, 'a', '{\"id\":\"a\"}')"),
                      {account});
        const auto list = read();
        QVERIFY(list);
        QVERIFY(!list->cursor);
        QVERIFY(!list->sequence);
        QCOMPARE(list->fetchedAt, Instant{});
    }

    // A stored fetch time outside the instant range reads like a missing one.
    void damagedFetchTimeReadsAtTheEpoch_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("readMillis");
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << qint64(0);
        QTest::newRow("highest") << std::numeric_limits<qint64>::max() << qint64(0);
        // This case and the next pin the boundary: the last instant in milliseconds is kept as it
        // is, and one millisecond more falls back to 0.
        QTest::newRow("one past the last instant")
            << qint64(toEpochMillis(maxInstant) + 1) << qint64(0);
        QTest::newRow("the last instant")
            << qint64(toEpochMillis(maxInstant)) << qint64(toEpochMillis(maxInstant));
    }
    void damagedFetchTimeReadsAtTheEpoch() {
        QFETCH(qint64, stored);
        QFETCH(qint64, readMillis);
        // The page write creates the position row, and the update then damages just its fetch
        // time. The cursor checked below shows that the rest of the position survives.
        awaitTask(m_cache->writePage({row("a")}, QStringLiteral("cur"), Instant{}, 5));
        sql().execute(QStringLiteral("update account_cursors set fetched_at = ?"),
                      {std::int64_t(stored)});
        const auto list = read();
        QVERIFY(list);
        QCOMPARE(list->cursor, std::optional<QString>(QStringLiteral("cur")));
        QCOMPARE(toEpochMillis(list->fetchedAt), readMillis);
    }

    void unusablePayloads_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("listSurvives"); // the good row still comes back
        QTest::newRow("not JSON") << QStringLiteral("{oops") << true;
        QTest::newRow("not an object") << QStringLiteral("[1]") << true;
        QTest::newRow("no id") << QStringLiteral("{\"title\":\"x\"}") << true;
        QTest::newRow("unreadable time")
            << QStringLiteral("{\"id\":\"x\",\"lastActivityAt\":\"soon\"}") << true;
        // The one case where a bad row costs the whole list: the JSON is readable and has an id,
        // but a flag of the wrong type makes the read give nothing instead of skipping the row.
        QTest::newRow("text where a flag is expected")
            << QStringLiteral("{\"id\":\"x\",\"pinned\":\"yes\"}") << false;
        // Hostile payloads are skipped like any other that is not JSON.
        QTest::newRow("1e400") << QStringLiteral("{\"id\":\"x\",\"n\":1e400}") << true;
        // The outer object is a level too, so maxJsonDepth arrays inside it make maxJsonDepth + 1
        // levels in total.
        QTest::newRow("nested one past the limit")
            << QStringLiteral("{\"id\":\"x\",\"n\":") + QString(maxJsonDepth, u'[') +
                   QString(maxJsonDepth, u']') + u'}'
            << true;
        // Deep enough that code recursing once per level could run out of stack.
        QTest::newRow("nested 100000 deep")
            << QStringLiteral("{\"id\":\"x\",\"n\":") + QString(100000, u'[') +
                   QString(100000, u']') + u'}'
            << true;
        // Hour 24 on the last day of 9999 means the midnight that starts year 10000.
        QTest::newRow("activity in year 10000")
            << QStringLiteral("{\"id\":\"x\",\"lastActivityAt\":\"9999-12-31T24:00:00Z\"}") << true;
    }
    void unusablePayloads() {
        QFETCH(QString, payload);
        QFETCH(bool, listSurvives);
        awaitTask(m_cache->writePage({row("good")}, std::nullopt, Instant{}, std::nullopt));
        // Planted with SQL because writePage takes items that are already parsed, and these
        // payloads would not get that far.
        sql().execute(QStringLiteral("insert into chats values (?, 'bad', ?)"), {account, payload});
        const auto list = read();
        QCOMPARE(list.has_value(), listSurvives);
        if (list)
            QCOMPARE(idsOf(list->items), QStringList{QStringLiteral("good")});
    }

    void nothingUsableReadsAsNone() {
        // An empty table and a table holding nothing but unusable rows read alike: no list at all,
        // not a list with zero items.
        QVERIFY(!read());
        sql().execute(QStringLiteral("insert into chats values (?, 'bad', 'nope')"), {account});
        QVERIFY(!read());
    }

    // A read-ahead's list is what the next read answers, once: the rows it
    // read in list order, even when the file changed behind the cache's back
    // afterwards.
    void aReadAheadAnswersTheNextRead() {
        awaitTask(m_cache->writePage({row("b"), row("a"), row("pin", true, "2020-01-01T00:00:00Z")},
                                     QStringLiteral("cur"), fromEpochMillis(99), 5));
        // Taken before the read-ahead is adopted, as the reference for what it should answer.
        const auto direct = read();
        QVERIFY(direct);
        m_cache->adoptReadAhead(ChatListReadAhead::start(*m_db, account));
        // The read-ahead must have finished with the file before the rows are deleted below;
        // otherwise the result would depend on which of the two came first.
        QThreadPool::globalInstance()->waitForDone();
        // Not through the cache: only an answer read earlier still has rows.
        auto other = SqliteDatabase::open(m_db->path(), SqliteOpenMode::ReadWriteCreate);
        other->execute(QStringLiteral("delete from chats"));
        const auto early = read();
        QVERIFY(early);
        QCOMPARE(idsOf(early->items), idsOf(direct->items));
        QCOMPARE(early->items.back().json().dump(), direct->items.back().json().dump());
        QCOMPARE(early->cursor, direct->cursor);
        QCOMPARE(early->sequence, direct->sequence);
        QCOMPARE(early->fetchedAt, direct->fetchedAt);
        // The answer was used up by the read above, so this one goes to the file, where the chats
        // are gone.
        QVERIFY(!read());
    }

    // Each case leaves the read-ahead's answer unused: the read gives what
    // the cache holds now.
    void aReadAheadThatDoesNotFitIsPassedOver_data() {
        QTest::addColumn<QString>("aheadKey");
        QTest::addColumn<bool>("writeAfterStart");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<QStringList>("ids");
        const QStringList both = {QStringLiteral("a"), QStringLiteral("b")};
        // The account u2 holds just the row x, so using its answer by mistake would show up as x
        // in place of a and b.
        QTest::newRow("another account") << QStringLiteral("w1:u2") << false << false << both;
        QTest::newRow("written after it began")
            << account << true << false
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QTest::newRow("its read failed") << account << false << true << both;
    }
    void aReadAheadThatDoesNotFitIsPassedOver() {
        QFETCH(QString, aheadKey);
        QFETCH(bool, writeAfterStart);
        QFETCH(bool, fileGone);
        QFETCH(QStringList, ids);
        // Without this registration the write for u2 would be dropped, and its read-ahead would
        // have no row to give.
        registerAccountRow(*m_db, QStringLiteral("u2"), QStringLiteral("w1"));
        ChatListCache second(m_db, QStringLiteral("w1:u2"));
        awaitTask(second.writePage({row("x")}, std::nullopt, Instant{}, std::nullopt));
        awaitTask(m_cache->writePage({row("a"), row("b")}, std::nullopt, Instant{}, std::nullopt));
        // The open connection keeps working on the moved file; a new one
        // finds nothing at the path.
        if (fileGone)
            QVERIFY(QFile::rename(m_db->path(), m_db->path() + QStringLiteral(".moved")));
        m_cache->adoptReadAhead(ChatListReadAhead::start(*m_db, aheadKey));
        // Letting it finish first means that its answer holds a and b, without the c written next.
        // The cache then has to notice that the answer is out of date.
        QThreadPool::globalInstance()->waitForDone();
        if (writeAfterStart)
            awaitTask(m_cache->writePage({row("c")}, std::nullopt, Instant{}, std::nullopt));
        const auto list = read();
        QVERIFY(list);
        QCOMPARE(idsOf(list->items), ids);
    }

    void snapshotReplacesTheListAndItsWindows() {
        awaitTask(m_cache->writePage({row("a"), row("b")}, std::nullopt, Instant{}, std::nullopt));
        // A message stored for chat a, which the next snapshot leaves out. It must go together
        // with its chat.
        sql().execute(QStringLiteral("insert into messages values (?, 'a', 'm', 1, 0, '{}')"),
                      {account});
        awaitTask(m_cache->writeSnapshot({row("b"), row("c")}, QStringLiteral("s1"),
                                         fromEpochMillis(5), 1));
        QCOMPARE(idsOf(read()->items), QStringList({QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from messages")), 0);

        // An empty snapshot is a valid one and empties the list, unlike pruneTo, where an empty
        // list of ids removes nothing.
        awaitTask(m_cache->writeSnapshot({}, std::nullopt, fromEpochMillis(9), std::nullopt));
        QCOMPARE(chats(), 0);
        // The position is still written, and a missing cursor clears the old one.
        const auto position =
            sql().query(QStringLiteral("select cursor, sequence, fetched_at from account_cursors"));
        // A single row with two nulls and 9 shows that the position was replaced, not added beside
        // the old one.
        QCOMPARE(position, (std::vector<SqlRow>{{SqlValue(), SqlValue(), 9}}));
    }

    // Id lists beyond SQLite's placeholder limit still work.
    void longListsStayBelowThePlaceholderLimit() {
        // SQLite allows 32766 placeholders in a statement by default. The three lists used here,
        // with 33000, 32990 and 32770 ids, are all longer than that.
        std::vector<ChatListItem> many;
        for (int i = 0; i < 33000; ++i)
            many.push_back(
                ChatListItem::fromJson(Json{{"id", toStd(QStringLiteral("c%1").arg(i))}}));
        awaitTask(m_cache->writeSnapshot(many, std::nullopt, Instant{}, std::nullopt));
        QCOMPARE(chats(), 33000);
        // Drops c0 to c9, so the second snapshot has ten rows to delete while it keeps 32990.
        many.erase(many.begin(), many.begin() + 10);
        awaitTask(m_cache->writeSnapshot(many, std::nullopt, Instant{}, std::nullopt));
        QCOMPARE(chats(), 32990);
        std::vector<QString> keep;
        // Keeps c10 to c32779 out of the stored c10 to c32999, so pruning removes 220 rows.
        for (int i = 0; i < 32770; ++i)
            keep.push_back(QStringLiteral("c%1").arg(i + 10));
        awaitTask(m_cache->pruneTo(keep));
        QCOMPARE(chats(), 32770);
    }

    void pruneToKeepsOnlyTheGivenIds() {
        awaitTask(m_cache->writePage({row("a"), row("b"), row("c")}, std::nullopt, Instant{},
                                     std::nullopt));
        // An empty list of ids leaves the three rows alone instead of deleting them.
        awaitTask(m_cache->pruneTo({}));
        QCOMPARE(chats(), 3);
        // The id zz matches no row; it is ignored and creates nothing.
        awaitTask(m_cache->pruneTo({QStringLiteral("b"), QStringLiteral("zz")}));
        QCOMPARE(idsOf(read()->items), QStringList{QStringLiteral("b")});
    }

    void applyChangesWritesOnlyWhenThereIsSomething() {
        awaitTask(
            m_cache->writePage({row("a"), row("b")}, QStringLiteral("c0"), fromEpochMillis(1), 1));
        // A new time and sequence do not count as a change by themselves. With no rows, no
        // removals and no cursor, the stored time stays at 1.
        awaitTask(m_cache->applyChanges({}, {}, std::nullopt, fromEpochMillis(99), 9));
        QCOMPARE(read()->fetchedAt, fromEpochMillis(1));

        // A cursor alone is enough to write the position. The missing sequence then clears the
        // stored 1 rather than leaving it in place.
        awaitTask(
            m_cache->applyChanges({}, {}, QStringLiteral("c1"), fromEpochMillis(2), std::nullopt));
        auto list = read();
        QCOMPARE(list->cursor, std::optional<QString>(QStringLiteral("c1")));
        QVERIFY(!list->sequence);

        Json renamedJson = rowJson("a");
        renamedJson["title"] = "renamed";
        const ChatListItem renamed = ChatListItem::fromJson(renamedJson);
        // One call replaces the stored a, adds n and removes b. The two rows left tie on activity,
        // so they read back by id.
        awaitTask(m_cache->applyChanges({renamed, row("n")}, {QStringLiteral("b")}, std::nullopt,
                                        fromEpochMillis(3), 3));
        list = read();
        QCOMPARE(idsOf(list->items), QStringList({QStringLiteral("a"), QStringLiteral("n")}));
        QCOMPARE(list->items.front().title(), QStringLiteral("renamed"));
    }

    void forgetDropsListAndPosition() {
        awaitTask(m_cache->writePage({row("a")}, QStringLiteral("c"), Instant{}, 1));
        awaitTask(m_cache->forget());
        QVERIFY(!read());
        // The position is counted directly because a read gives nothing once the chats are gone,
        // even if the position is still stored.
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from account_cursors")), 0);
    }

    void writesForAnUnregisteredAccountChangeNothing() {
        ChatListCache stranger(m_db, QStringLiteral("w9:u9"));
        awaitTask(stranger.writePage({row("a")}, QStringLiteral("c"), Instant{}, 1));
        awaitTask(stranger.writeSnapshot({row("a")}, QStringLiteral("c"), Instant{}, 1));
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from chats")), 0);
        QCOMPARE(countRows(sql(), QStringLiteral("select count(*) from account_cursors")), 0);
        // A closed database is treated like a missing account: the write's task still completes
        // without an exception, and the read gives no list.
        m_db->close();
        awaitTask(m_cache->writePage({row("a")}, std::nullopt, Instant{}, std::nullopt));
        QVERIFY(!read());
    }

    // The list's writes commit without waiting for the disk, and leave the
    // shared connection flushing for the outbox's commits; forgetting the
    // account waits, so that its rows stay gone.
    void listWritesSkipTheFlushButForgettingWaits() {
        // Set up before the database is reopened, so that the new file is opened through it. Being
        // declared before the scope guard, it is also destroyed after the guard has run.
        const SyncCountingVfs vfs;
        cleanup();
        init();
        // The file closes before the counting file system goes, also when a
        // check fails.
        const auto closing = qScopeGuard([this] { cleanup(); });
        // In SQLite, synchronous level 2 is FULL, which syncs at commit. It is read before and
        // after the list's writes to show that the connection ends up at the level it started
        // with.
        const auto level = [this] {
            return sql().query(QStringLiteral("pragma synchronous")).front().at(0).integer();
        };
        QCOMPARE(level(), std::optional<std::int64_t>(2));
        // The count is static and may not start at zero, so the checks compare against this value.
        const int before = SyncCountingVfs::syncs();
        awaitTask(m_cache->writeSnapshot({row("a"), row("b")}, QStringLiteral("c1"), Instant{}, 1));
        awaitTask(m_cache->writePage({row("c")}, QStringLiteral("c2"), Instant{}, 2));
        awaitTask(m_cache->applyChanges({row("d")}, {QStringLiteral("a")}, QStringLiteral("c3"),
                                        Instant{}, 3));
        awaitTask(m_cache->pruneTo({QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(SyncCountingVfs::syncs(), before);
        // The snapshot stores a and b, the page adds c, the changes add d and remove a, and
        // pruning drops d. Sorting makes the check independent of list order.
        QStringList kept = idsOf(read()->items);
        kept.sort();
        QCOMPARE(kept, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(level(), std::optional<std::int64_t>(2));

        awaitTask(m_cache->forget());
        QVERIFY(SyncCountingVfs::syncs() > before);
        QCOMPARE(chats(), 0);
    }

    // A dropped write leaves a trace: which cache, which step, and why.
    void aWriteTheCacheCannotMakeIsRecorded() {
        DiagnosticsCapture diagnostics;
        ChatListCache stranger(m_db, QStringLiteral("w9:u9"));
        // Fails with SQLite code 19, a constraint violation, as the account has no row. The
        // pruneTo after it finds nothing to delete and succeeds, so one event is expected, not
        // two.
        awaitTask(stranger.writeSnapshot({row("a")}, QStringLiteral("c"), Instant{}, 1));
        awaitTask(stranger.pruneTo({QStringLiteral("a")}));
        // Polls for the event, which need not have arrived by the time the write's task completes.
        QTRY_COMPARE(diagnostics.events().size(), 1);
        QCOMPARE(diagnostics.events().first(),
                 QStringLiteral("cache.write_failed cache=chat_list step=write_snapshot "
                                "error=SqliteException sqlite=19"));
    }
};

QTEST_GUILESS_MAIN(TestChatListCache)
#include "test_chat_list_cache.moc"
