// What the queued sends go through when the cache file is damaged or the disk
// is full: the readable ones survive the next start, the person hears of the
// rest, and a full disk is never taken for damage.

#include "cache_fixtures.h"

#include "config/app_config.h"
#include "features/cache/cache_quarantine.h"
#include "support/tmpfs_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmorix;
using namespace velmorix::test;

namespace {

QStringList brokenCopies(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral("velmorix-cache.db.broken-*")}, QDir::Files,
                               QDir::Name);
}

// The file's permission bits, as `ls -l` shows them.
int modeOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

QStringList queuedResources(SqliteDatabase &db) {
    QStringList resources;
    for (const auto &row : db.query(QStringLiteral("select resource_id from "
                                                   "durable_outbox_operations order by "
                                                   "enqueue_ordinal")))
        resources << row.at(0).text().value_or(QString());
    return resources;
}

// A cache at the current version with an account, a chat and the partition
// the queued texts go to.
void buildCacheWithPartition(const QString &path) {
    buildCacheFileAt(path, 10);
    auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    db->execute(QStringLiteral("insert into accounts values ('w:u', 'w', 'u', 1)"));
    db->execute(QStringLiteral("insert into outbox_partitions values ('s', 'w', 5, 1, 0)"));
}

// Limits how large a file this process may write; SIGXFSZ would otherwise
// end it. Restored when the scope ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_before;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
};

} // namespace

