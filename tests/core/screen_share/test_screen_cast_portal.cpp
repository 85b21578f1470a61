/*
 * Tests the client of the desktop's screen cast portal against a fake portal on a D-Bus daemon
 * started just for this test. Before each case a new fake takes the portal's well-known name; it
 * records the calls and their options and answers with codes and streams that the case sets. The
 * client goes through CreateSession, SelectSources, Start and OpenPipeWireRemote, and the cases
 * check that order, the options sent and the closing of sessions. A socket pair takes the place of
 * the PipeWire connection.
 */
#include "core/screen_share/screen_cast_portal.h"
#include "support/await_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

// One entry of the portal's stream list, a D-Bus structure of the node id and a property map. The
// two operators below must write and read the fields in the same order.
struct CastStream {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(CastStream)

QDBusArgument &operator<<(QDBusArgument &argument, const CastStream &stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, CastStream &stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString requestInterface = u"org.freedesktop.portal.Request"_s;

// Turns a unique bus name into the form used in portal object paths: ":1.42" becomes "1_42".
QString senderPart(const QDBusMessage &message) {
    return message.service().mid(1).replace(u'.', u'_');
}

} // namespace

// A session object on the bus that counts how often the client closes it; cases read the count to
// find sessions left open or closed twice.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    int closed = 0;
public Q_SLOTS:
    void Close() { ++closed; }
};

// Stands in for the desktop's ScreenCast portal on a private bus. Every
// answer goes out before the call's own reply, as a fast portal may do.
class FakeScreenCast : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableSourceTypes MEMBER sourceTypes)
    // Left out where the test plays a portal of the interface's version 1.
    Q_PROPERTY(uint AvailableCursorModes MEMBER cursorModes SCRIPTABLE false)
public:
    // Not connected until startPortal() assigns the real connection.
    QDBusConnection bus{QString()};
    uint sourceTypes = 3;
    uint cursorModes = 1 | 2 | 4;
    // The response codes for SelectSources and Start: 0 is success, 1 means that the user
    // cancelled, and 2 is another failure.
    uint selectCode = 0;
    uint startCode = 0;
    QVariant streams;
    int remoteFd = -1;
    QVariantMap selectOptions;
    QStringList calls;
    // Sessions stay here after they are closed, so that their counts can still be read.
    std::vector<std::unique_ptr<FakeSession>> sessions;
    QStringList sessionPaths;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message) {
        calls << u"CreateSession"_s;
        const QString session = u"/org/freedesktop/portal/desktop/session/"_s +
                                senderPart(message) + u'/' +
                                options.value(u"session_handle_token"_s).toString();
        sessions.push_back(std::make_unique<FakeSession>());
        sessionPaths << session;
        // Registered before the response goes out, since the client may call Close as soon as it
        // knows the path.
        bus.registerObject(session, sessions.back().get(), QDBusConnection::ExportAllSlots);
        return respond(message, options, 0, {{u"session_handle"_s, session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options,
                                  const QDBusMessage &message) {
        calls << u"SelectSources"_s;
        selectOptions = options;
        return respond(message, options, selectCode, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options,
                          const QDBusMessage &message) {
        calls << u"Start"_s;
        return respond(message, options, startCode, {{u"streams"_s, streams}});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &) {
        calls << u"OpenPipeWireRemote"_s;
        // QDBusUnixFileDescriptor duplicates the descriptor, so the test still owns remoteFd and
        // closes it in cleanup().
        return QDBusUnixFileDescriptor(remoteFd);
    }

public:
    int closedSessions() const {
        int closed = 0;
        for (const auto &session : sessions)
            closed += session->closed;
        return closed;
    }

private:
    // Sends the Response signal on the request path and then returns that path as the call's
    // reply. A client ":1.5" with the token "t1" is answered on ".../request/1_5/t1". Since the
    // signal is sent first, the client has to work out the path and subscribe before it makes the
    // call.
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint code,
                            const QVariantMap &results) {
        const QString handle = u"/org/freedesktop/portal/desktop/request/"_s + senderPart(message) +
                               u'/' + options.value(u"handle_token"_s).toString();
        QDBusMessage response = QDBusMessage::createSignal(handle, requestInterface, u"Response"_s);
        response << code << results;
        bus.send(response);
        return QDBusObjectPath(handle);
    }
};

class TestScreenCastPortal : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<FakeScreenCast> m_portal;
    // The first end goes to the fake portal, the second stays with the test; -1 marks an end that
    // is not open.
    int m_pair[2] = {-1, -1};

    // Puts a new fake portal on the bus. The object is registered before the service name, so
    // whoever sees the name finds the object. A failed QVERIFY leaves just this function, not the
    // test that called it.
    void startPortal(bool withCursorModes = true) {
        m_portal = std::make_unique<FakeScreenCast>();
        m_portal->bus = QDBusConnection::connectToBus(m_address, u"fake-screen-cast"_s);
        QVERIFY(m_portal->bus.registerObject(
            u"/org/freedesktop/portal/desktop"_s, m_portal.get(),
            QDBusConnection::ExportAllSlots |
                (withCursorModes ? QDBusConnection::ExportAllProperties
                                 : QDBusConnection::ExportScriptableProperties)));
        QVERIFY(m_portal->bus.registerService(u"org.freedesktop.portal.Desktop"_s));
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair) == 0);
        m_portal->remoteFd = m_pair[0];
        m_portal->streams = QVariant::fromValue(QList<CastStream>{{57, {{u"source_type"_s, 1u}}}});
    }

