/*
 * Runs a CacheDatabase against real SQLite files in temporary directories and checks how it opens
 * healthy, newer, damaged and unwritable ones, then how it guards writes, handles accounts and
 * copies back its WAL. A test prepares a file through the fixtures or as raw bytes, opens it, and
 * judges the outcome from the returned pointer, the files left in the directory and the captured
 * diagnostics. Tests share one root directory but take a fresh numbered subdirectory for each
 * cache, so no file carries over between them. Coroutine results are fetched with awaitTask, and
 * expected exceptions with awaitFailure.
 */
#include "cache_fixtures.h"
#include "sync_counting_vfs.h"

#include "features/cache/cache_database.h"
#include "support/manual_clock.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives the same empty bytes as an empty file, so callers that must
// tell the two apart need a separate check.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. The QFile closes on return, so the bytes are written out before the
// caller opens the path again.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Returns bare file names, not paths. The pattern also matches anything with a suffix after a
// copy's name, such as its ".salvaged" marker.
QStringList brokenCopies(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral("velmorix-cache.db.broken-*")}, QDir::Files,
                               QDir::Name);
}

} // namespace

class TestCacheDatabase : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // Incremented before use, so the first directory is "1". Qt Test runs the slots on one object,
    // so a number is not reused during a run, not even between data rows.
    int m_dirs = 0;

    QString newDir() {
        const QString dir = m_root.filePath(QString::number(++m_dirs));
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    void newFileAcceptsWritesAndKeepsNoProbeTable() {
        const QString dir = newDir();
        auto db = openCacheIn(dir);
        QVERIFY(db);
        QVERIFY(!db->connection().tableNames().contains(QStringLiteral("_write_probe")));
        registerAccountRow(*db, QStringLiteral("u1"), QStringLiteral("w1"));
        QCOMPARE(countRows(db->connection(), QStringLiteral("select count(*) from accounts")), 1);
    }

    void newerFileIsLeftAlone() {
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheFileAt(path, 10);
        // One above the 10 that a freshly opened cache carries. The handle is a temporary, dropped
        // at the end of this statement and so before the bytes are read.
        SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate)->setUserVersion(11);
        // Taken after the version change, so the later comparison covers only what the open
        // attempt does to the file.
        const QByteArray before = readFile(path);
        QVERIFY(!openCacheIn(dir));
        QCOMPARE(readFile(path), before);
        QVERIFY(brokenCopies(dir).isEmpty());
        QVERIFY(diagnostics.events().isEmpty());
    }

    void fileThatRefusesWritesIsReportedAndKept() {
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheFileAt(path, 10);
        // As if the file were read-only (tests run as root, which ignores modes).
        const CacheLocator readOnly = [dir](const QString &name) {
            // Only the open function is swapped. The rest of the location stays as locatorInDir
            // gives it, so the file is still found and it is the write that fails.
            CacheLocation location = locatorInDir(dir)(name);
            location.factory.open = location.factory.openReadOnly;
            return location;
        };
        QVERIFY(!awaitTask(CacheDatabase::open(readOnly)));
        QVERIFY(QFile::exists(path));
        QVERIFY(brokenCopies(dir).isEmpty());
        // Comparing the whole list also proves that no quarantine was reported beside the refusal.
        QCOMPARE(diagnostics.events(),
                 QStringList{QStringLiteral("cache.write_refused schema=10")});
    }

    void noDirectoryMeansNoCache_data() {
        QTest::addColumn<bool>("underAFile");
        QTest::newRow("no directory") << false;
        QTest::newRow("directory cannot be made") << true;
    }
    void noDirectoryMeansNoCache() {
        QFETCH(bool, underAFile);
        QString dir;
        if (underAFile) {
            const QString file = newDir() + QStringLiteral("/plain-file");
            // A regular file in the middle of a path makes it impossible to create a directory
            // below it, even for root.
            writeFile(file, "x");
            dir = file + QStringLiteral("/sub");
        }
        QVERIFY(!awaitTask(CacheDatabase::open(locatorIn([dir] { return dir; }))));
    }

    void damagedFileIsQuarantinedAndReplaced_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << QStringLiteral("garbage");
        QTest::newRow("truncated header") << QStringLiteral("truncated");
        QTest::newRow("required table dropped") << QStringLiteral("dropped");
        QTest::newRow("migration step fails") << QStringLiteral("clash");
    }
    // Each row spoils the file in its own way, then all share the same checks: a usable cache at
    // version 10, one kept copy, and two events in order. A damage name without its own branch is
    // handled as "clash".
    void damagedFileIsQuarantinedAndReplaced() {
        QFETCH(QString, damage);
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        if (damage == u"garbage") {
            writeFile(path, QByteArray(10000, '\x5a'));
            // SQLite uses these suffixes for files beside a database, so leftovers under the same
            // names are part of what the open has to cope with.
            for (const char *suffix : {"-wal", "-shm", "-journal"})
                writeFile(path + QString::fromLatin1(suffix), "companion");
        } else if (damage == u"truncated") {
            buildCacheFileAt(path, 10);
            // The SQLite header is 100 bytes long, so 60 bytes cut it short. The old content is
            // read before writeFile truncates the file.
            writeFile(path, readFile(path).left(60));
        } else if (damage == u"dropped") {
            buildCacheFileAt(path, 10);
            // Dropping a table leaves the user version at 10, so the version number alone does not
            // give this damage away.
            SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate)
                ->executeScript("drop table durable_outbox_moved_sends");
        } else {
            // Claims version 0 but already has a table step 1 creates.
            SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate)
                ->executeScript("create table accounts (x)");
        }

        auto db = openCacheIn(dir);
        QVERIFY(db);
        QCOMPARE(db->connection().userVersion(), 10);
        // Keeps only names that end in Z, so markers and other suffixed files do not add to the
        // count of copies.
        const QStringList copies =
            brokenCopies(dir).filter(QRegularExpression(QStringLiteral("Z$")));
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.first();
        // A copy whose readable rows came across is marked, so that they
        // never come twice; one that could not be read stays for a later try.
        const bool readable = damage == u"clash" || damage == u"dropped";
        // The marker is separate from the "complete" flag below: the "dropped" row expects a
        // marker although its event says complete=false.
        QCOMPARE(QFile::exists(QDir(dir).filePath(copy) + QStringLiteral(".salvaged")), readable);
        const QStringList events = diagnostics.events();
        QCOMPARE(events.size(), 2);
        // The "clash" file claims version 0 and is still reported with schema=10, so this number
        // is not the damaged file's own version. "kept" holds the bare file name.
        QCOMPARE(events.at(0), QStringLiteral("cache.quarantined schema=10 kept=") + copy);
        // A version-0 file with a stray table salvages completely (nothing to carry).
        QCOMPARE(events.at(1),
                 damage == u"clash"
                     ? QStringLiteral("cache.outbox_carried moved=0 left=0 complete=true")
                     : QStringLiteral("cache.outbox_carried moved=0 left=0 complete=false"));
    }

    void guardCountsWritesAndHonoursTheSeal() {
        auto db = openCacheIn(newDir());
        QVERIFY(db);
        // Starts at a value no count can have, so a body that never ran would show up in the
        // comparison.
        int seenInside = -1;
        const int result = awaitTask(db->guard([&](CacheWriteScope scope) -> QCoro::Task<int> {
            seenInside = db->runningWrites();
            // Sealed while the outer write is still running: that write may finish, and the nested
            // one gets through because it hands over the outer scope.
            db->seal();
            // A nested write from within the guarded flow is neither refused nor counted.
            const int nested = co_await db->guard(scope, [&](CacheWriteScope) -> QCoro::Task<int> {
                // Makes the nested write really suspend, so the count is read after a resume. It
                // is still 1, for the outer write alone, not 2.
                co_await QCoro::sleepFor(10ms);
                co_return db->runningWrites();
            });
            co_return nested;
        }));
        QCOMPARE(seenInside, 1);
        QCOMPARE(result, 1);
        QCOMPARE(db->runningWrites(), 0);

        bool started = false;
        // The seal outlasts the flow that set it. Without a scope the call fails before its body
        // starts, and the refused write leaves the count at 0.
        awaitFailure<CacheSealedException>(db->guard([&](CacheWriteScope) -> QCoro::Task<void> {
            started = true;
            co_return;
        }));
        QVERIFY(!started);
        QCOMPARE(db->runningWrites(), 0);

        // A scope of another database is no pass through this one's seal.
        auto other = openCacheIn(newDir());
        // The other database is not sealed, so its own guard runs, while db still carries the seal
        // set above.
        awaitTask(other->guard([&](CacheWriteScope foreign) -> QCoro::Task<void> {
            awaitFailure<CacheSealedException>(
                db->guard(foreign, [](CacheWriteScope) -> QCoro::Task<void> { co_return; }));
            co_return;
        }));

        // With the seal still on, the next guard would be refused before its body could throw the
        // logic_error.
        db->unseal();
        awaitFailure<std::logic_error>(db->guard([](CacheWriteScope) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(5ms);
            throw std::logic_error("write failed");
        }));
        // A write that throws after a suspension must give up its place in the count too, or later
        // waits for quiet would never see zero.
        QCOMPARE(db->runningWrites(), 0);
    }

    void waitForQuietAnswersWithinItsLimit_data() {
        QTest::addColumn<int>("writeMs");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("write ends in time") << 50 << true;
        QTest::newRow("write outlasts the limit") << 600 << false;
    }
    void waitForQuietAnswersWithinItsLimit() {
        QFETCH(int, writeMs);
        QFETCH(bool, quiet);
        auto db = openCacheIn(newDir());
        // With no write running, the answer is true.
        QVERIFY(awaitTask(db->waitForQuiet()));
        bool writeDone = false;
        // The body refers to writeDone by reference, so that local has to live until the task is
        // awaited below.
        auto write = db->guard([&, writeMs](CacheWriteScope) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(writeMs));
            writeDone = true;
        });
        // Against the 200 ms limit, the 50 ms write is done when the wait answers true. The 600 ms
        // write is still sleeping when it answers false, so writeDone matches the answer in both
        // rows.
        QCOMPARE(awaitTask(db->waitForQuiet(200ms)), quiet);
        QCOMPARE(writeDone, quiet);
        awaitTask(std::move(write));
        QCOMPARE(db->runningWrites(), 0);
        // The timed-out waiter is gone: a later wait is answered afresh.
        QVERIFY(awaitTask(db->waitForQuiet(10ms)));
    }

    void accountKeysRefuseColons_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("key"); // empty: none
        QTest::newRow("plain") << QStringLiteral("u1") << QStringLiteral("w1")
                               << QStringLiteral("w1:u1");
        // The key joins workspace and user with a colon. User "b:c" in workspace "a" and user "c"
        // in workspace "a:b" would both become "a:b:c", so two accounts would share one key.
        QTest::newRow("colon in user") << QStringLiteral("b:c") << QStringLiteral("a") << QString();
        QTest::newRow("colon in workspace")
            << QStringLiteral("c") << QStringLiteral("a:b") << QString();
    }
    void accountKeysRefuseColons() {
        QFETCH(QString, user);
        QFETCH(QString, workspace);
        QFETCH(QString, key);
        const auto made = CacheDatabase::accountKey(user, workspace);
        // A refused key comes back without a value and is turned into an empty string here, to
        // match the empty column in the data rows.
        QCOMPARE(made.value_or(QString()), key);
        if (key.isEmpty()) {
            auto db = openCacheIn(newDir());
            awaitFailure<std::invalid_argument>(db->registerAccount(user, workspace));
            QCOMPARE(countRows(db->connection(), QStringLiteral("select count(*) from accounts")),
                     0);
        }
    }

    void registeringAgainOnlyMovesTheTime() {
        ManualClock clock;
        auto db = openCacheIn(newDir(), clock.clock());
        registerAccountRow(*db, QStringLiteral("u1"), QStringLiteral("w1"));
        // Moves the clock between the two calls, so the stored time shows which registration it
        // came from.
        clock.advance(5s);
        registerAccountRow(*db, QStringLiteral("u1"), QStringLiteral("w1"));
        const auto rows = db->connection().query(QStringLiteral("select * from accounts"));
        // Comparing the full result proves both that there is still one row and that it holds the
        // later time. The values follow the table's column order.
        QCOMPARE(rows, (std::vector<SqlRow>{{QStringLiteral("w1:u1"), QStringLiteral("w1"),
                                             QStringLiteral("u1"), toEpochMillis(clock.now())}}));
    }

    void forgettingAnAccountRemovesOnlyItsCachedRows() {
        auto db = openCacheIn(newDir());
        SqliteDatabase &c = db->connection();
        const QStringList keys = {QStringLiteral("w1:u1"), QStringLiteral("w1:u2")};
        registerAccountRow(*db, QStringLiteral("u1"), QStringLiteral("w1"));
        registerAccountRow(*db, QStringLiteral("u2"), QStringLiteral("w1"));
        for (const QString &key : keys) {
            // The inserts name no columns, so a change to the number or order of columns in one of
            // these tables must be repeated here.
            const std::vector<SqlValue> k{key};
            c.execute(QStringLiteral("insert into chats values (?, 'c', '{}')"), k);
            c.execute(QStringLiteral("insert into messages values (?, 'c', 'm', 1, 0, '{}')"), k);
            c.execute(QStringLiteral("insert into chat_cursors values (?, 'c', null, 1, 0)"), k);
            c.execute(QStringLiteral("insert into delivery_reports values (?, 'c', 1)"), k);
            c.execute(QStringLiteral("insert into account_cursors values (?, null, null, 0)"), k);
            c.execute(QStringLiteral("insert into outbox values (?, 'k', 'c', '{}', 0, 0)"), k);
            c.execute(QStringLiteral("insert into gazebos values (?, 'g', '{}')"), k);
            c.execute(QStringLiteral("insert into gazebo_recovery values (?, null, 0, null)"), k);
            c.execute(QStringLiteral("insert into gazebo_seen_events values (?, 'e')"), k);
            c.execute(QStringLiteral("insert into invite_links values (?, 'i', 'url', 0)"), k);
            c.execute(QStringLiteral("insert into recent_gifs values (?, 'a', '{}', 0)"), k);
        }
        // This row carries only the workspace, which both accounts share, so forgetting one of
        // them must leave it in place.
        c.execute(
            QStringLiteral("insert into outbox_partitions values ('subject', 'w1', 0, 1, 0)"));
        awaitTask(db->forgetAccount(keys.first()));
        // Covers accounts and the eleven tables filled above. A further table with an account_key
        // needs both an insert there and a name here.
        for (const char *table :
             {"accounts", "chats", "messages", "chat_cursors", "delivery_reports",
              "account_cursors", "outbox", "gazebos", "gazebo_recovery", "gazebo_seen_events",
              "invite_links", "recent_gifs"}) {
            // SQL parameters cannot stand for a table name, so that is put into the text, while
            // the key stays a bound value.
            const QString sql = QStringLiteral("select count(*) from %1 where account_key = ?")
                                    .arg(QLatin1String(table));
            QCOMPARE(countRows(c, sql, {keys.at(0)}), 0);
            QCOMPARE(countRows(c, sql, {keys.at(1)}), 1);
        }
        QCOMPARE(countRows(c, QStringLiteral("select count(*) from outbox_partitions")), 1);
    }

    // The WAL is copied back into the file, with its flush, by another
    // thread: the committing thread never flushes the database file, and
    // every row stays readable, also after a reopen.
    void walIsCopiedBackOffTheCommittingThread() {
        // Declared before the database, so it is in place when the file is opened and is destroyed
        // only after the connections are gone.
        const SyncCountingVfs vfs;
        const QString dir = newDir();
        auto db = openCacheIn(dir);
        QVERIFY(db);
        SqliteDatabase &c = db->connection();
        c.executeScript("create table scratch (payload text not null)");
        // In WAL mode this level syncs at checkpoints instead of at each commit.
        c.executeScript("pragma synchronous = normal");
        // Creating the cache may already have flushed the file on this thread, so the check
        // compares with this count and not with zero.
        const int before = SyncCountingVfs::databaseSyncsHere();
        const QString payload(40'000, u'x');
        const QString insert = QStringLiteral("insert into scratch (payload) values (?)");
        // About ten pages a commit: well past the checkpoint mark.
        int rows = 0;
        for (; rows < 300; ++rows)
            c.execute(insert, {payload});
        // A pass that the commits overtook flushes nothing, and the next
        // commit past the mark starts another: the writer goes on until one
        // got to the end of the log.
        QVERIFY(runUntil([&] {
            if (SyncCountingVfs::databaseSyncsElsewhere() > 0)
                return true;
            c.execute(insert, {payload});
            ++rows;
            return false;
        }));
        QCOMPARE(SyncCountingVfs::databaseSyncsHere(), before);
        // At least 300 rows of 40,000 characters make 12 MB, so a main file above 4 MB shows that
        // rows have reached it and do not all sit in the WAL.
        QVERIFY(QFileInfo(cachePathIn(dir)).size() > 4'000'000);
        // One more commit after the copy back, so the reopen also has to find a row written later
        // than that pass.
        c.execute(insert, {payload});
        ++rows;
        // The first connection is closed and destroyed before the reopen, so the count comes from
        // what is on disk.
        db->close();
        db.reset();
        auto reopened = openCacheIn(dir);
        QVERIFY(reopened);
        QCOMPARE(countRows(reopened->connection(), QStringLiteral("select count(*) from scratch")),
                 rows);
    }

    // The object outlives close(), and a write on it must end in a SqliteException that carries a
    // result code.
    void closedDatabaseFailsWritesWithACode() {
        auto db = openCacheIn(newDir());
        db->close();
        const auto failure = awaitFailure<SqliteException>(
            db->registerAccount(QStringLiteral("u"), QStringLiteral("w")));
        QVERIFY(failure.resultCode().has_value());
    }
};

// Provides a main with a QCoreApplication, whose event loop the timers need, and no GUI. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCacheDatabase)
#include "test_cache_database.moc"
