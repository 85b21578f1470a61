/*
 * Obtains a PipeWire stream by talking to the desktop portal over D-Bus. `start` picks the bus and
 * hands over to `converse`, which must call CreateSession, SelectSources, Start and
 * OpenPipeWireRemote in that order, as each needs the session left by the one before. The first
 * three go through `request`, which waits for a separate Response signal; the last answers in its
 * own reply. The session belongs to a `SessionGuard` until a `PortalStream` takes it over, so a
 * failed attempt and a dropped stream both close it.
 */
#include "core/screen_share/screen_cast_portal.h"

#include "core/portal/portal_response.h"

#include <QCoreApplication>
#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QUuid>

#include <coroutine>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString castInterface = u"org.freedesktop.portal.ScreenCast"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;
// Both the bit looked for in AvailableCursorModes and the value sent as `cursor_mode`.
constexpr quint32 embeddedCursor = 2;

std::string failureOf(const QDBusMessage &reply) {
    return (reply.errorName() + u": "_s + reply.errorMessage()).toStdString();
}

// Sent without waiting for a reply, so destructors can call it.
void closeSession(const QDBusConnection &bus, const QString &session) {
    bus.send(QDBusMessage::createMethodCall(portalService, session, sessionInterface, u"Close"_s));
}

// Closes the portal's session unless a stream took it over.
struct SessionGuard {
    QDBusConnection bus;
    QString session;
    SessionGuard(QDBusConnection connection, QString path)
        : bus(std::move(connection))
        , session(std::move(path)) {}
    // A copy would close the same session a second time.
    SessionGuard(const SessionGuard &) = delete;
    SessionGuard &operator=(const SessionGuard &) = delete;
    ~SessionGuard() {
        if (!session.isEmpty())
            closeSession(bus, session);
    }
};

class PortalStream final : public ScreenCastStream {
public:
    PortalStream(QDBusConnection bus, QString session, QDBusUnixFileDescriptor fd, quint32 node)
        : m_bus(std::move(bus))
        , m_session(std::move(session))
        , m_fd(std::move(fd))
        , m_node(node) {
        // `m_ended` is set before the handler runs, so the destructor knows the session is already
        // gone even if the handler leads to the stream's release. The lambda holds `this` and the
        // bus holds the address of `m_closed`, so the object must stay where it was built.
        m_closed.handler = [this] {
            m_ended = true;
            endedByDesktop();
        };
        m_bus.connect(portalService, m_session, sessionInterface, u"Closed"_s, &m_closed,
                      SLOT(onClosed(QVariantMap)));
    }
    ~PortalStream() override {
        m_bus.disconnect(portalService, m_session, sessionInterface, u"Closed"_s, &m_closed,
                         SLOT(onClosed(QVariantMap)));
        // After the portal's own Closed signal there is no session left to close.
        if (!m_ended)
            closeSession(m_bus, m_session);
    }

    // The descriptor stays owned by `m_fd` and is closed with it; a user that needs it longer than
    // the stream must duplicate it.
    int pipeWireFd() const override { return m_fd.fileDescriptor(); }
    quint32 nodeId() const override { return m_node; }

private:
    QDBusConnection m_bus;
    QString m_session;
    QDBusUnixFileDescriptor m_fd;
    quint32 m_node;
    PortalSessionClosed m_closed;
    bool m_ended = false;
};

// Arguments are taken by value because the coroutine outlives the caller's expression while it
// waits. Get wraps its result in a D-Bus variant, which is unpacked before returning.
QCoro::Task<QVariant> property(QDBusConnection bus, QString name) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    message << castInterface << name;
    QDBusPendingCall pending = bus.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastError("the desktop portal offers no screen cast: " + failureOf(reply));
    co_return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// Calls a method that answers through a Request object and awaits that
