/*
 * Checks the cache schema at version 10 and the migration steps that lead to it. Before each test,
 * and each data row, init puts a database migrated from nothing into m_db, and cleanup drops it.
 * Constraint tests write rows through the two insert helpers, the partition before its operations,
 * and look at what SQLite refuses or cascades. Migration tests compare databases of older versions
 * with m_db, or run chosen steps again through migrateCache to see which of them can be repeated.
 */
#include "cache_fixtures.h"

#include "core/db/sqlite_database.h"
#include "features/cache/cache_database.h"
#include "features/cache/cache_schema.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace velmorix;
using namespace velmorix::test;

namespace {

// Every object of the schema with its stored definition.
std::vector<SqlRow> schemaOf(SqliteDatabase &db) {
    // The sql column holds the text of each definition, so a comparison covers the wording as well
    // as the names. Sorting makes it independent of the order in which the objects were created.
    return db.query(
        QStringLiteral("select type, name, tbl_name, sql from sqlite_master order by type, name"));
}

// `latest` is 0 by default because one subject and workspace can have a single latest partition.
// Tests may then add several generations without running into that rule.
void insertPartition(SqliteDatabase &db, int generation, int latest = 0) {
    db.execute(QStringLiteral("insert into outbox_partitions values ('s', 'w', ?, ?, 0)"),
               {generation, latest});
}

// An operation row; `overrides` replace single columns by name.
void insertOperation(SqliteDatabase &db, const QString &id, const QString &kind,
                     const QString &state,
                     const std::vector<std::pair<QString, SqlValue>> &overrides = {}) {
    // These defaults make an acceptable row for a queued message as long as the partition of
    // generation 0 exists. The resource id follows the operation id, so "op" gets "r-op" and two
    // rows with different ids do not clash there.
    std::vector<std::pair<QString, SqlValue>> columns = {
        {QStringLiteral("operation_id"), id},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("resource_id"), QStringLiteral("r-") + id},
        {QStringLiteral("account_subject"), QStringLiteral("s")},
        {QStringLiteral("workspace_id"), QStringLiteral("w")},
        {QStringLiteral("account_generation"), 0},
        {QStringLiteral("payload"), QStringLiteral("{}")},
        {QStringLiteral("payload_version"), 1},
        {QStringLiteral("fingerprint"), QStringLiteral("f")},
        {QStringLiteral("fingerprint_version"), 1},
        {QStringLiteral("state"), state},
        {QStringLiteral("created_at"), 0},
        {QStringLiteral("updated_at"), 0},
    };
    // An override for a listed column replaces its value, even with null. One for an unlisted
    // column, such as progress, is appended. Naming a column twice in the statement is avoided
    // that way.
    for (const auto &[name, value] : overrides) {
        auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const auto &c) { return c.first == name; });
        if (it != columns.end())
            it->second = value;
        else
            columns.emplace_back(name, value);
    }
    QStringList names;
    QStringList marks;
    std::vector<SqlValue> values;
    // One loop fills all three lists, so each name, placeholder and bound value keep the same
    // position.
    for (const auto &[name, value] : columns) {
        names << name;
        marks << QStringLiteral("?");
        values.push_back(value);
    }
    db.execute(QStringLiteral("insert into durable_outbox_operations (%1) values (%2)")
                   .arg(names.join(u','), marks.join(u',')),
               values);
}

} // namespace

class TestCacheSchema : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Replaced before every test function and data row, so rows and dropped objects never leak
    // from one case into the next.
    std::unique_ptr<SqliteDatabase> m_db;
    // Counts upwards for the whole run, which gives each database a new file name: schema-1.db,
    // schema-2.db and so on.
    int m_files = 0;

    std::unique_ptr<SqliteDatabase> freshSchema(const QString &name) {
        auto db = SqliteDatabase::open(m_dir.filePath(name), SqliteOpenMode::ReadWriteCreate);
        // The bounds mean "from this version to that one", so 0 to 10 runs steps 1 to 10, here
        // inside one exclusive transaction.
        inTransaction(*db, TransactionMode::Exclusive, [&] { migrateCache(*db, 0, 10); });
        return db;
    }

