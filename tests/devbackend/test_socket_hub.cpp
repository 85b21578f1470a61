// The realtime hub of the dev backend: tickets bound to a live session and
// its workspace, many sockets at once, publishing, typing relay, revoked
// workspaces and the server configuration.

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"
#include "support/await_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The outcome of one HTTP exchange, kept by value so that the reply object can go. `status` is 0
// when no HTTP status arrived, for example after the five-second wait ran out, because an unset
// attribute converts to 0.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray etag;
};

// One socket of a signed-in user, with what it received.
struct Peer {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QStringList frames;
    // Stays -1 until `disconnected` fires, so a test can wait for a close with `closeCode != -1`
    // and prove an open socket with `closeCode == -1`.
    int closeCode = -1;

    // Parses the stored texts anew on each call and keeps their order of arrival, so `first()` is
    // the oldest match. A frame without a string `type` matches nothing.
    QList<Json> framesOfType(const QString &type) const {
        QList<Json> found;
        for (const QString &text : frames) {
            const Json frame = parseJson(text.toUtf8());
            if (stringField(frame, "type") == type)
                found.append(frame);
        }
        return found;
    }
};

} // namespace

class TestSocketHub : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackend> m_backend;
    // The fakes are built from `*m_backend`, and two of them from `*m_auth` as well, so both must
    // exist first and go last. `init` and `cleanup` keep that order for each test.
    std::unique_ptr<FakeAuthBackend> m_auth;
    std::unique_ptr<FakeWorkspacesBackend> m_workspaces;
    std::unique_ptr<FakeSocketHub> m_hub;
    // Unlike the fakes, this one lives as long as the test object and serves all the tests in it.
    QNetworkAccessManager m_http;
    QStringList m_log;

    // Sends one request and blocks until it is answered or five seconds have passed. The token,
    // workspace and entity tag become headers only when they are not empty, which lets a test
    // leave one out. A POST carries `{}`, the other methods no body.
    Answer request(const QByteArray &method, const QString &path, const QString &token,
                   const QByteArray &workspace = {}, const QByteArray &etag = {}) {
        QNetworkRequest request(m_backend->baseUrl().resolved(QUrl(path)));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!workspace.isEmpty())
            request.setRawHeader("X-Workspace-Id", workspace);
        if (!etag.isEmpty())
            request.setRawHeader("If-None-Match", etag);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            m_http.sendCustomRequest(request, method, method == "POST" ? "{}" : QByteArray()));
        // No event loop runs between making the spy and the `isFinished` check, so the signal
        // cannot slip past. `wait` then spins the loop, which the network access needs to make
        // progress.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(5000);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(), reply->rawHeader("ETag")};
    }

    // Gives an empty string for a refusal as well as for an answer without a ticket; a test that
    // depends on the ticket has to check for that.
    QString ticketFor(const QString &token, const QByteArray &workspace) {
        const Answer answer = request("POST", u"/v1/ws/ticket"_s, token, workspace);
        if (answer.status != 200)
            return {};
        return stringField(parseJson(answer.body), "ticket").value_or(QString());
    }

    // Returns before the handshake is over, because `open` only starts it. The caller has to wait
    // with `runUntil` for `connection.ready` or for a close code.
    std::unique_ptr<Peer> connectWith(const QString &ticket) {
        auto peer = std::make_unique<Peer>();
        // The handlers hold this plain pointer. The Peer sits on the heap, so its address stays
        // the same when the `unique_ptr` is moved to the caller.
        Peer *raw = peer.get();
        connect(raw->socket.get(), &QWebSocket::textMessageReceived, this,
                [raw](const QString &text) { raw->frames.append(text); });
        connect(raw->socket.get(), &QWebSocket::disconnected, this,
                [raw] { raw->closeCode = raw->socket->closeCode(); });
        QUrl url = m_backend->baseUrl();
        url.setScheme(u"ws"_s);
        url.setPath(u"/ws"_s);
        QUrlQuery query;
        // `QUrlQuery` expects values already percent-encoded and leaves a `+` or `&` handling to
        // the caller. A ticket "a+b" thus travels as "a%2Bb" and cannot be read as "a b".
        query.addQueryItem(u"ticket"_s, QString::fromLatin1(QUrl::toPercentEncoding(ticket)));
        url.setQuery(query);
        raw->socket->open(url);
        return peer;
    }

    // Runs the whole path: new session, ticket, socket, then up to five seconds for
    // `connection.ready`. The peer is returned whether or not that frame came, so the result of
    // the wait does not show here.
    std::unique_ptr<Peer> signedInPeer(const QString &email, const QByteArray &workspace) {
        const QString ticket = ticketFor(m_auth->issueSession(email), workspace);
        auto peer = connectWith(ticket);
        Peer *raw = peer.get();
        runUntil([raw] { return !raw->framesOfType(u"connection.ready"_s).isEmpty(); }, 5000ms);
        return peer;
    }

    void send(Peer &peer, const Json &frame) {
        peer.socket->sendTextMessage(QString::fromUtf8(dumpJson(frame)));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no session, ticket or
    // socket carries over from one to the next.
    void init() {
        m_backend = std::make_unique<FakeBackend>();
        m_auth = std::make_unique<FakeAuthBackend>(*m_backend);
        m_workspaces = std::make_unique<FakeWorkspacesBackend>(*m_backend, *m_auth);
        m_hub = std::make_unique<FakeSocketHub>(*m_backend, *m_auth);
        m_log.clear();
        m_hub->setLog([this](const QString &line) { m_log.append(line); });
        // The workspaces fake is not given the hub; this callback is the link that turns a
        // deletion into closed sockets. Without it the 4003 test would wait in vain.
        m_workspaces->onDeleted(
            [this](const QString &workspace) { m_hub->closeWorkspace(workspace, 4003); });
        // Two accounts share ws-1 and the third is alone in ws-2. The expected counts below rest
        // on this: two sockets for the workspace, one for the outsider.
        m_auth->addDemoAccount(u"a@velmorix.local"_s, u"pw"_s, u"A"_s, u"ws-1"_s);
        m_auth->addDemoAccount(u"b@velmorix.local"_s, u"pw"_s, u"B"_s, u"ws-1"_s);
        m_auth->addDemoAccount(u"c@velmorix.local"_s, u"pw"_s, u"C"_s, u"ws-2"_s);
    }
    void cleanup() {
        // The reverse of the order in `init`, so that each fake goes before the objects it was
        // built from.
        m_hub.reset();
        m_workspaces.reset();
        m_auth.reset();
        m_backend.reset();
    }

    void ticketsNeedALiveSessionInItsWorkspace_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<QByteArray>("workspace");
        QTest::addColumn<int>("status");
        // The other rows each change one condition of this one. A foreign or missing workspace is
        // expected to give the same 401 as an unknown session.
        QTest::newRow("live, own workspace") << true << QByteArray("ws-1") << 200;
        QTest::newRow("no session") << false << QByteArray("ws-1") << 401;
        QTest::newRow("another's workspace") << true << QByteArray("ws-2") << 401;
        QTest::newRow("no workspace") << true << QByteArray() << 401;
    }

    void ticketsNeedALiveSessionInItsWorkspace() {
        QFETCH(bool, live);
        QFETCH(QByteArray, workspace);
        QFETCH(int, status);
        // The false case still sends a Bearer header, so it tests an unknown token rather than a
        // missing header.
        const QString token =
            live ? m_auth->issueSession(u"a@velmorix.local"_s) : u"not-a-session"_s;
        QCOMPARE(request("POST", u"/v1/ws/ticket"_s, token, workspace).status, status);
    }

    void aTicketOpensOneSocketOnce() {
        const QString ticket = ticketFor(m_auth->issueSession(u"a@velmorix.local"_s), "ws-1");
        QVERIFY(!ticket.isEmpty());
        auto first = connectWith(ticket);
        // The first socket must be ready before the second tries; otherwise the two would race for
        // the ticket and either could win.
        QVERIFY(runUntil([&] { return !first->framesOfType(u"connection.ready"_s).isEmpty(); }));
        auto second = connectWith(ticket);
        QVERIFY(runUntil([&] { return second->closeCode != -1; }));
        QCOMPARE(m_hub->clients().size(), 1);
        QCOMPARE(m_hub->clients().first().workspaceId, u"ws-1"_s);
        // One line after two attempts: the accepted socket is logged, with its e-mail, and the
        // refused one leaves no entry. Closing the first then adds the second line.
        QCOMPARE(m_log.size(), 1);
        QVERIFY(m_log.first().contains(u"a@velmorix.local"_s));
        first->socket->close();
        QVERIFY(runUntil([&] { return m_hub->clients().isEmpty(); }));
        QCOMPARE(m_log.size(), 2);
        QVERIFY(m_log.last().startsWith(u"socket closed"_s));
    }

    void typingReachesTheChatsOtherSubscribers() {
        auto a = signedInPeer(u"a@velmorix.local"_s, "ws-1");
        auto b = signedInPeer(u"b@velmorix.local"_s, "ws-1");
        auto c = signedInPeer(u"c@velmorix.local"_s, "ws-2");
        QCOMPARE(m_hub->clients().size(), 3);
        for (Peer *peer : {a.get(), b.get()})
            send(*peer, Json{{"type", "chat.subscribe"}, {"chatId", "chat-1"}});
        // Both confirmations are awaited before anyone types. A relay sent before b's subscription
        // was in place would not reach b, and the test would fail by chance.
        QVERIFY(runUntil([&] {
            return !a->framesOfType(u"subscription.confirmed"_s).isEmpty() &&
                   !b->framesOfType(u"subscription.confirmed"_s).isEmpty();
        }));
        send(*a, Json{{"type", "typing.start"}, {"chatId", "chat-1"}});
        QVERIFY(runUntil([&] { return !b->framesOfType(u"typing.started"_s).isEmpty(); }));
        const Json relayed = b->framesOfType(u"typing.started"_s).first();
        QCOMPARE(stringField(*objectField(relayed, "data"), "userId"),
                 m_auth->account(u"a@velmorix.local"_s).userId);
        QCOMPARE(stringField(*objectField(relayed, "scope"), "id"), u"chat-1"_s);
        // An absence cannot be waited for. b has its frame by now, so another 50 ms gives a
        // misdirected one time to turn up at a or c.
        QTest::qWait(50);
        QVERIFY(a->framesOfType(u"typing.started"_s).isEmpty());
        QVERIFY(c->framesOfType(u"typing.started"_s).isEmpty());
        // Stopping reaches the same sockets, so the line goes with the send.
        send(*a, Json{{"type", "typing.stop"}, {"chatId", "chat-1"}});
        QVERIFY(runUntil([&] { return !b->framesOfType(u"typing.stopped"_s).isEmpty(); }));
        const Json stopped = b->framesOfType(u"typing.stopped"_s).first();
        QCOMPARE(stringField(*objectField(stopped, "data"), "userId"),
                 m_auth->account(u"a@velmorix.local"_s).userId);
        QCOMPARE(stringField(*objectField(stopped, "scope"), "id"), u"chat-1"_s);
        QVERIFY(a->framesOfType(u"typing.stopped"_s).isEmpty());

        // Publishing reaches exactly the addressed sockets.
        const Json event{{"type", "demo.event"}};
        // The return value is the number of sockets addressed: a and b in ws-1, then c alone, then
        // the two subscribers of chat-1. Unlike the typing relay, publishing to a chat leaves no
        // subscriber out.
        QCOMPARE(m_hub->publishToWorkspace(u"ws-1"_s, event), 2);
        QCOMPARE(m_hub->publishToUser(m_auth->account(u"c@velmorix.local"_s).userId, event), 1);
        QCOMPARE(m_hub->publishToChat(u"chat-1"_s, event), 2);
        QVERIFY(runUntil([&] { return c->framesOfType(u"demo.event"_s).size() == 1; }));
        // a is counted twice, once through the workspace and once through the chat; c gets its
        // single frame through its user id.
        QVERIFY(runUntil([&] { return a->framesOfType(u"demo.event"_s).size() == 2; }));
    }

    void aDeletedWorkspaceClosesItsSocketsWith4003() {
        auto a = signedInPeer(u"a@velmorix.local"_s, "ws-1");
        auto c = signedInPeer(u"c@velmorix.local"_s, "ws-2");
        const QString token = m_auth->issueSession(u"a@velmorix.local"_s);
        // 202 only accepts the deletion, so the close of the socket is awaited separately.
        QCOMPARE(request("DELETE", u"/v1/workspaces/ws-1"_s, token, "ws-1").status, 202);
        QVERIFY(runUntil([&] { return a->closeCode != -1; }));
        QCOMPARE(a->closeCode, 4003);
        QTest::qWait(50);
        QCOMPARE(c->closeCode, -1);
    }

    void configurationHasTheFiveReactionsAndAnEntityTag() {
        const QString token = m_auth->issueSession(u"a@velmorix.local"_s);
        const Answer first = request("GET", u"/v1/config"_s, token, "ws-1");
        QCOMPARE(first.status, 200);
        QVERIFY(!first.etag.isEmpty());
        const Json body = parseJson(first.body);
        QCOMPARE(intField(body, "schemaVersion"), std::optional<std::int64_t>(1));
        QStringList allowed;
        const Json reactions = objectField(body, "reactions").value_or(Json::object());
        for (const Json &reaction : *findField(reactions, "allowed"))
            allowed.append(QString::fromStdString(reaction.get<std::string>()));
        // Compares the order as well as the content, since both sides are string lists.
        QCOMPARE(allowed, FakeSocketHub::defaultReactions());
        // Sending the tag back as `If-None-Match` must give 304, which shows that the tag is
        // stable while the configuration is unchanged.
        QCOMPARE(request("GET", u"/v1/config"_s, token, "ws-1", first.etag).status, 304);
    }
};

// Runs with a `QCoreApplication`: the sockets and HTTP calls need an event loop, but no display.
QTEST_GUILESS_MAIN(TestSocketHub)
#include "test_socket_hub.moc"
