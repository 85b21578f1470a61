/*
 * Exercises setting a broken cache database aside and carrying its outbox into a fresh one. Some
 * tests run quarantineDatabase on small dummy files to check renaming and pruning. Others build
 * real databases at a chosen schema version, damage them by dropping tables, spoiling pages or
 * planting unusable rows, and pass them to carryOutboxAcross. Those tests share one path:
 * buildCopy writes the copy, target makes an empty database beside it, and the result's counts are
 * compared with what the target then holds. The last test goes through openCacheIn instead, so
 * quarantine, salvage and pruning run in the order of real restarts.
 */
#include "cache_fixtures.h"

#include "features/cache/cache_quarantine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;

namespace {

// Truncate makes a call on an existing file replace its whole content, which is how the end-to-end
// test turns a working database into junk.
void touch(const QString &path, const QByteArray &bytes = "x") {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// The parse result is dereferenced without a test, so `iso` has to be a valid ISO 8601 time.
Instant at(const char *iso) {
    return *parseIso8601(QString::fromLatin1(iso));
}

// A copy file at `version` holding one account, one legacy outbox row and,
// from version 5, a partition with operations of chat "c" at `ordinals`.
void buildCopy(const QString &path, int version, const std::vector<int> &ordinals = {}) {
    buildCacheFileAt(path, version);
    auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    db->execute(QStringLiteral("insert into accounts values ('w:u', 'w', 'u', 1)"));
    db->execute(
        QStringLiteral("insert into outbox values ('w:u', 'k1', 'c', '{\"text\":\"hi\"}', 0, 5)"));
    if (version < 5)
        return;
    // The partition goes in before its operations because they refer to it by subject, workspace
    // and generation, here 's', 'w' and 5. It is written as the latest one, which a later test
    // uses to tell it from a rebuilt row.
    db->execute(QStringLiteral("insert into outbox_partitions values ('s', 'w', 5, 1, 0)"));
    int n = 0;
    for (int ordinal : ordinals) {
        // Ids count the rows, not the ordinals: {3, 4} gives op1 with r1 at ordinal 3 and op2 with
        // r2 at ordinal 4. Tests that name 'op2' therefore mean the second entry of the list.
        db->execute(
            QStringLiteral(
                "insert into durable_outbox_operations (operation_id, kind, resource_id, "
                "account_subject, workspace_id, account_generation, chat_id, enqueue_ordinal, "
                "payload, payload_version, fingerprint, fingerprint_version, state, "
                "created_at, updated_at) values (?, 'message', ?, 's', 'w', 5, 'c', ?, "
                "'{}', 1, 'f', 1, 'queued', 0, 0)"),
            {QStringLiteral("op%1").arg(++n), QStringLiteral("r%1").arg(n), ordinal});
    }
    // Puts any counter row at 2, below the partition's generation 5, so that a salvage which
    // merely copied the counter can be told from one that derives it from the partitions.
    if (version >= 7)
        db->execute(
            QStringLiteral("update durable_outbox_generation_counters set next_generation = 2"));
}

} // namespace

class TestCacheQuarantine : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // Never reset, so data rows of one test get separate directories too. Pruning looks at the
    // neighbours of the cache file, and leftovers from another run would change its result.
    int m_dirs = 0;

    QString newDir() {
        const QString dir = m_root.filePath(QString::number(++m_dirs));
        QDir().mkpath(dir);
        return dir;
    }