// answer. `arguments` come before the options.
QCoro::Task<QVariantMap> request(QDBusConnection bus, QString method, QVariantList arguments,
                                 QVariantMap options, QString token) {
    // Listen before asking: the answer may come before the call returns.
    const QString expected = portalRequestPath(bus, token);
    // Held in the coroutine frame, so the signal's receiver survives each suspension and goes
    // away, with its subscription, on return or on a throw.
    auto catcher = std::make_unique<PortalResponse>();
    bus.connect(portalService, expected, portalRequestInterface, u"Response"_s, catcher.get(),
                SLOT(onResponse(uint, QVariantMap)));
    // The portal builds the request's path from this token, which is what makes `expected`
    // predictable.
    options.insert(u"handle_token"_s, token);
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, castInterface, method);
    arguments.append(options);
    message.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(message);
    const QDBusMessage reply = co_await pending;
    // This reply only names the Request object; whether the step succeeded comes later in the
    // Response signal.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastError("the desktop portal could not start a screen cast (" +
                              method.toStdString() + "): " + failureOf(reply));
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!handle.isEmpty() && handle != expected) {
        // An older portal chooses its own handle.
        bus.disconnect(portalService, expected, portalRequestInterface, u"Response"_s,
                       catcher.get(), SLOT(onResponse(uint, QVariantMap)));
        bus.connect(portalService, handle, portalRequestInterface, u"Response"_s, catcher.get(),
                    SLOT(onResponse(uint, QVariantMap)));
    }
    PortalResponseAwaiter response{catcher.get()};
    co_await response;
    const auto [code, results] = *catcher->response;
    // Code 1 becomes a cancellation whichever step it came from, so callers can tell it from a
    // failure. Code 0 returns the results, and another code, such as 2, raises ScreenCastError
    // naming the method.
    if (code == 1)
        throw ScreenCastCancelled();
    if (code != 0)
        throw ScreenCastError("the desktop portal refused the screen cast (" +
                              method.toStdString() + ")");
    co_return results;
}

// The first stream's node from Start's "streams", a(ua{sv}).
std::optional<quint32> firstNode(const QVariant &streams) {
    // A missing "streams" entry arrives as an invalid QVariant and ends here, as does an already
    // converted type.
    if (streams.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    // Must be const: on a non-const QDBusArgument, `beginStructure` picks the overload that writes
    // instead of reads.
    const auto argument = streams.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(ua{sv})"_s)
        return std::nullopt;
    std::optional<quint32> node;
    argument.beginArray();
    // Every entry is read though only the first id is kept, so that the array is at its end for
    // `endArray`. Nodes 42 and 57 give 42; an empty array gives none.
    while (!argument.atEnd()) {
        quint32 id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node)
            node = id;
    }
    argument.endArray();
    return node;
}

