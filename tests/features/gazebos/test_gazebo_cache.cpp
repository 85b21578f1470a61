/*
 * Tests the per-account gazebo cache against a real SQLite database in a temporary directory. Each
 * test gets a new database with one registered account and a cache bound to that account's key.
 * Tests write through `apply` or `replaceSnapshot` and check the result through `read`, dropping
 * to raw SQL where `read` alone could not tell what is stored. Cache and raw queries share one
 * database object, so a query sees the rows the awaited write left.
 */
#include "features/cache/cache_database.h"
#include "features/gazebos/data/gazebo_cache.h"
#include "gazebo_fixtures.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Pads the number to 12 decimal digits, so 2 gives an id ending in 000000000002. The same number
// gives the same id, which lets a test upsert or remove an earlier gazebo.
QString idOf(int n) {
    return u"00000000-0000-7000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

Gazebo gazebo(int n, const QString &title, int position = 0) {
    return Gazebo::fromJson(test::gazeboJson(idOf(n), title, position));
}

QStringList titles(const CachedGazebos &cached) {
    QStringList out;
    for (const Gazebo &g : cached.gazebos)
        out << g.title();
    return out;
}

} // namespace

class TestGazeboCache : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<CacheDatabase> m_db;
    QString m_key;
    std::unique_ptr<GazeboCache> m_cache;

    // Counts only rows of the fixture's account. The table name is concatenated because SQL
    // parameters bind values, not identifiers; -1 marks a result that is not an integer, so it
    // cannot pass for an empty table.
    std::int64_t count(const QString &table) {
        return m_db->connection()
            .query(u"select count(*) from "_s + table + u" where account_key = ?"_s, {m_key})
            .at(0)
            .at(0)
            .integer()
            .value_or(-1);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db =
            test::awaitTask(CacheDatabase::open(locatorIn([dir = m_dir->path()] { return dir; })));
        QVERIFY(m_db);
        // Must precede writes: for a key with no account row, `apply` throws, as
        // failedWriteRollsBackAndPropagates shows.
        test::awaitTask(m_db->registerAccount(u"u1"_s, u"w1"_s));
        m_key = *CacheDatabase::accountKey(u"u1"_s, u"w1"_s);
        m_cache = std::make_unique<GazeboCache>(m_db, m_key);
    }
    void cleanup() {
        // Released from user to resource: the cache, then the database, then the directory that
        // QTemporaryDir deletes from disk.
        m_cache.reset();
        m_db.reset();
        m_dir.reset();
    }

    void emptyAccountAndRecoveryRowOnly() {
        QVERIFY(!test::awaitTask(m_cache->read()));
        // No gazebos, only a cursor and sequence: this one recovery row is enough for `read` to
        // return a value instead of nothing.
        test::awaitTask(m_cache->apply({}, {}, {}, u"c1"_s, 7, true));
        const auto cached = test::awaitTask(m_cache->read());
        QVERIFY(cached);
        QVERIFY(cached->gazebos.empty());
        QCOMPARE(cached->cursor, std::optional<QString>(u"c1"_s));
        QCOMPARE(cached->sequence, std::optional<std::int64_t>(7));
    }

    void applyUpsertsRemovesAndRemembers() {
        test::awaitTask(
            m_cache->apply({gazebo(1, u"b"_s, 1), gazebo(2, u"A"_s, 1)}, {}, {u"e1"_s}));
        // Gazebo 1 is overwritten, 2 removed and 3 added, leaving two rows. Event e1 is sent again
        // and must not fail as a duplicate. The last argument is false, so the cursor and 9 are
        // not stored.
        test::awaitTask(m_cache->apply({gazebo(1, u"b2"_s, 1), gazebo(3, u"z"_s, 0)}, {idOf(2)},
                                       {u"e1"_s, u"e2"_s}, u"ignored"_s, 9, false));
        const auto cached = test::awaitTask(m_cache->read());
        QVERIFY(cached);
        // Position decides the order: z at 0 comes before b2 at 1, though it was added later.
        QCOMPARE(titles(*cached), (QStringList{u"z"_s, u"b2"_s}));
        QCOMPARE(cached->eventIds, (QSet<QString>{u"e1"_s, u"e2"_s}));
        QVERIFY(!cached->cursor && !cached->sequence);
        QCOMPARE(count(u"gazebos"_s), 2);
        QCOMPARE(count(u"gazebo_recovery"_s), 0);

        // A cursor row keeps an absent cursor when asked to save it.
        test::awaitTask(m_cache->apply({}, {}, {}, u"c"_s, 3, true));
        // With true, absent values replace the stored "c" and 3 rather than leaving them in place.
        test::awaitTask(m_cache->apply({}, {}, {}, std::nullopt, std::nullopt, true));
        const auto after = test::awaitTask(m_cache->read());
        QVERIFY(after && !after->cursor && !after->sequence);
    }

    void corruptRowsAreSkippedAndStay() {
        test::awaitTask(m_cache->apply({gazebo(1, u"a"_s), gazebo(2, u"b"_s)}));
        // Written past the cache: one payload is not JSON, the next is valid JSON holding nothing
        // but an id. `read` must drop both without failing.
        m_db->connection().execute(u"insert into gazebos values (?, 'x', '{not json')"_s, {m_key});
        m_db->connection().execute(u"insert into gazebos values (?, 'y', '{\"id\":\"y\"}')"_s,
                                   {m_key});
        const auto cached = test::awaitTask(m_cache->read());
        QVERIFY(cached);
        QCOMPARE(titles(*cached), (QStringList{u"a"_s, u"b"_s}));
        // Two good and two bad rows: reading does not delete what it skips.
        QCOMPARE(count(u"gazebos"_s), 4);
    }

    void recordingSessionIsNeverStored() {
        Json json = test::gazeboJson(idOf(1), u"rec"_s);
        json["recordingEnabled"] = true;
        json["recordingStateRevision"] = "5";
        json["activeRecordingSession"] = Json{{"id", "s"},
                                              {"status", "active"},
                                              {"availability", "ready"},
                                              {"startedAt", "2025-01-01T00:00:00Z"}};
        const Gazebo recorded = Gazebo::fromJson(json);
        // Without this check the later absence of a session would prove nothing, since the input
        // might never have had one.
        QVERIFY(recorded.activeRecordingSession());
        test::awaitTask(m_cache->replaceSnapshot({recorded}));
        const auto cached = test::awaitTask(m_cache->read());
        QVERIFY(cached);
        QVERIFY(!cached->gazebos.at(0).activeRecordingSession());
        QCOMPARE(cached->gazebos.at(0).recordingStateRevision(), u"5"_s);
        // Looks at the stored text itself, because `read` could also hide a session that had been
        // written.
        const auto payload = m_db->connection().query(u"select payload from gazebos"_s);
        QVERIFY(!payload.at(0).at(0).text()->contains(u"activeRecordingSession"));
    }

    void replaceSnapshotEmptiesTheAccount() {
        test::awaitTask(m_cache->apply({gazebo(1, u"a"_s)}, {}, {u"e1"_s}, u"c"_s, 4, true));
        // Omitted arguments count as empty here: event e1 and the recovery row with 4 go along
        // with the old gazebo.
        test::awaitTask(m_cache->replaceSnapshot({gazebo(2, u"b"_s)}));
        QCOMPARE(count(u"gazebo_recovery"_s), 0);
        QCOMPARE(count(u"gazebo_seen_events"_s), 0);
        auto cached = test::awaitTask(m_cache->read());
        QCOMPARE(titles(*cached), (QStringList{u"b"_s}));

        test::awaitTask(m_cache->replaceSnapshot({gazebo(3, u"c"_s)}, {u"e9"_s}, u"n"_s, 12, true));
        cached = test::awaitTask(m_cache->read());
        QCOMPARE(titles(*cached), (QStringList{u"c"_s}));
        QCOMPARE(cached->eventIds, (QSet<QString>{u"e9"_s}));
        QCOMPARE(cached->sequence, std::optional<std::int64_t>(12));
    }

    void failedWriteRollsBackAndPropagates() {
        GazeboCache stranger(m_db, u"w9:u9"_s); // no account row
        try {
            test::awaitTask(stranger.apply({gazebo(1, u"a"_s)}, {}, {u"e"_s}, u"c"_s, 1, true));
            QFAIL("the write succeeded");
        } catch (const SqliteException &) {
        }
        // Queried directly because `count` is tied to the fixture's key. Zero rows means the
        // gazebo did not outlive the failed call.
        QCOMPARE(m_db->connection()
                     .query(u"select count(*) from gazebos where account_key = 'w9:u9'"_s)
                     .at(0)
                     .at(0)
                     .integer(),
                 std::optional<std::int64_t>(0));
        QVERIFY(!m_db->connection().isInTransaction());

        // On a closed database `read` yields nothing instead of throwing.
        m_db->close();
        QVERIFY(!test::awaitTask(m_cache->read()));
    }

    void forgettingTheAccountCascades() {
        test::awaitTask(m_cache->apply({gazebo(1, u"a"_s)}, {}, {u"e1"_s}, u"c"_s, 4, true));
        // Same workspace, different user: the second account's row must survive when the first is
        // forgotten.
        test::awaitTask(m_db->registerAccount(u"u2"_s, u"w1"_s));
        GazeboCache other(m_db, *CacheDatabase::accountKey(u"u2"_s, u"w1"_s));
        test::awaitTask(other.apply({gazebo(2, u"b"_s)}));
        test::awaitTask(m_db->forgetAccount(m_key));
        QCOMPARE(count(u"gazebos"_s), 0);
        QCOMPARE(count(u"gazebo_recovery"_s), 0);
        QCOMPARE(count(u"gazebo_seen_events"_s), 0);
        QVERIFY(!test::awaitTask(m_cache->read()));
        QCOMPARE(titles(*test::awaitTask(other.read())), (QStringList{u"b"_s}));
    }
};

QTEST_GUILESS_MAIN(TestGazeboCache)
#include "test_gazebo_cache.moc"