    // A fresh, empty target database.
    std::unique_ptr<SqliteDatabase> target(const QString &dir) {
        // The name differs from the copy.db used by the salvage tests, so both databases can lie
        // in one directory and be open together. The caller owns the returned connection.
        const QString path = QDir(dir).filePath(QStringLiteral("target.db"));
        buildCacheFileAt(path, 10);
        return SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    }

private Q_SLOTS:
    void stampsKeepMicrosecondsOnlyWhenSet_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("stamp");
        // The colons of the time turn into hyphens, since a colon is not allowed in Windows file
        // names. The fraction keeps three digits for .123 and six for .123456.
        QTest::newRow("millis") << QStringLiteral("2025-03-04T05:06:07.123Z")
                                << QStringLiteral("2025-03-04T05-06-07.123Z");
        QTest::newRow("micros") << QStringLiteral("2025-03-04T05:06:07.123456Z")
                                << QStringLiteral("2025-03-04T05-06-07.123456Z");
    }
    void stampsKeepMicrosecondsOnlyWhenSet() {
        QFETCH(QString, iso);
        QFETCH(QString, stamp);
        QCOMPARE(quarantineStamp(*parseIso8601(iso)), stamp);
    }

    // Only two companions are created, so the test also shows that a missing one, here -shm, is
    // neither an error nor made up beside the copy.
    void quarantineMovesTheFileWithItsCompanions() {
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        touch(path, "main");
        touch(path + QStringLiteral("-wal"), "wal");
        touch(path + QStringLiteral("-journal"), "journal");
        const auto outcome = quarantineDatabase(path, at("2025-03-04T05:06:07.123Z"));
        const QString copy = path + QStringLiteral(".broken-2025-03-04T05-06-07.123Z");
        // Comparing whole optionals turns an empty copyPath into an ordinary mismatch instead of a
        // dereference of nothing.
        QCOMPARE(outcome.copyPath, std::optional<QString>(copy));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
        QVERIFY(QFile::exists(copy + QStringLiteral("-wal")));
        QVERIFY(QFile::exists(copy + QStringLiteral("-journal")));
        QVERIFY(!QFile::exists(copy + QStringLiteral("-shm")));
    }

    // A companion must not stay behind at the old path, because SQLite finds these files by name
    // and would meet it beside the next database created there. When the rename fails it is
    // removed instead, and the main file still counts as moved.
    void companionThatCannotMoveIsDeleted() {
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        touch(path);
        touch(path + QStringLiteral("-shm"));
        const QString copy = path + QStringLiteral(".broken-2025-03-04T05-06-07.123Z");
        QVERIFY(QDir().mkpath(copy + QStringLiteral("-shm"))); // the rename target is taken
        const auto outcome = quarantineDatabase(path, at("2025-03-04T05:06:07.123Z"));
        QCOMPARE(outcome.copyPath, std::optional<QString>(copy));
        QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));
    }

    // There is no main file here, only an old copy and its .salvaged marker. Pruning would delete
    // that pair, so finding both files afterwards shows that it does not run unless a file was
    // moved.
    void nothingToMoveTouchesNothing() {
        const QString dir = newDir();
        touch(QDir(dir).filePath(
            QStringLiteral("velmorix-cache.db.broken-2020-01-01T00-00-00.000Z")));
        touch(QDir(dir).filePath(
            QStringLiteral("velmorix-cache.db.broken-2020-01-01T00-00-00.000Z.salvaged")));
        const auto outcome = quarantineDatabase(cachePathIn(dir), at("2025-03-04T05:06:07Z"));
        QVERIFY(!outcome.copyPath);
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 2);
    }

    // Salvaged copies go with their companions; of the unsalvaged ones only
    // the newest three stay, the fresh copy among them.
    void pruningDropsSalvagedAndOldestCopies() {
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        const QString base = path + QStringLiteral(".broken-");
        const QString salvaged = base + QStringLiteral("2025-01-01T00-00-00.000Z");
        touch(salvaged);
        touch(salvaged + QStringLiteral("-wal"));
        touch(salvaged + QStringLiteral("-shm"));
        // The marker is a separate file beside the copy, and its presence is what makes the copy
        // count as salvaged.
        touch(salvaged + QStringLiteral(".salvaged"));
        // Microsecond stamps sort wrongly as text (".5Z" vs ".500001Z"); age is read from the
        // stamp.
        const QStringList unsalvaged = {base + QStringLiteral("2025-01-02T00-00-00.500Z"),
                                        base + QStringLiteral("2025-01-02T00-00-00.500001Z"),
                                        base + QStringLiteral("2025-01-03T00-00-00.000Z")};
        for (const QString &copy : unsalvaged)
            touch(copy);
        touch(unsalvaged.first() + QStringLiteral("-wal"));
        // Its stamp is older than those of the other copies, but it belongs to another database
        // name, so pruning has to leave it alone.
        touch(QDir(dir).filePath(QStringLiteral("unrelated.db.broken-2020-01-01T00-00-00.000Z")));
        touch(path);

        // The fresh copy makes four unsalvaged ones: .500 and .500001 on 2 January, 3 January and
        // 1 February. Three may stay, so .500 goes. As text ".500001Z" sorts before ".500Z",
        // because '0' comes before 'Z', and a text sort would have deleted the wrong one.
        const auto outcome = quarantineDatabase(path, at("2025-02-01T00:00:00Z"));
        QVERIFY(outcome.copyPath);
        // The list names just the copies, without their companions or marker, and has the salvaged
        // one first.
        QCOMPARE(outcome.deletedCopies, QStringList({QFileInfo(salvaged).fileName(),
                                                     QFileInfo(unsalvaged.first()).fileName()}));
        QStringList left = QDir(dir).entryList(QDir::Files, QDir::Name);
        // Comparing the full listing also proves that the -wal, -shm and .salvaged files of the
        // deleted copies are gone.
        QCOMPARE(left, QStringList({QStringLiteral("unrelated.db.broken-2020-01-01T00-00-00.000Z"),
                                    QFileInfo(unsalvaged.at(1)).fileName(),
                                    QFileInfo(unsalvaged.at(2)).fileName(),
                                    QFileInfo(*outcome.copyPath).fileName()}));
    }

    // The two flags and the counts vary separately: a salvage may be incomplete and still move all
    // operations. For lostUnsent, -1 stands for an unknown number, as distinct from 0, which says
    // that none were lost.
    void salvageFollowsEachCopysVersion_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("dropTable");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("lostUnsent");
        // buildCopy stops before the partition at this version, so nothing moves. The absent
        // durable tables are normal for such a copy and leave the result complete.
        QTest::newRow("version 4, no durable outbox yet") << 4 << QString() << true << 0 << 0;
        QTest::newRow("version 5 operations") << 5 << QString() << true << 2 << 0;
        // A table the copy's version should have is gone: what the others
        // hold still comes across; how many unsent messages went with the
        // operations table cannot be known.
        QTest::newRow("version 7 without operations")
            << 7 << QStringLiteral("durable_outbox_operations") << false << 0 << -1;
        // The same missing table is judged by the version of the copy: at 9 the result stays
        // complete, at 10 it does not. Both operations move either way.
        QTest::newRow("version 9 without moved sends")
            << 9 << QStringLiteral("durable_outbox_moved_sends") << true << 2 << 0;
        QTest::newRow("version 10 without moved sends")
            << 10 << QStringLiteral("durable_outbox_moved_sends") << false << 2 << 0;
    }
    void salvageFollowsEachCopysVersion() {
        QFETCH(int, version);
        QFETCH(QString, dropTable);
        QFETCH(bool, complete);
        QFETCH(int, moved);
        QFETCH(int, lostUnsent);
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, version, {3, 4});
        if (!dropTable.isEmpty()) {
            auto db = SqliteDatabase::open(copy, SqliteOpenMode::ReadWriteCreate);
            // With foreign keys on, SQLite deletes a table's rows before dropping it, and that
            // would cascade into other tables or be refused by them. Switching them off removes
            // this one table and nothing else.
            db->executeScript("pragma foreign_keys = off");
            db->execute(QStringLiteral("drop table if exists %1").arg(dropTable));
        }
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.carried);
        QCOMPARE(result.complete, complete);
        QCOMPARE(result.moved, std::int64_t(moved));
        QCOMPARE(result.left, std::int64_t(0));
        QCOMPARE(result.lostUnsent, std::int64_t(lostUnsent));
        // These two rows do not depend on the durable outbox, so they have to arrive in every
        // case, including the one whose operations table is gone.
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from accounts")), 1);
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from outbox")), 1);
        // buildCopy sets no result_json, so the carried operations must hold null there rather
        // than a value made up on the way.
        if (version == 5) {
            QCOMPARE(countRows(*db, QStringLiteral("select count(*) from durable_outbox_operations "
                                                   "where result_json is null")),
                     2);
        }
    }

    void bookkeepingIsDerivedFromCarriedRows() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10, {3, 4, 7});
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.complete);
        QCOMPARE(result.moved, std::int64_t(3));
        // The next ordinal is the highest carried one plus one: 3, 4 and 7 give 8. The gap at 5
        // and 6 is not refilled. buildCopy writes no row to this table, so the value has to come
        // from the operations.
        QCOMPARE(countRows(*db, QStringLiteral("select next_ordinal from outbox_chat_ordinals "
                                               "where account_subject = 's' and generation = 5 "
                                               "and chat_id = 'c'")),
                 8);
        // The carried counter said 2; generation 5 exists, so 6.
        QCOMPARE(countRows(*db, QStringLiteral("select next_generation from "
                                               "durable_outbox_generation_counters")),
                 6);
    }

    void hostileColumnNamesNeverReachSql() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10, {1});
        {
            auto db = SqliteDatabase::open(copy, SqliteOpenMode::ReadWriteCreate);
            // A doubled quote is an escaped one, so the first column is really called `x"); drop
            // table outbox; --`. Pasted unescaped into a quoted column list, it would end the list
            // and start a second statement. The other name is harmless but unknown to the target.
            db->executeScript(
                "alter table accounts add column \"x\"\"); drop table outbox; --\" text;"
                "alter table durable_outbox_operations add column evil text");
        }
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        // Columns the target does not have are left out without making the salvage incomplete.
        QVERIFY(result.complete);
        QCOMPARE(result.moved, std::int64_t(1));
        QVERIFY(db->tableNames().contains(QStringLiteral("outbox")));
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from outbox")), 1);
        // The target keeps the four columns that buildCopy fills, so the odd one was not added to
        // it either.
        QCOMPARE(db->columnNames(QStringLiteral("accounts")).size(), 4);
    }

    // Operations whose partition row is gone get it back, not as the latest;
    // a row that breaks a constraint stays behind alone.
    void rowsThatCannotGoInStayBehindAlone() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10, {1, 2});
        {
            auto db = SqliteDatabase::open(copy, SqliteOpenMode::ReadWriteCreate);
            // Foreign keys are off so that the partition can go without taking its operations
            // along, and so that op2 can depend on an operation that does not exist.
            db->executeScript("pragma foreign_keys = off; delete from outbox_partitions;"
                              "insert into durable_outbox_dependencies values ('op2', 'gone')");
        }
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.carried);
        QVERIFY(!result.complete);
        // Both operations move although op2's dependency row cannot. The counts of rows left and
        // lost are about operations, so they stay at 0 while the result as a whole is incomplete.
        QCOMPARE(result.moved, std::int64_t(2));
        QCOMPARE(result.left, std::int64_t(0));
        QCOMPARE(result.lostUnsent, std::int64_t(0));
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from accounts")), 1);
        // The partition was written as the latest, so a 0 here shows that the row was rebuilt from
        // the operations and not copied.
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from outbox_partitions where "
                                               "generation = 5 and is_latest = 0")),
                 1);
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from durable_outbox_dependencies")),
                 0);
    }

    // Six queued texts over several pages: a damaged page loses only its own
    // rows, and the index, on pages of its own, still tells how many.
    void aDamagedPageLosesOnlyItsOwnRows() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10);
        {
            auto db = SqliteDatabase::open(copy, SqliteOpenMode::ReadWriteCreate);
            // Texts of 1500 characters spread the six rows over several leaf pages. Short ones
            // could share a single page, and damaging it would lose them all.
            for (int n = 1; n <= 6; ++n)
                insertQueuedText(*db, n, n, QString(1500, QChar(u'a' + n)));
        }
        const auto leaves = leafPagesOf(copy, QStringLiteral("durable_outbox_operations"));
        // Three leaves or more are needed so that the damaged one, the second, has readable
        // neighbours on both sides. That is why ordinals 1 and 6 are expected to survive below.
        QVERIFY(leaves.size() >= 3);
        const std::int64_t lostRows = leaves.at(1).second;
        QVERIFY(lostRows > 0);
        damagePage(copy, leaves.at(1).first);

        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.carried);
        QVERIFY(!result.complete);
        // How many rows the page held depends on the layout, so the expectations are derived from
        // it: with two rows on it, four move and two are both left and lost.
        QCOMPARE(result.moved, 6 - lostRows);
        QCOMPARE(result.left, lostRows);
        QCOMPARE(result.lostUnsent, lostRows);
        // What was read keeps its place in the chat.
        const auto ordinals = db->query(QStringLiteral(
            "select enqueue_ordinal from durable_outbox_operations order by enqueue_ordinal"));
        QCOMPARE(std::int64_t(ordinals.size()), 6 - lostRows);
        QCOMPARE(ordinals.front().at(0).integer(), std::optional<std::int64_t>(1));
        QCOMPARE(ordinals.back().at(0).integer(), std::optional<std::int64_t>(6));
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from accounts")), 1);
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from outbox")), 1);
        // Ordinal 6 survived, so the next one is 7. Counting the surviving rows instead would hand
        // out a position that is already taken.
        QCOMPARE(countRows(*db, QStringLiteral("select next_ordinal from outbox_chat_ordinals")),
                 7);
    }

    // The last page of the copy's schema is lost: reading the schema table
    // fails, and the tables named on that page are gone, but the operations
    // named before it are still readable and every one of them comes across.
    void aLostSchemaPageLosesOnlyTheTablesItNamed() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10, {1, 2, 3});
        const auto schemaLeaves = leafPagesOf(copy, QStringLiteral("sqlite_schema"));
        // With a single schema page nothing would be readable after the damage. A second one keeps
        // the tables named on the earlier pages reachable.
        QVERIFY(schemaLeaves.size() >= 2);
        damagePage(copy, schemaLeaves.back().first);
        {
            // What the fault looks like: the schema scan fails, the
            // operations can be read.
            auto peek = SqliteDatabase::open(copy, SqliteOpenMode::ReadOnly);
            peek->executeScript("pragma writable_schema = on");
            QVERIFY_THROWS_EXCEPTION(SqliteException, (void)peek->tableNames());
            // SQLite may answer a plain count from an index. "not indexed" forces it to read the
            // table itself, which is what this check is about.
            QCOMPARE(countRows(*peek, QStringLiteral("select count(*) from "
                                                     "durable_outbox_operations not indexed")),
                     3);
            // An empty column list confirms that this table was named on the lost page, so the
            // test really covers a table that is gone.
            QVERIFY(peek->columnNames(QStringLiteral("durable_outbox_moved_sends")).isEmpty());
        }
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.carried);
        QVERIFY(!result.complete);
        QCOMPARE(result.moved, std::int64_t(3));
        QCOMPARE(result.left, std::int64_t(0));
        QCOMPARE(result.lostUnsent, std::int64_t(0));
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from accounts")), 1);
        QCOMPARE(countRows(*db, QStringLiteral("select next_ordinal from outbox_chat_ordinals")),
                 4);
    }

    // Rows whose outbox generation no next generation can follow, or that
    // is no integer, stay behind and are counted: carried, they would refuse
    // the outbox again at every start.
    void damagedGenerationsStayBehindCounted() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        buildCopy(copy, 10, {1, 2});
        {
            auto db = SqliteDatabase::open(copy, SqliteOpenMode::ReadWriteCreate);
            // The trigger goes first because it guards operations against changes in place.
            // 9223372036854775807 is the largest 64-bit integer and has no successor. SQLite keeps
            // 'abc' and 'x' as text even in an integer column, because they do not convert to a
            // number.
            db->executeScript(
                "pragma foreign_keys = off; drop trigger durable_outbox_immutable;"
                "insert into outbox_partitions values ('s', 'w', 9223372036854775807, 0, 0);"
                "insert into outbox_partitions values ('t', 'w', 'abc', 1, 0);"
                "update durable_outbox_operations set account_generation = 9223372036854775807 "
                "where operation_id = 'op2';"
                "insert into durable_outbox_generation_counters values ('t', 'w', 'x');");
        }
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(result.carried);
        QVERIFY(!result.complete);
        // op1 is still in generation 5 and moves. op2 now belongs to the generation without a
        // successor, so it is left and counted as an unsent loss.
        QCOMPARE(result.moved, std::int64_t(1));
        QCOMPARE(result.left, std::int64_t(1));
        QCOMPARE(result.lostUnsent, std::int64_t(1));
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from outbox_partitions")), 1);
        // The type is tested separately because SQLite orders text after all integers, so `< 0`
        // alone would miss 'x'. The sign test catches a counter that wrapped around when one was
        // added to the largest value.
        QCOMPARE(countRows(*db, QStringLiteral("select count(*) from "
                                               "durable_outbox_generation_counters where "
                                               "typeof(next_generation) <> 'integer' or "
                                               "next_generation < 0")),
                 0);
    }

    void unreadableCopyCarriesNothing() {
        const QString dir = newDir();
        const QString copy = QDir(dir).filePath(QStringLiteral("copy.db"));
        // An SQLite file starts with a fixed header text, so a page full of 'q' cannot be opened
        // as a database at all. This is the case where `carried` is false, not just `complete`.
        touch(copy, QByteArray(4096, 'q'));
        auto db = target(dir);
        const SalvageResult result = carryOutboxAcross(SqliteFactory::inProcess(), copy, *db);
        QVERIFY(!result.complete);
        QVERIFY(!result.carried);
        QCOMPARE(result.left, std::int64_t(0));
    }

    // End to end: a damaged database whose queued sends survive the restart,
    // and a second quarantine that clears the salvaged copy away.
    void queuedSendsSurviveADamagedFile() {
        // Created before the first open so that it sees the events of both quarantines.
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCopy(path, 10, {1, 2});
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            // The file stays a readable database, so it is the missing table that must lead to the
            // quarantine, not a failed open.
            db->executeScript("drop table chats"); // a required table is missing
        }
        auto database = openCacheIn(dir);
        QVERIFY(database);
        SqliteDatabase &db = database->connection();
        QCOMPARE(countRows(db, QStringLiteral("select count(*) from durable_outbox_operations")),
                 2);
        QCOMPARE(countRows(db, QStringLiteral("select count(*) from outbox")), 1);
        QCOMPARE(countRows(db, QStringLiteral("select next_ordinal from outbox_chat_ordinals")), 3);
        const QStringList events = diagnostics.events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1), QStringLiteral("cache.outbox_carried moved=2 left=0 complete=true"));
        // Takes everything after "kept=", which works because the name of the copy ends the event
        // text.
        const QString firstCopy = events.at(0).section(QStringLiteral("kept="), 1);
        // The marker is written after the outbox has come across. It is what allows the next
        // quarantine to delete this copy.
        QVERIFY(QFile::exists(QDir(dir).filePath(firstCopy) + QStringLiteral(".salvaged")));

        // The connection must be closed before its file is overwritten with junk.
        database.reset();
        touch(path, QByteArray(5000, 'z'));
        QVERIFY(openCacheIn(dir));
        QVERIFY(!QFile::exists(QDir(dir).filePath(firstCopy)));
        QVERIFY(!QFile::exists(QDir(dir).filePath(firstCopy) + QStringLiteral(".salvaged")));
        // The second quarantine reports other events as well, so this looks for the one line
        // instead of comparing the whole list.
        QVERIFY(diagnostics.events().contains(QStringLiteral("cache.quarantine_deleted file=") +
                                              firstCopy));
    }
};

QTEST_GUILESS_MAIN(TestCacheQuarantine)
#include "test_cache_quarantine.moc"