QCoro::Task<std::shared_ptr<ScreenCastStream>> converse(QDBusConnection bus, quint32 kinds,
                                                        QString tokenBase) {
    if (!bus.isConnected())
        throw ScreenCastError("the session bus is not reachable");
    auto askingTypes = property(bus, u"AvailableSourceTypes"_s);
    const quint32 available = (co_await std::move(askingTypes)).toUInt();
    // Asks only for what both sides know. With `kinds` 3 and `available` 1 the result is 1,
    // screens only; with `kinds` 2 and `available` 1 it is 0 and the cast fails before a session
    // exists.
    const quint32 types = kinds & available;
    if (types == 0)
        throw ScreenCastError("the desktop portal offers no such source");
    // Portals before the interface's version 2 have no cursor modes.
    quint32 cursors = 0;
    try {
        auto askingCursors = property(bus, u"AvailableCursorModes"_s);
        cursors = (co_await std::move(askingCursors)).toUInt();
    } catch (const ScreenCastError &) {
        // A portal without the property: no cursor modes, as for version 1.
    }

    // One letter per use keeps the paths of a single attempt apart: base "velmorix1" gives
    // "velmorix1s" for the session and "velmorix1c", "velmorix1o" and "velmorix1t" for the
    // requests.
    QVariantMap sessionOptions{{u"session_handle_token"_s, tokenBase + u"s"_s}};
    auto creating = request(bus, u"CreateSession"_s, {}, sessionOptions, tokenBase + u"c"_s);
    const QVariantMap created = co_await std::move(creating);
    const QVariant handle = created.value(u"session_handle"_s);
    // The handle is accepted both as an object path and as a plain string.
    const QString sessionPath = handle.userType() == qMetaTypeId<QDBusObjectPath>()
                                    ? handle.value<QDBusObjectPath>().path()
                                    : handle.toString();
    // QDBusObjectPath empties itself when given a malformed path, so this rejects text without a
    // leading slash as well as a missing handle.
    if (QDBusObjectPath(sessionPath).path().isEmpty())
        throw ScreenCastError("the desktop portal gave no session");
    // From here on, each throw below closes the session through the guard.
    SessionGuard guard{bus, sessionPath};
    const QVariant session = QVariant::fromValue(QDBusObjectPath(sessionPath));

    QVariantMap sourceOptions{{u"types"_s, types}, {u"multiple"_s, false}};
    // The option is left out unless the portal lists the mode: `cursors` 3 has the bit and sends
    // 2, while 1 or 0 sends nothing.
    if (cursors & embeddedCursor)
        sourceOptions.insert(u"cursor_mode"_s, embeddedCursor);
    auto selecting = request(bus, u"SelectSources"_s, {session}, sourceOptions, tokenBase + u"o"_s);
    co_await std::move(selecting);

    auto starting =
        request(bus, u"Start"_s, {session, QString()}, QVariantMap(), tokenBase + u"t"_s);
    // The user's chooser is open during this wait, so it can last as long as they take.
    const QVariantMap started = co_await std::move(starting);
    const std::optional<quint32> node = firstNode(started.value(u"streams"_s));
    if (!node)
        throw ScreenCastError("the desktop portal gave no stream");

    QDBusMessage remote = QDBusMessage::createMethodCall(portalService, portalPath, castInterface,
                                                         u"OpenPipeWireRemote"_s);
    remote << session << QVariantMap();
    // Called directly rather than through `request`, because the descriptor is in the method's own
    // reply and no Response signal follows.
    QDBusPendingCall pending = bus.asyncCall(remote);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw ScreenCastError("the desktop portal gave no PipeWire connection: " +
                              failureOf(reply));
    auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!fd.isValid())
        throw ScreenCastError("the desktop portal gave no PipeWire connection");
    // The exchange empties the guard, so its destructor does nothing and the stream alone closes
    // the session.
    co_return std::make_shared<PortalStream>(bus, std::exchange(guard.session, QString()),
                                             std::move(fd), *node);
}

} // namespace

ScreenCastPortal::ScreenCastPortal(QString busAddress, QObject *parent)
    : QObject(parent) {
    if (!busAddress.isEmpty()) {
        // Qt keeps connections in a process-wide table by name; a random name keeps two portals
        // from sharing or disconnecting each other's.
        m_connectionName = u"velmorix-screen-cast-"_s + QUuid::createUuid().toString(QUuid::Id128);
        QDBusConnection::connectToBus(busAddress, m_connectionName);
    }
}

ScreenCastPortal::~ScreenCastPortal() {
    // A stream still open keeps its own reference to the connection.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QCoro::Task<std::shared_ptr<ScreenCastStream>> ScreenCastPortal::start(quint32 kinds) {
    // If the private bus could not be reached, this gives a disconnected connection, which
    // `converse` reports as an error.
    QDBusConnection bus = m_connectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                     : QDBusConnection(m_connectionName);
    // Tokens only need to be unique for this connection.
    return converse(std::move(bus), kinds, u"velmorix%1"_s.arg(++m_tokens));
}

} // namespace velmorix