private Q_SLOTS:
    void init() { m_db = freshSchema(QStringLiteral("schema-%1.db").arg(++m_files)); }
    void cleanup() { m_db.reset(); }

    void newFileHasEveryTableAndVersionTen() {
        DiagnosticsCapture diagnostics;
        // The directory is not created beforehand, unlike in the migration test below, so opening
        // the cache has to cope with that as well.
        const auto database = openCacheIn(m_dir.filePath(QStringLiteral("fresh")));
        QVERIFY(database);
        SqliteDatabase &db = database->connection();
        QCOMPARE(db.userVersion(), 10);
        QStringList tables = db.tableNames();
        // Sorted so that the comparison does not rest on the order in which tableNames returns
        // them.
        tables.sort();
        QCOMPARE(tables, QStringList({
                             QStringLiteral("account_cursors"),
                             QStringLiteral("accounts"),
                             QStringLiteral("chat_cursors"),
                             QStringLiteral("chats"),
                             QStringLiteral("delivery_reports"),
                             QStringLiteral("durable_outbox_dependencies"),
                             QStringLiteral("durable_outbox_generation_counters"),
                             QStringLiteral("durable_outbox_legacy_migrations"),
                             QStringLiteral("durable_outbox_metadata"),
                             QStringLiteral("durable_outbox_moved_sends"),
                             QStringLiteral("durable_outbox_operations"),
                             QStringLiteral("gazebo_recovery"),
                             QStringLiteral("gazebo_seen_events"),
                             QStringLiteral("gazebos"),
                             QStringLiteral("invite_links"),
                             QStringLiteral("messages"),
                             QStringLiteral("outbox"),
                             QStringLiteral("outbox_chat_ordinals"),
                             QStringLiteral("outbox_partitions"),
                             QStringLiteral("recent_gifs"),
                         }));
        // The indexes SQLite makes by itself for primary keys and unique constraints have no
        // stored sql. Leaving them out counts just the indexes and triggers that the schema
        // declares.
        QCOMPARE(countRows(db, QStringLiteral("select count(*) from sqlite_master where type in "
                                              "('index', 'trigger') and sql is not null")),
                 6);
        // This number belongs to the durable outbox and is stored as text. It is separate from the
        // file's user version, which is 10 at the same time.
        QCOMPARE(db.query(QStringLiteral("select value from durable_outbox_metadata where key = "
                                         "'schema_version'"))
                     .at(0)
                     .at(0),
                 SqlValue(QStringLiteral("1")));
        // Ties the separate list of known columns to the real table, order included. A migration
        // that adds a column here must extend that list too, or this fails.
        QCOMPARE(db.columnNames(QStringLiteral("durable_outbox_operations")),
                 knownCacheColumns(QStringLiteral("durable_outbox_operations")));
        QVERIFY(diagnostics.events().isEmpty());
    }

    // A file of every older version ends with exactly the schema of a new one.
    void everyOlderVersionMigratesToTheSameSchema_data() {
        QTest::addColumn<int>("version");
        for (int v = 0; v <= 9; ++v)
            QTest::addRow("from %d", v) << v;
    }
    void everyOlderVersionMigratesToTheSameSchema() {
        QFETCH(int, version);
        DiagnosticsCapture diagnostics;
        const QString dir = m_dir.filePath(QStringLiteral("v%1").arg(version));
        QVERIFY(QDir().mkpath(dir));
        buildCacheFileAt(cachePathIn(dir), version);
        const auto database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(database->connection().userVersion(), 10);
        // m_db went through all steps from an empty file, while this one was built at the older
        // version and upgraded on opening. Since definitions are compared as text, a step that
        // words a table differently would show up here.
        QCOMPARE(schemaOf(database->connection()), schemaOf(*m_db));
        QVERIFY2(diagnostics.events().isEmpty(), "a migration is not a quarantine");
    }

    // The order of the columns is compared, not just the set. SQLite's "alter table add column"
    // puts a new column at the end, so a file that gains `sequence` later can match only if it
    // comes last.
    void versionOneGetsGazeboSequenceLast() {
        QCOMPARE(m_db->columnNames(QStringLiteral("gazebo_recovery")),
                 QStringList({QStringLiteral("account_key"), QStringLiteral("cursor"),
                              QStringLiteral("fetched_at"), QStringLiteral("sequence")}));
    }

    void repairingStepsFillGapsOfOlderFiles() {
        // A version 3 file without delivery_reports gets it from step 4.
        auto v3 = SqliteDatabase::open(m_dir.filePath(QStringLiteral("gap3.db")),
                                       SqliteOpenMode::ReadWriteCreate);
        // Stops after step 3, and the later call with 3 and 10 goes on with step 4. The table is
        // dropped in between to imitate a file with a gap.
        migrateCache(*v3, 0, 3);
        v3->executeScript("drop table delivery_reports");
        migrateCache(*v3, 3, 10);
        QVERIFY(v3->tableNames().contains(QStringLiteral("delivery_reports")));

        // A version 6 file without counters gets them from step 7, derived
        // from its partitions.
        auto v6 = SqliteDatabase::open(m_dir.filePath(QStringLiteral("gap6.db")),
                                       SqliteOpenMode::ReadWriteCreate);
        migrateCache(*v6, 0, 6);
        v6->executeScript("drop table durable_outbox_generation_counters");
        // Two subjects are used so that a counter taken from the highest generation of the whole
        // table would be noticed.
        v6->execute(QStringLiteral("insert into outbox_partitions values ('s', 'w', 0, 0, 0), "
                                   "('s', 'w', 3, 1, 0), ('t', 'w', 1, 1, 0)"));
        migrateCache(*v6, 6, 10);
        const auto counters = v6->query(QStringLiteral(
            "select account_subject, next_generation from durable_outbox_generation_counters "
            "order by account_subject"));
        // Each counter is the subject's highest generation plus one: 0 and 3 give 4 for 's', and 1
        // gives 2 for 't'.
        QCOMPARE(counters,
                 (std::vector<SqlRow>{{QStringLiteral("s"), 4}, {QStringLiteral("t"), 2}}));
    }

    void counterSeedingNeverLowersACounter() {
        insertPartition(*m_db, 0);
        insertPartition(*m_db, 3);
        seedOutboxGenerationCounters(*m_db);
        QCOMPARE(countRows(*m_db, QStringLiteral("select next_generation from "
                                                 "durable_outbox_generation_counters")),
                 4);
        // 9 lies above the 4 that the partitions would give. Going back to 4 would hand out
        // generation numbers a second time, so the repeated steps have to keep 9.
        m_db->execute(
            QStringLiteral("update durable_outbox_generation_counters set next_generation = 9"));
        // The schema already has everything these steps create, so this also shows that they can
        // run again without an error.
        migrateCache(*m_db, 6, 10); // steps 7 to 10 again
        createDurableOutbox(*m_db); // and step 5
        QCOMPARE(countRows(*m_db, QStringLiteral("select next_generation from "
                                                 "durable_outbox_generation_counters")),
                 9);
        // Running step 5 again must not add a second metadata row.
        QCOMPARE(countRows(*m_db, QStringLiteral("select count(*) from durable_outbox_metadata")),
                 1);
    }

    void nonIdempotentStepsFailOnExistingObjects_data() {
        QTest::addColumn<int>("from");
        QTest::newRow("step 1") << 0;
        QTest::newRow("step 2") << 1;
        QTest::newRow("step 3") << 2;
        QTest::newRow("step 6") << 5;
    }
    // m_db already holds what these steps create, so a second run has to throw. They depend on the
    // caller passing the true version of the file, unlike the repeatable steps in the test above.
    void nonIdempotentStepsFailOnExistingObjects() {
        QFETCH(int, from);
        QVERIFY_THROWS_EXCEPTION(SqliteException, migrateCache(*m_db, from, from + 1));
    }

    void operationConstraintsRefuseBadRows_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        // An empty column name means that the row is refused for its kind or state alone, and
        // `none` just fills the unused value. Where a column is named, an empty value means null.
        const QVariant none;
        const auto s = [](const char *text) { return QString::fromLatin1(text); };
        QTest::newRow("unknown state") << s("message") << s("flying") << QString() << none;
        QTest::newRow("message granting") << s("message") << s("granting") << QString() << none;
        QTest::newRow("attachment sending") << s("attachment") << s("sending") << QString() << none;
        QTest::newRow("sending without lease") << s("message") << s("sending") << QString() << none;
        QTest::newRow("retryable 2")
            << s("message") << s("queued") << s("last_failure_retryable") << QVariant(2);
        QTest::newRow("progress above 1")
            << s("attachment") << s("queued") << s("progress") << QVariant(1.5);
        // The default resource id becomes null and no legacy_identity takes its place.
        // validOperationsAreAccepted shows that null is fine once the other one is given.
        QTest::newRow("no identity")
            << s("message") << s("queued") << s("resource_id") << QVariant();
        QTest::newRow("chat without ordinal")
            << s("message") << s("queued") << s("chat_id") << QVariant(QStringLiteral("c"));
        QTest::newRow("unknown kind") << s("upload") << s("queued") << QString() << none;
        // The test creates generation 0 only, so 7 refers to a partition that does not exist.
        QTest::newRow("no partition")
            << s("message") << s("queued") << s("account_generation") << QVariant(7);
    }
    void operationConstraintsRefuseBadRows() {
        QFETCH(QString, kind);
        QFETCH(QString, state);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        insertPartition(*m_db, 0);
        std::vector<std::pair<QString, SqlValue>> overrides;
        if (!column.isEmpty()) {
            // Starts out as null and stays so when the QVariant holds none of the three types.
            // That is how the "no identity" row writes a null.
            SqlValue v;
            if (value.typeId() == QMetaType::Int)
                v = SqlValue(value.toInt());
            else if (value.typeId() == QMetaType::Double)
                v = SqlValue(value.toDouble());
            else if (value.typeId() == QMetaType::QString)
                v = SqlValue(value.toString());
            overrides.emplace_back(column, v);
        }
        try {
            insertOperation(*m_db, QStringLiteral("op"), kind, state, overrides);
            // QFAIL records the failure and returns without throwing, so the handler below does
            // not swallow it.
            QFAIL("the row was accepted");
        } catch (const SqliteException &e) {
            // This code covers check, null, unique and foreign key violations alike, so the test
            // does not tell which rule refused the row. A misspelt column would give a different
            // code and fail here instead of passing for a refusal.
            QCOMPARE(e.resultCode(), std::optional<int>(SQLITE_CONSTRAINT));
        }
    }

    void validOperationsAreAccepted() {
        insertPartition(*m_db, 0);
        // A progress of exactly 1.0 is still allowed, while the refused case above uses 1.5. The
        // lease columns are filled because a state with work under way, such as "sending", is
        // refused without them.
        insertOperation(*m_db, QStringLiteral("a"), QStringLiteral("attachment"),
                        QStringLiteral("uploading"),
                        {{QStringLiteral("lease_owner"), QStringLiteral("w0")},
                         {QStringLiteral("lease_expires_at"), 5},
                         {QStringLiteral("progress"), 1.0}});
        // The counterpart of the "no identity" case: the resource id is null, but the legacy
        // identity stands in for it. The chat id comes together with an ordinal, as the schema
        // demands.
        insertOperation(*m_db, QStringLiteral("m"), QStringLiteral("message"),
                        QStringLiteral("queued"),
                        {{QStringLiteral("resource_id"), SqlValue()},
                         {QStringLiteral("legacy_identity"), QStringLiteral("client-1")},
                         {QStringLiteral("chat_id"), QStringLiteral("c")},
                         {QStringLiteral("enqueue_ordinal"), 1}});
        // Same chat position in the same partition collides.
        QVERIFY_THROWS_EXCEPTION(
            SqliteException, insertOperation(*m_db, QStringLiteral("m2"), QStringLiteral("message"),
                                             QStringLiteral("queued"),
                                             {{QStringLiteral("chat_id"), QStringLiteral("c")},
                                              {QStringLiteral("enqueue_ordinal"), 1}}));
    }

    void operationsAreImmutableInPlace() {
        insertPartition(*m_db, 0);
        insertOperation(*m_db, QStringLiteral("op"), QStringLiteral("message"),
                        QStringLiteral("queued"));
        // State, attempt and result have to stay changeable, since an operation moves through its
        // life in the same row.
        m_db->execute(
            QStringLiteral("update durable_outbox_operations set state = 'ready', attempt = 1, "
                           "result_json = '{}' where operation_id = 'op'"));
        for (const char *column : {"payload", "operation_id", "chat_id", "created_at"}) {
            try {
                // Each column is set to its own value, so nothing would change, and the update is
                // still refused. What counts is that the column is assigned, so code must leave
                // these columns out of its updates altogether.
                m_db->execute(QStringLiteral("update durable_outbox_operations set %1 = %1")
                                  .arg(QLatin1String(column)));
                QFAIL(column);
            } catch (const SqliteException &e) {
                // The text is compared to make sure that the immutability rule refused the update
                // and not some other constraint.
                QVERIFY(QString::fromStdString(e.what()).contains(
                    QStringLiteral("durable outbox operation is immutable")));
            }
        }
    }

    void oneLatestPartitionPerSubjectAndWorkspace() {
        insertPartition(*m_db, 0, 1);
        insertPartition(*m_db, 1, 0);
        // Generation 2 is new, so the only clash is the second latest flag. Code that makes
        // another partition the latest has to clear the old flag first.
        QVERIFY_THROWS_EXCEPTION(SqliteException, insertPartition(*m_db, 2, 1));
    }

    void deletingAPartitionCascadesAndRestrictsHold() {
        insertPartition(*m_db, 0);
        m_db->execute(
            QStringLiteral("insert into outbox_chat_ordinals values ('s', 'w', 0, 'c', 3)"));
        insertOperation(*m_db, QStringLiteral("a"), QStringLiteral("attachment"),
                        QStringLiteral("ready"));
        insertOperation(*m_db, QStringLiteral("m"), QStringLiteral("message"),
                        QStringLiteral("queued"));
        // The message 'm' depends on the attachment 'a'. This row protects 'a' from deletion but
        // goes away together with 'm'.
        m_db->execute(QStringLiteral("insert into durable_outbox_dependencies values ('m', 'a')"));
        m_db->execute(
            QStringLiteral("insert into durable_outbox_moved_sends values ('m', 'w-old')"));
        m_db->execute(QStringLiteral(
            "insert into durable_outbox_legacy_migrations values ('s', 'w', 'client-1', 'a')"));

        // Still depended on, and still named by a legacy migration row.
        QVERIFY_THROWS_EXCEPTION(
            SqliteException,
            m_db->execute(
                QStringLiteral("delete from durable_outbox_operations where operation_id = 'a'")));
        // Two rows hold 'a' at this point. This removes the legacy one, and deleting 'm' then
        // takes its dependency and its moved-send row along without an explicit delete.
        m_db->execute(QStringLiteral("delete from durable_outbox_legacy_migrations"));
        m_db->execute(
            QStringLiteral("delete from durable_outbox_operations where operation_id = 'm'"));
        QCOMPARE(
            countRows(*m_db, QStringLiteral("select count(*) from durable_outbox_dependencies")),
            0);
        QCOMPARE(
            countRows(*m_db, QStringLiteral("select count(*) from durable_outbox_moved_sends")), 0);

        // 'a' is no longer named by any other row, so the delete can cascade from the partition to
        // the operation and to the chat's ordinal counter.
        m_db->execute(QStringLiteral("delete from outbox_partitions"));
        QCOMPARE(countRows(*m_db, QStringLiteral("select count(*) from durable_outbox_operations")),
                 0);
        QCOMPARE(countRows(*m_db, QStringLiteral("select count(*) from outbox_chat_ordinals")), 0);
    }

    void chatRowsOwnTheirWindowsButNotTheLegacyOutbox() {
        m_db->execute(QStringLiteral("insert into accounts values ('w:u', 'w', 'u', 0)"));
        // The same insert succeeds further down once the chat exists, which shows that the missing
        // chat is the reason for this refusal.
        QVERIFY_THROWS_EXCEPTION(SqliteException,
                                 m_db->execute(QStringLiteral(
                                     "insert into messages values ('w:u', 'c', 'm', 1, 0, '{}')")));
        m_db->execute(QStringLiteral("insert into chats values ('w:u', 'c', '{}')"));
        m_db->execute(QStringLiteral("insert into messages values ('w:u', 'c', 'm', 1, 0, '{}')"));
        m_db->execute(
            QStringLiteral("insert into chat_cursors values ('w:u', 'c', null, null, 0)"));
        m_db->execute(QStringLiteral("insert into delivery_reports values ('w:u', 'c', 5)"));
        // This row names chat 'c' as the other three tables do, but without being owned by it.
        m_db->execute(QStringLiteral("insert into outbox values ('w:u', 'k', 'c', '{}', 0, 0)"));
        m_db->execute(QStringLiteral("delete from chats"));
        for (const char *table : {"messages", "chat_cursors", "delivery_reports"})
            QCOMPARE(countRows(*m_db,
                               QStringLiteral("select count(*) from %1").arg(QLatin1String(table))),
                     0);
        // A queued message has not been sent yet, so it must outlive the cached chat. The rows
        // checked above go with it.
        QCOMPARE(countRows(*m_db, QStringLiteral("select count(*) from outbox")), 1);
    }
};

// Defines a main function of its own, so these tests have to be built as a separate program from
// the quarantine tests.
QTEST_GUILESS_MAIN(TestCacheSchema)
#include "test_cache_schema.moc"
