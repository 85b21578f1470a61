/*
 * Checks the diagnostics log from the formatting of one line to the files on disk, and the helper
 * that pulls an SQLite code out of an exception. Writes go to a directory named by a replaceable
 * provider, which init() points into a temporary directory. The log is rotated into a single ".1"
 * file by size, appends keep their call order, and a directory that cannot be had must not make
 * the writer throw.
 */
#include "core/async.h"
#include "core/db/sqlite_error.h"
#include "core/diagnostics/diagnostic_record.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;

namespace {

// A file that cannot be opened reads as empty, so a missing log fails the comparison with its
// expected text.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Leaves the file with exactly size bytes. It is flushed and closed on return, so an append that
// follows sees the full size.
void writeFile(const QString &path, qint64 size, char fill) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(size, fill));
}

} // namespace

class TestDiagnostics : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_log;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row. It sets the provider again
    // because one test replaces it, and removes both log files so that sizes start from nothing.
    void init() {
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.filePath(QStringLiteral("support/nested"));
        setDiagnosticsDirectoryProvider([dir] { return dir; });
        m_log = dir + QStringLiteral("/velmorix-diagnostics.log");
        QFile::remove(m_log);
        QFile::remove(m_log + QStringLiteral(".1"));
    }
    void cleanupTestCase() { setDiagnosticsDirectoryProvider(nullptr); }

    void writesStampedLineAndCreatesTheDirectory() {
        test::awaitTask(DiagnosticRecord::write(QStringLiteral("x")));
        const QString line = QString::fromUtf8(readAll(m_log));
        // The fraction has three digits, or six when there are microseconds, as the clock may give
        // either.
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z x\\n$"));
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    }

    void formatsFacts_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("written"); // empty: left out
        // A null drops the key altogether, while an empty text below keeps it as " k=".
        QTest::newRow("null") << QVariant() << QString();
        QTest::newRow("zero") << QVariant(0) << QStringLiteral(" k=0");
        QTest::newRow("empty text") << QVariant(QString()) << QStringLiteral(" k=");
        QTest::newRow("whitespace runs")
            << QVariant(QStringLiteral("a \n\t b")) << QStringLiteral(" k=a b");
        // Runs of blanks shrink to one but are not trimmed: two leading blanks and one trailing
        // blank become one on each side of the a.
        QTest::newRow("leading blank kept as one")
            << QVariant(QStringLiteral("  a ")) << QStringLiteral(" k= a ");
        // The no-break space and the em space count as blanks too, and together they give one
        // plain space.
        QTest::newRow("unicode space")
            << QVariant(QStringLiteral("a\u00a0\u2003b")) << QStringLiteral(" k=a b");
        QTest::newRow("bool") << QVariant(true) << QStringLiteral(" k=true");
    }
    void formatsFacts() {
        QFETCH(QVariant, value);
        QFETCH(QString, written);
        // The second fact shows that a dropped or rewritten value does not disturb what follows
        // it.
        const QString line = DiagnosticRecord::formatLine(
            fromEpochMicros(1741064767123456), QStringLiteral("cache.quarantined"),
            {{QStringLiteral("k"), value}, {QStringLiteral("kept"), QVariant(2)}});
        QCOMPARE(line, QStringLiteral("2025-03-04T05:06:07.123456Z cache.quarantined") + written +
                           QStringLiteral(" kept=2\n"));
    }

    void rotatesAtTheLimit_data() {
        QTest::addColumn<qint64>("existing");
        QTest::addColumn<bool>("rotates");
        // The size is tested before the append. At 204799 the line still goes in and leaves 204804
        // bytes; at 204800 the old content moves away first.
        QTest::newRow("204799 bytes appends") << qint64(204799) << false;
        QTest::newRow("204800 bytes rotates") << qint64(204800) << true;
    }
    void rotatesAtTheLimit() {
        QFETCH(qint64, existing);
        QFETCH(bool, rotates);
        QVERIFY(QDir().mkpath(QFileInfo(m_log).path()));
        writeFile(m_log, existing, 'a');
        // An older rotated file is already there: rotation has to replace it, and a plain append
        // has to leave it alone.
        writeFile(m_log + QStringLiteral(".1"), 10, 'o');
        test::awaitTask(appendDiagnostic(QStringLiteral("line\n")));
        if (rotates) {
            QCOMPARE(readAll(m_log), QByteArray("line\n"));
            QCOMPARE(readAll(m_log + QStringLiteral(".1")), QByteArray(existing, 'a'));
        } else {
            QCOMPARE(readAll(m_log), QByteArray(existing, 'a') + "line\n");
            QCOMPARE(readAll(m_log + QStringLiteral(".1")), QByteArray(10, 'o'));
        }
    }

    void keepsCallOrderAcrossRotations() {
        QVERIFY(QDir().mkpath(QFileInfo(m_log).path()));
        writeFile(m_log, 204795, 'a');
        for (int i = 0; i < 50; ++i)
            fireAndForget(appendDiagnostic(QStringLiteral("line %1\n").arg(i)),
                          QStringLiteral("append"));
        // Only this last append is awaited. Since appends run in call order, its end means that
        // the fifty before it are written.
        test::awaitTask(appendDiagnostic(QStringLiteral("end\n")));
        // The first line crosses the limit, the second one rotates.
        const QByteArray rotated = readAll(m_log + QStringLiteral(".1"));
        QVERIFY(rotated.endsWith("line 0\n"));
        QByteArray expected;
        for (int i = 1; i < 50; ++i)
            expected += QStringLiteral("line %1\n").arg(i).toUtf8();
        QCOMPARE(readAll(m_log), expected + "end\n");
    }

    void uncreatableDirectoryCostsOnlyTheLine() {
        const QString file = m_dir.filePath(QStringLiteral("plain-file"));
        writeFile(file, 1, 'x');
        // A directory cannot be made below a plain file, so creating it fails; the provider set
        // next fails earlier by throwing. Both awaits must still return normally.
        setDiagnosticsDirectoryProvider([file] { return file + QStringLiteral("/sub"); });
        test::awaitTask(DiagnosticRecord::write(QStringLiteral("x"), {{QStringLiteral("a"), 1}}));
        setDiagnosticsDirectoryProvider([]() -> QString { throw std::runtime_error("no home"); });
        test::awaitTask(DiagnosticRecord::write(QStringLiteral("y")));
        QCOMPARE(QFileInfo(file).size(), qint64(1));
    }

    void sqliteCodeOfReadsOnlyDatabaseErrors() {
        QCOMPARE(sqliteCodeOf(SqliteException("disk I/O error", 10)), std::optional<int>(10));
        QCOMPARE(sqliteCodeOf(SqliteException("no code", std::nullopt)), std::nullopt);
        QCOMPARE(sqliteCodeOf(std::runtime_error("other")), std::nullopt);
        QCOMPARE(sqliteCodeOf(std::make_exception_ptr(SqliteException("full", 13))),
                 std::optional<int>(13));
        // A thrown value that is no exception class, and a null exception_ptr below, both answer
        // with no code instead of failing.
        QCOMPARE(sqliteCodeOf(std::make_exception_ptr(42)), std::nullopt);
        QCOMPARE(sqliteCodeOf(std::exception_ptr()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDiagnostics)
#include "test_diagnostics.moc"
