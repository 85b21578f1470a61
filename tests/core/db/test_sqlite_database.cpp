/*
 * Tests the SQLite wrapper against real database files in a temporary directory that is removed
 * with the test object. The cases cover connection setup, bound values, transactions, the result
 * codes carried by exceptions, and the removal of a database with its side files. Most cases use a
 * file name of their own, so they don't depend on each other; the rows of the error-code case
 * share one file.
 */
#include "core/db/sqlite_database.h"
#include "core/diagnostics/diagnostic_record.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace velmorix;

class TestSqliteDatabase : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Leaves one parent "p" with one child "c" that refers to it, so deleting the parent shows
    // whether the cascade works.
    static void makeParentChild(SqliteDatabase &db) {
        db.executeScript("create table parent (id text primary key);"
                         "create table child (id text, parent text not null "
                         "references parent (id) on delete cascade)");
        db.execute(QStringLiteral("insert into parent values (?)"), {QStringLiteral("p")});
        db.execute(QStringLiteral("insert into child values (?, ?)"),
                   {QStringLiteral("c"), QStringLiteral("p")});
    }

private Q_SLOTS:
    void foreignKeysAreOnForEveryConnection() {
        const QString file = path("fk.db");
        {
            // The inner scope closes this connection before the next one opens, so nothing set on
            // it can carry over.
            auto db = SqliteDatabase::open(file, SqliteOpenMode::ReadWriteCreate);
            makeParentChild(*db);
        }
        // A second connection cascades too: the pragma is per connection.
        auto db = SqliteDatabase::open(file, SqliteOpenMode::ReadWriteCreate);
        // Without enforced foreign keys the delete would succeed as well but leave the child
        // behind, and the count would be 1.
        db->execute(QStringLiteral("delete from parent"));
        QCOMPARE(db->query(QStringLiteral("select count(*) from child")).at(0).at(0), SqlValue(0));
        auto readOnly = SqliteDatabase::open(file, SqliteOpenMode::ReadOnly);
        QCOMPARE(readOnly->query(QStringLiteral("pragma foreign_keys")).at(0).at(0), SqlValue(1));
    }

    void boundTextNeverBecomesSql() {
        auto db = SqliteDatabase::open(path("bind.db"), SqliteOpenMode::ReadWriteCreate);
        db->executeScript("create table t (v text)");
        // Pasted into the statement, this text would end the literal and drop the table. Bound as
        // a value it is stored and found again character by character.
        const QString hostile = QStringLiteral("x'); drop table t; --");
        db->execute(QStringLiteral("insert into t values (?)"), {hostile});
        const auto rows = db->query(QStringLiteral("select v from t where v = ?"), {hostile});
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows.at(0).at(0).text(), std::optional<QString>(hostile));
    }

    void valuesRoundTripWithTheirTypes() {
        auto db = SqliteDatabase::open(path("types.db"), SqliteOpenMode::ReadWriteCreate);
        // One value for each SQLite storage class: null, integer, real, text and blob. The
        // integer, 2 to the power of 40, does not fit into 32 bits, and the blob starts with a
        // zero byte, so its length has to be given explicitly.
        const std::vector<SqlValue> values = {SqlValue(), SqlValue(qint64(1) << 40), SqlValue(0.5),
                                              SqlValue(QStringLiteral("Привет")),
                                              SqlValue(QByteArray("\0\1", 2))};
        const auto rows = db->query(QStringLiteral("select ?, ?, ?, ?, ?"), values);
        QCOMPARE(rows.at(0), values);
    }

    void failedTransactionRollsBackAsAWhole() {
        auto db = SqliteDatabase::open(path("tx.db"), SqliteOpenMode::ReadWriteCreate);
        db->executeScript("create table t (v integer primary key)");
        QVERIFY_THROWS_EXCEPTION(SqliteException,
                                 inTransaction(*db, TransactionMode::Immediate, [&] {
                                     db->execute(QStringLiteral("insert into t values (1)"));
                                     // The same primary key again fails. The first insert was fine
                                     // by itself, so the count of 0 below proves that it was
                                     // rolled back too.
                                     db->execute(QStringLiteral("insert into t values (1)"));
                                 }));
        QVERIFY(!db->isInTransaction());
        QCOMPARE(db->query(QStringLiteral("select count(*) from t")).at(0).at(0), SqlValue(0));
    }

    void errorsCarryTheResultCode_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("code");
        QTest::newRow("constraint")
            << QStringLiteral("insert into t values (null)") << SQLITE_CONSTRAINT;
        QTest::newRow("syntax") << QStringLiteral("selec 1") << SQLITE_ERROR;
        QTest::newRow("read-only write")
            << QStringLiteral("insert into t values (1)") << SQLITE_READONLY;
    }
    void errorsCarryTheResultCode() {
        QFETCH(QString, sql);
        QFETCH(int, code);
        const QString file = path("codes.db");
        {
            auto db = SqliteDatabase::open(file, SqliteOpenMode::ReadWriteCreate);
            // The rows of this test share codes.db, so the table exists already from the second
            // row on.
            db->executeScript("create table if not exists t (v integer not null)");
        }
        // The expected code also picks the mode: the insert of 1 is valid and fails only because
        // the connection is read-only.
        auto db =
            SqliteDatabase::open(file, code == SQLITE_READONLY ? SqliteOpenMode::ReadOnly
                                                               : SqliteOpenMode::ReadWriteCreate);
        try {
            db->execute(sql);
            // Reached only if the statement went through.
            QFAIL("no failure");
        } catch (const SqliteException &e) {
            QCOMPARE(sqliteCodeOf(e), std::optional<int>(code));
        }
    }

    void garbageFileFailsAtOpen() {
        const QString file = path("garbage.db");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // These 8192 bytes lack SQLite's file header. SQLite reads a file at first use and not
        // when opening it, so open() has to access the content itself to report SQLITE_NOTADB this
        // early.
        f.write(QByteArray(8192, 'x'));
        f.close();
        try {
            (void)SqliteDatabase::open(file, SqliteOpenMode::ReadWriteCreate);
            QFAIL("opened a file that is not a database");
        } catch (const SqliteException &e) {
            QCOMPARE(e.resultCode(), std::optional<int>(SQLITE_NOTADB));
        }
    }

    void closedConnectionThrowsMisuse() {
        auto db = SqliteDatabase::open(path("closed.db"), SqliteOpenMode::ReadWriteCreate);
        db->close();
        try {
            db->execute(QStringLiteral("select 1"));
            QFAIL("ran on a closed connection");
        } catch (const SqliteException &e) {
            // The wrapper reports use after close() as an exception with SQLite's code for misuse.
            QCOMPARE(e.resultCode(), std::optional<int>(SQLITE_MISUSE));
        }
    }

    void removeFilesTakesTheCompanions() {
        const QString file = path("gone.db");
        // SQLite keeps its write-ahead log, shared memory and rollback journal beside the database
        // under these suffixes. One left behind could be taken for part of a new database of the
        // same name.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            QFile f(file + QString::fromLatin1(suffix));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(SqliteDatabase::removeFiles(file));
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QVERIFY(!QFile::exists(file + QString::fromLatin1(suffix)));
    }

    void identifiersAreQuoted() {
        // A quote inside the name is doubled and the whole is put in quotes: a"b becomes "a""b".
        QCOMPARE(quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
    }
};

QTEST_GUILESS_MAIN(TestSqliteDatabase)
#include "test_sqlite_database.moc"
