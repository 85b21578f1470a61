/*
 * Checks that a launch either becomes the running instance or passes its arguments to the one
 * already running. The in-process tests claim the primary role on a temporary socket path, and a
 * spy counts what arrives while this thread's event loop answers. Some of them vary the
 * data-folder lock: shared between two runtime folders, or impossible to make. The last two tests
 * start the real host binary in a private environment and steer it with further launches, judging
 * by process state and exit codes.
 */
#include "instance_guard.h"
#include "support/tmpfs_mount.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Hand-over inside one process: the client blocks, so it runs on a worker
    // while the first instance's loop answers.
    void secondLaunchHandsItsArgumentsOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"instance"_s);
        InstanceGuard first(path);
        QCOMPARE(first.claim({}), InstanceGuard::Role::Primary);
        QSignalSpy received(&first, &InstanceGuard::argumentsReceived);

        const QStringList link{u"velmorix://invite/"_s + QString(43, u'x')};
        auto handed =
            QtConcurrent::run([path, link] { return InstanceGuard::handOver(path, link, 3s); });
        // Spins this thread's event loop until the worker is done. Calling result() straight away
        // would block the loop the first instance answers from, and the client would run into its
        // 3 s limit. The default wait of 5 s is longer than that limit, so a client that times out
        // shows up as a wrong result.
        QTRY_VERIFY(handed.isFinished());
        QCOMPARE(handed.result(), InstanceGuard::HandOver::Taken);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), link);

        // After release nobody answers, and the socket can be taken back.
        first.release();
        QCOMPARE(InstanceGuard::handOver(path, link, 200ms),
                 InstanceGuard::HandOver::NobodyListens);
        QVERIFY(first.listen());
    }

    // Oversized or malformed messages are dropped without a hand-over.
    void malformedMessagesAreRefused_data() {
        QTest::addColumn<QByteArray>("message");
        QByteArray huge;
        // Only a length prefix, announcing 10485760 bytes. No body follows, so a guard that waited
        // for one would leave the peer connected.
        QDataStream(&huge, QIODevice::WriteOnly) << quint32(10 * 1024 * 1024);
        QByteArray badMagic;
        {
            // The payload is built first because the prefix needs its size: 4 bytes of magic and 4
            // for the empty list's count make 8, so the whole message is 12 bytes. The length
            // matches the body, which leaves size as no ground for refusal.
            QByteArray payload;
            QDataStream(&payload, QIODevice::WriteOnly) << quint32(0xdeadbeef) << QStringList{};
            QDataStream(&badMagic, QIODevice::WriteOnly) << quint32(payload.size());
            badMagic += payload;
        }
        QTest::newRow("oversized") << huge;
        QTest::newRow("wrong magic") << badMagic;
    }
    void malformedMessagesAreRefused() {
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"instance"_s);
        InstanceGuard first(path);
        QCOMPARE(first.claim({}), InstanceGuard::Role::Primary);
        QSignalSpy received(&first, &InstanceGuard::argumentsReceived);
        QLocalSocket peer;
        peer.connectToServer(path);
        QVERIFY(peer.waitForConnected(2000));
        peer.write(message);
        // The write leaves and the disconnect arrives through this thread's event loop, which also
        // serves the guard, so the wait has to spin it. Zero bytes to read afterwards means the
        // peer got no reply before the close.
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(peer.bytesAvailable(), 0);
        QCOMPARE(received.size(), 0);
    }

    // Another runtime folder, the same data folder: the second launch finds
    // the running instance through the data folder and hands over to it.
    void oneDataFolderRunsOneInstance() {
        QTemporaryDir runtimeA;
        QTemporaryDir runtimeB;
        QTemporaryDir data;
        const QString lock = data.filePath(u"velmorix.instance.lock"_s);
        InstanceGuard first(runtimeA.filePath(u"instance"_s), lock);
        QCOMPARE(first.claim({}), InstanceGuard::Role::Primary);
        QSignalSpy received(&first, &InstanceGuard::argumentsReceived);

        const QString other = runtimeB.filePath(u"instance"_s);
        const QStringList link{u"velmorix://invite/"_s + QString(43, u'y')};
        // Nobody listens on this second path, so the worker's guard can find the first one only by
        // way of the shared lock. Its claim blocks, hence the worker thread: the main loop has to
        // stay free to answer.
        auto second = QtConcurrent::run([other, lock, link] {
            InstanceGuard guard(other, lock);
            return guard.claim(link, 3s);
        });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), InstanceGuard::Role::HandedOver);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), link);

        // Once the first lets go, a launch from the other folder runs.
        first.release();
        // The same socket path and lock as the worker used; the role differs now because the first
        // guard has let go.
        InstanceGuard third(other, lock);
        QCOMPARE(third.claim({}, 500ms), InstanceGuard::Role::Primary);
    }

    // A data-folder lock that cannot be made is no other instance: the
    // launch runs, guarded by its socket alone.
    void aLockThatCannotBeMadeIsNoOtherInstance_data() {
        QTest::addColumn<QString>("disk");
        QTest::newRow("folder is a file") << u"file"_s;
        QTest::newRow("stale lock in a read-only folder") << u"stale"_s;
        QTest::newRow("read-only mount") << u"read-only"_s;
        QTest::newRow("full disk") << u"full"_s;
    }
    void aLockThatCannotBeMadeIsNoOtherInstance() {
        QFETCH(QString, disk);
        QTemporaryDir runtime;
        QTemporaryDir data;
        QString lock = data.filePath(u"velmorix.instance.lock"_s);
        // Declared after the data folder and before the guard, so it is destroyed after the guard
        // and before the folder it is mounted in. It stays empty for the "file" row.
        std::optional<test::TmpfsMount> mount;
        if (disk == u"file"_s) {
            // A plain file takes the name of the folder the lock path goes through, so no lock can
            // be created below it.
            QFile file(data.filePath(u"velmorix"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            lock = data.filePath(u"velmorix/velmorix.instance.lock"_s);
        } else {
            mount.emplace(data.filePath(u"disk"_s), 256 * 1024);
            if (!mount->isMounted())
                QSKIP(qPrintable(mount->why()));
            lock = mount->path() + u"/velmorix.instance.lock"_s;
            if (disk == u"stale"_s) {
                // Left by a process that is gone, before the remount.
                QProcess gone;
                gone.start(u"true"_s, {});
                QVERIFY(gone.waitForStarted());
                // Read before the wait for the end, since QProcess answers 0 once the process has
                // finished.
                const qint64 pid = gone.processId();
                QVERIFY(gone.waitForFinished());
                QFile file(lock);
                QVERIFY(file.open(QIODevice::WriteOnly));
                // The host name is this machine's, so the pid reads as a local one. The file has
                // to be written before the mount turns read-only.
                file.write(QByteArray::number(pid) + "\nvelmorix\n" +
                           QSysInfo::machineHostName().toUtf8() + '\n');
            }
            if (disk == u"full"_s)
                mount->fill();
            else
                QVERIFY(mount->setReadOnly(true));
        }
        InstanceGuard guard(runtime.filePath(u"instance"_s), lock);
        QCOMPARE(guard.claim({}, 500ms), InstanceGuard::Role::Primary);
        QVERIFY(guard.isListening());
        // Being primary alone would also fit a lock that was taken; this flag shows the claim went
        // through without one.
        QVERIFY(guard.dataLockUnavailable());
        // A later launch of the same session still hands over to it.
        QSignalSpy received(&guard, &InstanceGuard::argumentsReceived);
        const QString path = runtime.filePath(u"instance"_s);
        auto second = QtConcurrent::run([path, lock] {
            InstanceGuard next(path, lock);
            return next.claim({u"--quit"_s}, 3s);
        });
        QTRY_VERIFY(second.isFinished());
        QCOMPARE(second.result(), InstanceGuard::Role::HandedOver);
        QCOMPARE(received.size(), 1);
    }

    // A socket left by a crashed instance does not block the next launch.
    void staleSocketIsTakenOver() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"instance"_s);
        {
            // An ordinary empty file takes the place of a dead socket: something is at the path,
            // but nothing answers there. The block closes it before the guard starts.
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        InstanceGuard guard(path);
        QCOMPARE(guard.claim({}, 500ms), InstanceGuard::Role::Primary);
        QVERIFY(guard.isListening());
    }

    // The real host on a data folder on a full and on a read-only disk: it
    // starts and keeps running (the app tells the person about the disk),
    // and quits when asked.
    void theHostStartsOnAFullOrReadOnlyDataFolder_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only") << true;
        QTest::newRow("full") << false;
    }
    void theHostStartsOnAFullOrReadOnlyDataFolder() {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        test::TmpfsMount disk(dir.filePath(u"data"_s), 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        // Made while the disk can still be written; after the remount it could not be.
        QVERIFY(QDir().mkpath(disk.path() + u"/velmorix"_s));
        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            disk.fill();
        auto env = QProcessEnvironment::systemEnvironment();
        // Runtime folder, home and configuration stay off the small mount, so the socket can still
        // be made.
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        env.insert(u"HOME"_s, dir.path());
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, disk.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const QString binary = QStringLiteral(VELMORIX_HOST_BINARY);

        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(binary, {});
        QVERIFY(host.waitForStarted());
        // Also ends when the host exits, so a failed start is reported by the next check without
        // waiting out the 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(u"velmorix.instance"_s)) ||
                                     host.state() != QProcess::Running,
                                 30000);
        QCOMPARE(host.state(), QProcess::Running);
        // Past the moment the guard used to give up.
        QTest::qWait(5000);
        QCOMPARE(host.state(), QProcess::Running);

        QProcess quit;
        quit.setProcessEnvironment(env);
        quit.start(binary, {u"--quit"_s});
        QVERIFY(quit.waitForFinished(20000));
        QCOMPARE(quit.exitCode(), 0);
        // The quitting launch may end before the host has shut down, so the host's end is awaited
        // and checked on its own.
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }

    // Two real processes of the host in a private runtime folder and home.
    void realProcessesShareOneInstance() {
        QTemporaryDir dir;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.path());
        env.insert(u"HOME"_s, dir.path());
        env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        const QString binary = QStringLiteral(VELMORIX_HOST_BINARY);

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(binary, {});
        QVERIFY(first.waitForStarted());
        const QString socketPath = dir.filePath(u"velmorix.instance"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath), 30000);

        QProcess second;
        second.setProcessEnvironment(env);
        // A launch that became an instance of its own would keep running and fail the 20 s wait.
        // Ending with code 0 while the first still runs is the sign of a hand-over.
        second.start(binary, {u"velmorix://invite/"_s + QString(43, u'b')});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // The launcher's quit action reaches the running instance.
        QProcess quit;
        quit.setProcessEnvironment(env);
        quit.start(binary, {u"--quit"_s});
        QVERIFY(quit.waitForFinished(20000));
        QCOMPARE(quit.exitCode(), 0);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