class TestCacheDamage : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    int m_dirs = 0;

    QString newDir() {
        const QString dir = m_root.filePath(QString::number(++m_dirs));
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    // Three texts queued early, chats after them, three more texts late, each
    // on a page of its own; the file cut to half its size. The open's check
    // of the outbox pages finds the cut, the early texts are carried into the
    // new file and the person is told that three could not be.
    void aTruncatedFileKeepsWhatCanBeRead() {
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            for (int n = 1; n <= 3; ++n)
                insertQueuedText(*db, n, n, QString(3000, u'x'));
            for (int n = 0; n < 400; ++n)
                db->execute(QStringLiteral("insert into chats (account_key, chat_id, payload) "
                                           "values ('w:u', ?1, ?2)"),
                            {QStringLiteral("chat-%1").arg(n), QString(1500, u'c')});
            for (int n = 4; n <= 6; ++n)
                insertQueuedText(*db, n, n, QString(3000, u'y'));
        }
        QFile file(path);
        QVERIFY(file.resize(file.size() / 2));

        auto database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(queuedResources(database->connection()),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}));
        QCOMPARE(database->takeLostUnsent(), std::optional<std::int64_t>(3));
        // Once.
        QCOMPARE(database->takeLostUnsent(), std::nullopt);
        const QStringList events = diagnostics.events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(1),
                 QStringLiteral("cache.outbox_carried moved=3 left=3 complete=false"));
        // Carried once: the copy is never carried again.
        const QStringList copies =
            brokenCopies(dir).filter(QRegularExpression(QStringLiteral("Z$")));
        QCOMPARE(copies.size(), 1);
        QVERIFY(QFile::exists(QDir(dir).filePath(copies.first()) + QStringLiteral(".salvaged")));
    }

    // A damaged page the open does not look at: the first statement that
    // meets it marks the file, and the next start quarantines it and carries
    // the queued texts across.
    void aStatementThatMeetsDamageMarksTheFile() {
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            insertQueuedText(*db, 1, 1);
            insertQueuedText(*db, 2, 2);
            db->execute(QStringLiteral("insert into chats (account_key, chat_id, payload) "
                                       "values ('w:u', 'c', '{}')"));
        }
        damagePage(path, rootPageOf(path, QStringLiteral("chats")));

        auto database = openCacheIn(dir);
        QVERIFY(database);
        QVERIFY(brokenCopies(dir).isEmpty());
        QVERIFY(!database->isDamaged());
        QVERIFY_THROWS_EXCEPTION(
            SqliteException, database->connection().query(QStringLiteral("select * from chats")));
        QVERIFY(database->isDamaged());
        QVERIFY(QFile::exists(damageMarkerOf(path)));
        database.reset();

        database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(brokenCopies(dir).filter(QRegularExpression(QStringLiteral("Z$"))).size(), 1);
        QVERIFY(!QFile::exists(damageMarkerOf(path)));
        QCOMPARE(queuedResources(database->connection()),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        QCOMPARE(database->takeLostUnsent(), std::nullopt);
        QVERIFY(diagnostics.events().contains(QStringLiteral("cache.damaged schema=10")));
        QVERIFY(diagnostics.events().contains(
            QStringLiteral("cache.outbox_carried moved=2 left=0 complete=true")));
    }

    // A copy that cannot be read while the file is quarantined is carried at
    // a later start.
    void aCopyNotReadNowIsCarriedLater() {
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            insertQueuedText(*db, 1, 1);
            db->executeScript("drop table chats");
        }
        const CacheLocator copiesUnreadable = [dir](const QString &name) {
            CacheLocation location = locatorInDir(dir)(name);
            const auto openReadOnly = location.factory.openReadOnly;
            location.factory.openReadOnly = [openReadOnly](const QString &file) {
                if (file.contains(QStringLiteral(".broken-")))
                    throw SqliteException("unable to open database file", 14);
                return openReadOnly(file);
            };
            return location;
        };
        auto database = awaitTask(CacheDatabase::open(copiesUnreadable));
        QVERIFY(database);
        QVERIFY(queuedResources(database->connection()).isEmpty());
        // How many is not known yet; the person hears that some may be lost.
        QCOMPARE(database->takeLostUnsent(), std::optional<std::int64_t>(-1));
        database.reset();

        database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(queuedResources(database->connection()), QStringList{QStringLiteral("r1")});
        database.reset();
        // Carried once.
        database = openCacheIn(dir);
        QCOMPARE(countRows(database->connection(),
                           QStringLiteral("select count(*) from durable_outbox_operations")),
                 1);
    }

    // No room to write while opening: the file is no damaged file. It stays
    // where it is with its queue, the process runs without cache, and the
    // next start with room carries on with the same queue.
    void aFullDiskKeepsTheFile() {
        DiagnosticsCapture diagnostics;
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            insertQueuedText(*db, 1, 1);
            insertQueuedText(*db, 2, 2);
        }
        QFile::remove(path + QStringLiteral("-shm"));
        QFile::remove(path + QStringLiteral("-wal"));
        {
            const FileSizeLimit full(4096);
            QVERIFY(!openCacheIn(dir));
        }
        QVERIFY(brokenCopies(dir).isEmpty());
        QVERIFY(diagnostics.events().first().startsWith(QStringLiteral("cache.write_refused")));

        auto database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(queuedResources(database->connection()),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        QCOMPARE(database->takeLostUnsent(), std::nullopt);
    }

    // The kept file is read to hold newer texts behind older ones: reading
    // writes nothing beside it, also where nothing could be written (a full
    // disk, here a file size limit), and commits a crash left in the WAL
    // are counted too.
    void aKeptFileIsReadWithoutWritingBesideIt_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("crashed");
        QTest::newRow("closed") << false << false;
        QTest::newRow("closed, full disk") << true << false;
        QTest::newRow("crashed with commits in its WAL") << false << true;
    }
    void aKeptFileIsReadWithoutWritingBesideIt() {
        QFETCH(bool, full);
        QFETCH(bool, crashed);
        const QString dir = newDir();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            db->execute(QStringLiteral("insert into outbox values ('w:u', 'k1', 'old', '{}', 0, "
                                       "5)"));
            insertQueuedText(*db, 1, 1);
            insertQueuedText(*db, 2, 2);
        }
        std::unique_ptr<SqliteDatabase> running;
        QString kept = path;
        if (crashed) {
            // A snapshot of the folder while a writer runs, as a crash
            // leaves it: the last commit only in the WAL, no "-shm".
            running = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            running->setWalListener([](int) {});
            insertQueuedText(*running, 3, 3);
            const QString copyDir = newDir();
            kept = cachePathIn(copyDir);
            QVERIFY(QFile::copy(path, kept));
            QVERIFY(QFile::copy(path + QStringLiteral("-wal"), kept + QStringLiteral("-wal")));
        }
        const QHash<QString, int> expected{{QStringLiteral("c"), crashed ? 3 : 2},
                                           {QStringLiteral("old"), 1}};
        QHash<QString, int> unsent;
        {
            std::optional<FileSizeLimit> limit;
            if (full)
                limit.emplace(4096);
            unsent = CacheDatabase::unsentPerChat(kept, QStringLiteral("s"), QStringLiteral("w"),
                                                  QStringLiteral("w:u"));
        }
        QCOMPARE(unsent, expected);
        QVERIFY(!QFile::exists(kept + QStringLiteral("-shm")));
        QCOMPARE(QFile::exists(kept + QStringLiteral("-wal")), crashed);
    }

    // A data folder on a really read-only or really full disk: opening
    // keeps the file where it is (no quarantine, no attempt to move it), says
    // why, lets the queue be read for the hold, and a later open, once the
    // disk takes writes again, goes on with the same queue.
    void aReadOnlyOrFullDiskKeepsTheFile_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only mount") << true << QStringLiteral("read_only");
        QTest::newRow("full disk") << false << QStringLiteral("no_space");
    }
    void aReadOnlyOrFullDiskKeepsTheFile() {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        TmpfsMount disk(newDir() + QStringLiteral("/disk"), 2 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        DiagnosticsCapture diagnostics;
        const QString dir = disk.path();
        const QString path = cachePathIn(dir);
        buildCacheWithPartition(path);
        {
            auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            insertQueuedText(*db, 1, 1);
            insertQueuedText(*db, 2, 2);
        }
        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            disk.fill();

        QVERIFY(!openCacheIn(dir));
        QVERIFY(brokenCopies(dir).isEmpty());
        QVERIFY(QFile::exists(path));
        const auto kept = CacheDatabase::lastKeptFile();
        QVERIFY(kept);
        QCOMPARE(kept->path, path);
        QCOMPARE(kept->noSpace, !readOnly);
        QCOMPARE(diagnostics.events(),
                 QStringList{QStringLiteral("cache.write_refused schema=10 reason=") + reason});
        QCOMPARE(CacheDatabase::unsentPerChat(path, QStringLiteral("s"), QStringLiteral("w"),
                                              QStringLiteral("w:u")),
                 (QHash<QString, int>{{QStringLiteral("c"), 2}}));

        if (readOnly)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.empty();
        auto database = openCacheIn(dir);
        QVERIFY(database);
        QCOMPARE(queuedResources(database->connection()),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        QCOMPARE(database->takeLostUnsent(), std::nullopt);
    }

    // A read-only data folder where no cache was made yet: nothing to keep,
    // but the open still says why it gives no database.
    void aReadOnlyFolderWithoutAFileSaysWhy() {
        TmpfsMount disk(newDir() + QStringLiteral("/disk"), 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        QVERIFY(disk.setReadOnly(true));
        QVERIFY(!openCacheIn(disk.path()));
        const auto kept = CacheDatabase::lastKeptFile();
        QVERIFY(kept);
        QVERIFY(!kept->noSpace);
        QVERIFY(CacheDatabase::unsentPerChat(kept->path, QStringLiteral("s"), QStringLiteral("w"),
                                             QStringLiteral("w:u"))
                    .isEmpty());
        QVERIFY(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A data folder that cannot even be made (here its parent is a file;
    // a read-only or full disk alike) is told as a folder that takes no
    // writes, and its file is tried again later, not forgotten.
    void aFolderThatCannotBeMadeSaysWhy() {
        const QString root = newDir();
        QFile blocker(root + QStringLiteral("/data"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DiagnosticsCapture diagnostics;
        QVERIFY(!openCacheIn(root + QStringLiteral("/data/velmorix")));
        const auto kept = CacheDatabase::lastKeptFile();
        QVERIFY(kept);
        QVERIFY(!kept->noSpace);
        QVERIFY(kept->path.startsWith(root + QStringLiteral("/data/velmorix/")));
        QVERIFY(CacheDatabase::unsentPerChat(kept->path, QStringLiteral("s"), QStringLiteral("w"),
                                             QStringLiteral("w:u"))
                    .isEmpty());
        QVERIFY(runUntil([&] {
            return diagnostics.events().join(u'\n').contains(QStringLiteral("reason=read_only"));
        }));
    }

    // The cache with its companions, the diagnostics log and the
    // preferences hold what the person wrote: other local users get nothing,
    // whatever the umask.
    void filesAboutThePersonAreOwnerOnly() {
        const mode_t before = ::umask(022);
        const QString folder = newDir() + QStringLiteral("/data/velmorix");
        {
            DiagnosticsCapture diagnostics;
            auto database = openCacheIn(folder);
            QVERIFY(database);
            registerAccountRow(*database, QStringLiteral("u"), QStringLiteral("w"));
            const QString path = cachePathIn(folder);
            for (const QString &file :
                 {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
                QVERIFY2(QFile::exists(file), qPrintable(file));
                QCOMPARE(modeOf(file), 0600);
            }
            QCOMPARE(modeOf(folder), 0700);
            awaitTask(DiagnosticRecord::write(QStringLiteral("test.event")));
            QCOMPARE(diagnostics.events(), QStringList{QStringLiteral("test.event")});
            QCOMPARE(modeOf(diagnostics.logPath()), 0600);
        }
        // A file an older build left readable by all is taken back.
        const QString older = newDir();
        buildCacheFileAt(cachePathIn(older), 10);
        QFile::setPermissions(cachePathIn(older), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(openCacheIn(older));
        QCOMPARE(modeOf(cachePathIn(older)), 0600);

        // The empty markers beside a file found damaged and a carried copy.
        const QString damaged = newDir();
        buildCacheWithPartition(cachePathIn(damaged));
        {
            auto db = SqliteDatabase::open(cachePathIn(damaged), SqliteOpenMode::ReadWriteCreate);
            insertQueuedText(*db, 1, 1);
            db->execute(QStringLiteral("insert into chats (account_key, chat_id, payload) "
                                       "values ('w:u', 'c', '{}')"));
        }
        damagePage(cachePathIn(damaged), rootPageOf(cachePathIn(damaged), QStringLiteral("chats")));
        {
            DiagnosticsCapture diagnostics;
            auto database = openCacheIn(damaged);
            QVERIFY(database);
            QVERIFY_THROWS_EXCEPTION(SqliteException, database->connection().query(
                                                          QStringLiteral("select * from chats")));
            QCOMPARE(modeOf(damageMarkerOf(cachePathIn(damaged))), 0600);
            database.reset();
            database = openCacheIn(damaged);
            QVERIFY(database);
            const QStringList copies =
                brokenCopies(damaged).filter(QRegularExpression(QStringLiteral("Z$")));
            QCOMPARE(copies.size(), 1);
            QCOMPARE(modeOf(QDir(damaged).filePath(copies.first()) + QStringLiteral(".salvaged")),
                     0600);
        }

        const QString config = newDir() + QStringLiteral("/config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        {
            auto preferences = AppConfig::openPreferences();
            preferences->setValue(QStringLiteral("k"), QStringLiteral("v"));
            preferences->sync();
            QCOMPARE(modeOf(preferences->fileName()), 0600);
            QCOMPARE(modeOf(QFileInfo(preferences->fileName()).absolutePath()), 0700);
        }
        ::umask(before);
    }
};

QTEST_GUILESS_MAIN(TestCacheDamage)
#include "test_cache_damage.moc"