private Q_SLOTS:
    void initTestCase() {
        // Qt can send the structure and its list over D-Bus only after both types are registered.
        qDBusRegisterMetaType<CastStream>();
        qDBusRegisterMetaType<QList<CastStream>>();
        m_daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!m_daemon.waitForStarted(3000) || !m_daemon.waitForReadyRead(3000))
            QSKIP("dbus-daemon is not available");
        // The daemon prints its address as one line; trimming takes off the line break.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    void cleanupTestCase() {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void init() { startPortal(); }

    // Runs after each case, and some cases call it themselves, so a second run must do no harm:
    // the portal pointer is then null and the descriptors are -1.
    void cleanup() {
        if (m_portal) {
            m_portal->bus.unregisterService(u"org.freedesktop.portal.Desktop"_s);
            m_portal.reset();
        }
        // connectToBus() would hand back the existing connection for a name in use; dropping it
        // gives the next portal a new one.
        QDBusConnection::disconnectFromBus(u"fake-screen-cast"_s);
        for (int &fd : m_pair)
            if (fd >= 0)
                ::close(std::exchange(fd, -1));
    }

    void theChosenStreamComesWithItsPipeWireConnection() {
        ScreenCastPortal portal(m_address);
        auto stream = awaitTask(portal.start(screenCastMonitor | screenCastWindow));
        QCOMPARE(m_portal->calls, (QStringList{u"CreateSession"_s, u"SelectSources"_s, u"Start"_s,
                                               u"OpenPipeWireRemote"_s}));
        QCOMPARE(stream->nodeId(), 57u);
        QCOMPARE(m_portal->selectOptions.value(u"types"_s).toUInt(), 3u);
        QCOMPARE(m_portal->selectOptions.value(u"multiple"_s).toBool(), false);
        // The fake offers modes 1, 2 and 4, and the client is expected to ask for 2.
        QCOMPARE(m_portal->selectOptions.value(u"cursor_mode"_s).toUInt(), 2u);

        // The connection is the portal's own socket, open while the stream lives.
        QVERIFY(stream->pipeWireFd() >= 0);
        // Two bytes written to the test's end come out of the stream's descriptor, which shows
        // that it is connected to the socket the portal passed on.
        QCOMPARE(::write(m_pair[1], "pw", 2), ssize_t(2));
        char read[2] = {};
        QCOMPARE(::read(stream->pipeWireFd(), read, 2), ssize_t(2));
        QCOMPARE(QByteArray(read, 2), QByteArray("pw"));
        QCOMPARE(m_portal->closedSessions(), 0);

        // Close reaches the fake through the bus, so the count is awaited and not read at once.
        stream.reset();
        QTRY_COMPARE(m_portal->closedSessions(), 1);
    }

    void aSessionTheDesktopClosesEndsTheStream() {
        ScreenCastPortal portal(m_address);
        auto stream = awaitTask(portal.start(screenCastMonitor));
        int ended = 0;
        // A count and not a flag, so that a second notification, or one caused by the other
        // session's signal, would fail the comparison with 1.
        stream->whenEndedByDesktop([&ended] { ++ended; });
        const QString session = m_portal->sessionPaths.back();
        // Another session's end is not this stream's.
        m_portal->bus.send(QDBusMessage::createSignal(session + u"-other"_s,
                                                      u"org.freedesktop.portal.Session"_s,
                                                      u"Closed"_s)
                           << QVariantMap());
        QDBusMessage closed =
            QDBusMessage::createSignal(session, u"org.freedesktop.portal.Session"_s, u"Closed"_s);
        closed << QVariantMap();
        m_portal->bus.send(closed);
        QTRY_COMPARE(ended, 1);
        // A closed session is not closed again: the next session's close,
        // sent after it would have been, is the only one.
        stream.reset();
        auto next = awaitTask(portal.start(screenCastMonitor));
        next.reset();
        QTRY_COMPARE(m_portal->sessions.back()->closed, 1);
        // The sum covers both sessions: 0 for the one the desktop ended and 1 for the one let go
        // here.
        QCOMPARE(m_portal->closedSessions(), 1);
    }

    void lettingGoDoesNotCountAsTheDesktopsEnd() {
        ScreenCastPortal portal(m_address);
        auto stream = awaitTask(portal.start(screenCastMonitor));
        int ended = 0;
        stream->whenEndedByDesktop([&ended] { ++ended; });
        // Letting go closes the session from the client's side, and the callback must stay silent.
        stream.reset();
        QTRY_COMPARE(m_portal->closedSessions(), 1);
        QCOMPARE(ended, 0);
    }

    void onlyWhatThePortalOffersIsAsked() {
        // Asking for monitor and window (3) where only monitor (1) is offered leaves 1. Mode 2 is
        // missing from the cursor modes, so the option is left out and not replaced by another
        // mode.
        m_portal->sourceTypes = screenCastMonitor;
        m_portal->cursorModes = 1;
        ScreenCastPortal portal(m_address);
        auto stream = awaitTask(portal.start(screenCastMonitor | screenCastWindow));
        QCOMPARE(m_portal->selectOptions.value(u"types"_s).toUInt(), 1u);
        QVERIFY(!m_portal->selectOptions.contains(u"cursor_mode"_s));

        // A kind the portal cannot offer does not open a session at all.
        auto failure = awaitFailure<ScreenCastError>(portal.start(screenCastWindow));
        QVERIFY(QByteArray(failure.what()).contains("no such source"));
        // The one session is that of the successful start above.
        QCOMPARE(m_portal->sessions.size(), std::size_t(1));
    }

    void aPortalWithoutCursorModesStillCasts() {
        // init() has already started a portal with all properties; it has to go before one without
        // the cursor modes can take its place.
        cleanup();
        startPortal(false);
        ScreenCastPortal portal(m_address);
        auto stream = awaitTask(portal.start(screenCastMonitor));
        QCOMPARE(stream->nodeId(), 57u);
        QVERIFY(!m_portal->selectOptions.contains(u"cursor_mode"_s));
    }

    void aFailedOrCancelledStartClosesTheSession_data() {
        QTest::addColumn<uint>("selectCode");
        QTest::addColumn<uint>("startCode");
        QTest::addColumn<QVariant>("streams");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QByteArray>("message");
        const QVariant good = QVariant::fromValue(QList<CastStream>{{57, {}}});
        // A cancelled start has an exception type of its own, so the message column is not used in
        // this row.
        QTest::newRow("the user cancels the chooser") << 0u << 1u << good << true << QByteArray();
        QTest::newRow("the portal refuses the sources")
            << 2u << 0u << good << false << QByteArray("refused the screen cast (SelectSources)");
        QTest::newRow("the portal fails at start")
            << 0u << 2u << good << false << QByteArray("refused the screen cast (Start)");
        QTest::newRow("no stream") << 0u << 0u << QVariant::fromValue(QList<CastStream>{}) << false
                                   << QByteArray("no stream");
        // The list holds a string where a structure is expected. The client should treat that as
        // no stream and not take 57 from the text.
        QTest::newRow("a node that is not a number")
            << 0u << 0u << QVariant(QStringList{u"57"_s}) << false << QByteArray("no stream");
    }
    void aFailedOrCancelledStartClosesTheSession() {
        QFETCH(uint, selectCode);
        QFETCH(uint, startCode);
        QFETCH(QVariant, streams);
        QFETCH(bool, cancelled);
        QFETCH(QByteArray, message);
        m_portal->selectCode = selectCode;
        m_portal->startCode = startCode;
        m_portal->streams = streams;
        ScreenCastPortal portal(m_address);
        if (cancelled) {
            awaitFailure<ScreenCastCancelled>(portal.start(screenCastMonitor));
        } else {
            const auto failure = awaitFailure<ScreenCastError>(portal.start(screenCastMonitor));
            QVERIFY2(QByteArray(failure.what()).contains(message), failure.what());
        }
        // None of these rows gets as far as the PipeWire connection, yet CreateSession succeeded
        // in each, so there is a session to close.
        QVERIFY(!m_portal->calls.contains(u"OpenPipeWireRemote"_s));
        QTRY_COMPARE(m_portal->closedSessions(), 1);
    }

    void withoutAPortalTheErrorSaysSo() {
        // Takes the portal's name off the bus while the daemon keeps running: the client can still
        // connect, and the D-Bus error name should appear in its message.
        cleanup();
        ScreenCastPortal portal(m_address);
        const auto failure = awaitFailure<ScreenCastError>(portal.start(screenCastMonitor));
        QVERIFY2(QByteArray(failure.what()).contains("org.freedesktop.DBus.Error.ServiceUnknown"),
                 failure.what());
    }
};

QTEST_GUILESS_MAIN(TestScreenCastPortal)
#include "test_screen_cast_portal.moc"
