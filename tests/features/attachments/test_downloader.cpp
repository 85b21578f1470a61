/*
 * Runs AttachmentDownloader against HTTP servers on the loopback interface and checks the bytes it
 * yields, the errors it raises, what it caches and which headers its requests carry. Ordinary
 * cases go through the uploads rig's fake backend. Two hand-written peers send what needs control
 * of raw bytes and timing: bodies cut short, bodies without a length, and answers that trickle in.
 * Peers and tests share one thread, so nothing moves until a helper such as awaitTask or runUntil
 * lets the event loop run. A peer's fields therefore have to be set before that point, and state
 * read straight after fetch() is the state before any answer.
 */
#include "features/attachments/data/attachment_downloader.h"
#include "support/await_task.h"
#include "uploads_rig.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// A peer that answers every request on its connection with `answer` as it
// stands, then closes the connection when `closeAfter` is set: bodies cut
// short and framings the fake backend never sends.
class RawPeer final : public QObject {
public:
    // Read when a complete request head has come in, not when the peer is built, so a test may
    // fill it after construction.
    QByteArray answer;
    bool closeAfter = true;

    // Port 0 lets the system pick a free port, so peers of parallel runs do not collide; baseUrl()
    // reads back the one chosen.
    RawPeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // One buffer per connection, shared by the successive readyRead calls, because a
                // request head may arrive in several pieces.
                auto head = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    head->append(socket->readAll());
                    if (!head->contains("\r\n\r\n"))
                        return;
                    // Emptied so that a second request on a connection left open is recognised by
                    // its own blank line and not by the first one's.
                    head->clear();
                    socket->write(answer);
                    // disconnectFromHost() closes after the pending bytes are written, so an
                    // answer of several megabytes still goes out whole.
                    if (closeAfter)
                        socket->disconnectFromHost();
                });
                // A socket is a child of the server and would otherwise live until the peer is
                // destroyed.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl baseUrl() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// A peer that answers with `head` and then `drip` every `interval`, `drips`
// times (or for ever when negative), then closes: interim heads or a body
// that keep coming a little at a time.
class TricklePeer final : public QObject {
public:
    // Sent once, when the request is complete. It may be empty, and then the first drip opens the
    // answer.
    QByteArray head;
    QByteArray drip;
    // Copied for each connection as it is accepted, so a change made later does not reach a
    // connection already running.
    int drips = -1;
    std::chrono::milliseconds interval{40};

    TricklePeer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Child of the socket: when the socket is deleted the timer goes with it, and no
                // drip is written to a dead connection.
                auto *timer = new QTimer(socket);
                auto left = std::make_shared<int>(drips);
                connect(timer, &QTimer::timeout, socket, [this, socket, left] {
                    // The close takes a tick of its own. With 30 drips every 40 ms, ticks 1 to 30
                    // write and tick 31, after about 1240 ms, closes.
                    if (*left == 0) {
                        socket->disconnectFromHost();
                        return;
                    }
                    // A negative count is left as it is, so it never reaches 0 and the dripping
                    // goes on until the other side hangs up.
                    if (*left > 0)
                        --*left;
                    socket->write(drip);
                });
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, timer] {
                    request->append(socket->readAll());
                    // An active timer means the request has been answered; bytes that arrive later
                    // must not send the head again or restart the interval.
                    if (timer->isActive() || !request->contains("\r\n\r\n"))
                        return;
                    socket->write(head);
                    timer->start(interval);
                });
            }
        });
    }
    QUrl baseUrl() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
};

// Bytes whose every position differs from its neighbours', so a block put
// at the wrong offset or read twice shows.
QByteArray patterned(qsizetype size) {
    // Left unfilled because the loop below writes each byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The factor 7 tells neighbours apart, and i / 251 keeps the pattern from repeating every 256
    // bytes. Position 0 gives 0, position 1 gives 7 and position 256 gives (1792 + 1) & 0xff = 1.
    // A block moved by 65536 shows as well: 65536 / 251 is 261, so that position holds 5 and not
    // 0.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

// Each test gets a new rig and a downloader with default limits from init(). Tests that need other
// limits call make() again, and tests that need a raw peer build a local downloader on the rig's
// client.
class TestDownloader : public QObject {
    Q_OBJECT
    std::unique_ptr<test::UploadsRig> m_rig;
    // Holds a raw pointer to the rig's client, so it is declared after the rig and is destroyed
    // before it, as in cleanup().
    std::unique_ptr<AttachmentDownloader> m_downloader;

    // Replaces the downloader, and with it whatever the previous one had cached. Fields left out
    // of `limits` keep their defaults.
    void make(AttachmentDownloader::Limits limits = {}) {
        m_downloader = std::make_unique<AttachmentDownloader>(&m_rig->client,
                                                              m_rig->backend.baseUrl(), limits);
    }
    // Puts a file of user u1 into the fake backend and returns its download path without a host.
    // The downloader resolves it against its base URL, and the tests use the same string to ask
    // cached() about it.
    QString stored(const QByteArray &bytes, const QString &name = u"f.bin"_s) {
        const QString id =
            m_rig->uploads.addFile(u"u1"_s, name, u"application/octet-stream"_s, bytes);
        return u"/v1/attachments/"_s + id + u"/download"_s;
    }
    // Runs the loop until the fetch fails and hands back the exception, for tests that expect a
    // failure.
    AttachmentDownloadException failure(const QString &url) {
        return test::awaitFailure<AttachmentDownloadException>(m_downloader->fetch(url, u"tok"_s));
    }
    // Picks out the second leg of a download, which the fake serves under /storage/, so that its
    // headers can be checked apart from those of the backend request.
    QList<test::RecordedRequest> storageRequests() const {
        QList<test::RecordedRequest> found;
        for (const auto &r : m_rig->backend.requests())
            if (r.path.startsWith(u"/storage/"_s))
                found << r;
        return found;
    }

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        make();
    }
    // The downloader goes first because it still points at the rig's client.
    void cleanup() {
        m_downloader.reset();
        m_rig.reset();
    }

    // The second call brings another token but joins the download already running, so the token on
    // the wire is the first caller's.
    void concurrentFetchesShareOneRequestPair() {
        const QString url = stored("hello");
        auto first = m_downloader->fetch(url, u"tok"_s);
        auto second = m_downloader->fetch(url, u"other"_s);
        // Checked before the event loop runs: both calls have been made, and they count as one
        // download.
        QCOMPARE(m_downloader->inFlight(), 1);
        QCOMPARE(test::awaitTask(std::move(first)), QByteArray("hello"));
        QCOMPARE(test::awaitTask(std::move(second)), QByteArray("hello"));
        // Two requests for two callers: one to the backend, which redirects, and one to storage.
        QCOMPARE(m_rig->backend.requests().size(), 2);
        const auto &api = m_rig->backend.requests().first();
        QCOMPARE(api.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QCOMPARE(api.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
        QCOMPARE(api.header("X-Workspace-Id"), std::optional<QByteArray>("w1"));
        // Storage gets nothing of the session.
        const auto storage = storageRequests();
        QCOMPARE(storage.size(), 1);
        QVERIFY(!storage.first().header("Authorization"));
        QVERIFY(!storage.first().header("X-Velmorix-Client-Contract"));
        // A hit costs no request.
        QCOMPARE(test::awaitTask(m_downloader->fetch(url, u"tok"_s)), QByteArray("hello"));
        QCOMPARE(m_rig->backend.requests().size(), 2);
        QCOMPARE(m_downloader->inFlight(), 0);
    }

    // The 50 ms delay holds the answer back until both callers are waiting, so a single 404 has to
    // fail the two of them.
    void concurrentFailuresAreShared() {
        m_rig->backend.route("GET", u"/v1/gone"_s,
                             FakeResponse::error(404, u"x"_s).after(std::chrono::milliseconds(50)));
        auto first = m_downloader->fetch(u"/v1/gone"_s, u"tok"_s);
        auto second = m_downloader->fetch(u"/v1/gone"_s, u"tok"_s);
        QVERIFY(test::awaitFailure<AttachmentDownloadException>(std::move(first)).gone());
        QVERIFY(test::awaitFailure<AttachmentDownloadException>(std::move(second)).gone());
        QCOMPARE(m_rig->backend.requests().size(), 1);
        // Nothing kept: the next fetch asks again.
        (void)failure(u"/v1/gone"_s);
        QCOMPARE(m_rig->backend.requests().size(), 2);
    }

    // The budget of 100 is filled exactly by 40 + 40 + 20. Fetching a again makes b the oldest, so
    // when d needs 40 bytes b goes, and 100 - 40 + 40 is 100 again. c stays because dropping b
    // alone makes enough room.
    void leastRecentlyUsedGoesFirst() {
        make({.memoryBudget = 100});
        const QString a = stored(QByteArray(40, 'a'));
        const QString b = stored(QByteArray(40, 'b'));
        const QString c = stored(QByteArray(20, 'c'));
        for (const QString &url : {a, b, c})
            (void)test::awaitTask(m_downloader->fetch(url, u"tok"_s));
        QCOMPARE(m_downloader->cachedBytes(), 100);
        (void)test::awaitTask(m_downloader->fetch(a, u"tok"_s)); // a is now the newest
        const QString d = stored(QByteArray(40, 'd'));
        (void)test::awaitTask(m_downloader->fetch(d, u"tok"_s));
        QVERIFY(m_downloader->cached(a));
        QVERIFY(!m_downloader->cached(b));
        QVERIFY(m_downloader->cached(c));
        QVERIFY(m_downloader->cached(d));
        QCOMPARE(m_downloader->cachedBytes(), 100);
    }

    // Not fitting in the cache is no failure: the caller gets all 40,000,000 bytes and nothing is
    // stored. A file of 33,554,432 bytes is still kept under the same default limits.
    void largeFilesAreReturnedButNotKept() {
        const QByteArray big(40'000'000, 'x');
        const QString url = stored(big);
        QCOMPARE(test::awaitTask(m_downloader->fetch(url, u"tok"_s)).size(), big.size());
        QVERIFY(!m_downloader->cached(url));
        QCOMPARE(m_downloader->cachedBytes(), 0);
        const QByteArray exact(33'554'432, 'y');
        const QString budget = stored(exact);
        (void)test::awaitTask(m_downloader->fetch(budget, u"tok"_s));
        QVERIFY(m_downloader->cached(budget));
    }

    // The cap is inclusive: 1000 bytes pass and 1001 do not. The reason speaks of declared bytes,
    // so the refusal rests on the announced length and not on a count of what was read.
    void theCapIsExact() {
        make({.fileCap = 1000});
        m_rig->backend.route("GET", u"/v1/exact"_s, FakeResponse::raw(200, QByteArray(1000, 'x')));
        m_rig->backend.route("GET", u"/v1/over"_s, FakeResponse::raw(200, QByteArray(1001, 'x')));
        QCOMPARE(test::awaitTask(m_downloader->fetch(u"/v1/exact"_s, u"tok"_s)).size(), 1000);
        const auto e = failure(u"/v1/over"_s);
        QCOMPARE(e.message(), u"Файл слишком большой"_s);
        QCOMPARE(e.reason(),
                 std::optional<QString>(u"declared 1001 bytes for /v1/over, over 1000"_s));
        QVERIFY(!e.gone());
    }

    // Each row names a path routed in answers(), the text shown to the user and whether the file
    // counts as gone. Of these rows only the storage 404 does; the others leave the file's
    // existence open.
    void answers_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("gone");
        QTest::newRow("302 without location")
            << u"/v1/nowhere"_s << u"Не удалось открыть файл"_s << false;
        QTest::newRow("401") << u"/v1/session"_s << u"Сессия истекла"_s << false;
        QTest::newRow("storage 404") << u"/v1/missing"_s << u"Файл недоступен"_s << true;
        QTest::newRow("storage 500") << u"/v1/broken"_s << u"Не удалось загрузить файл"_s << false;
        QTest::newRow("six redirects") << u"/v1/loop"_s << u"Не удалось загрузить файл"_s << false;
        QTest::newRow("to a file URL") << u"/v1/file"_s << u"Не удалось загрузить файл"_s << false;
    }
    void answers() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(bool, gone);
        // All routes are registered for every row, and the row's path decides which chain is
        // walked.
        auto &b = m_rig->backend;
        b.route("GET", u"/v1/nowhere"_s, FakeResponse::empty(302));
        b.route("GET", u"/v1/session"_s, FakeResponse::error(401, u"invalid_session"_s));
        b.route("GET", u"/v1/missing"_s, FakeResponse::empty(302, {{"Location", "/s/missing"}}));
        // The 404 has a large body of its own, which must not be taken for the file.
        b.route("GET", u"/s/missing"_s, FakeResponse::raw(404, QByteArray(100'000, 'x')));
        b.route("GET", u"/v1/broken"_s, FakeResponse::empty(302, {{"Location", "/s/broken"}}));
        b.route("GET", u"/s/broken"_s, FakeResponse::empty(500));
        // /v1/loop leads to /s/0, and /s/0 to /s/5 each lead one further. That makes six redirects
        // after the backend's own, one more than the chain redirectsWithinTheLimitAreFollowed()
        // gets through.
        b.route("GET", u"/v1/loop"_s, FakeResponse::empty(302, {{"Location", "/s/0"}}));
        for (int i = 0; i < 6; ++i)
            b.route("GET", u"/s/%1"_s.arg(i),
                    FakeResponse::empty(
                        302, {{"Location", QByteArray("/s/") + QByteArray::number(i + 1)}}));
        // A redirect must not lead from the network to the local disk, so a target with the file
        // scheme ends as an ordinary download failure.
        b.route("GET", u"/v1/file"_s,
                FakeResponse::empty(302, {{"Location", "file:///etc/passwd"}}));
        const auto e = failure(path);
        QCOMPARE(e.message(), message);
        QCOMPARE(e.gone(), gone);
    }

    void redirectsWithinTheLimitAreFollowed() {
        auto &b = m_rig->backend;
        // Locations are relative and resolve against the address that sent them: "s/0" seen from
        // /v1/hops is /v1/s/0, and "1" seen from /v1/s/0 is /v1/s/1. Resolving them all against
        // the base URL would miss these routes.
        b.route("GET", u"/v1/hops"_s, FakeResponse::empty(302, {{"Location", "s/0"}}));
        for (int i = 0; i < 5; ++i)
            b.route("GET", u"/v1/s/%1"_s.arg(i),
                    FakeResponse::empty(307, {{"Location", QByteArray::number(i + 1)}}));
        b.route("GET", u"/v1/s/5"_s, FakeResponse::raw(200, "end"));
        QCOMPARE(test::awaitTask(m_downloader->fetch(u"/v1/hops"_s, u"tok"_s)), QByteArray("end"));
        // Only the first request is the backend's; the rest carry no session.
        const auto requests = b.requests();
        // One request for /v1/hops and six for /v1/s/0 to /v1/s/5, the last of which holds the
        // file.
        QCOMPARE(requests.size(), 7);
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY(!requests[i].header("Authorization"));
    }

    // A redirect to storage is not required: a 200 from the backend itself is taken as the
    // content.
    void aBackendAnswerIsTheFile() {
        m_rig->backend.route("GET", u"/v1/avatar"_s, FakeResponse::raw(200, "png"));
        QCOMPARE(test::awaitTask(m_downloader->fetch(u"/v1/avatar"_s, u"tok"_s)),
                 QByteArray("png"));
    }

    // An absolute address on another origin is refused before a connection is made, which the
    // empty request list of the second server shows. An unsupported scheme ends with the same
    // message.
    void foreignAddressesGetNoSession() {
        test::FakeBackend foreign;
        foreign.route("GET", u"/pic"_s, FakeResponse::raw(200, "x"));
        const QString address = foreign.baseUrl().toString() + u"/pic"_s;
        QCOMPARE(failure(address).message(), u"Не удалось загрузить файл"_s);
        QVERIFY(foreign.requests().isEmpty());
        QCOMPARE(failure(u"ftp://example.org/x"_s).message(), u"Не удалось загрузить файл"_s);
        // The rule is also checked at its source: for an address outside the base URL there is no
        // bearer token to send.
        QCOMPARE(AttachmentsScope::bearerFor(address, u"tok"_s, m_rig->backend.baseUrl()),
                 std::nullopt);
    }

    // clear() forgets the running download at once, yet the caller already waiting still gets its
    // bytes. They must not enter the cache afterwards, or a cleared cache would fill up again by
    // itself.
    void clearDuringADownload() {
        m_rig->backend.route("GET", u"/v1/slow"_s,
                             FakeResponse::raw(200, "late").after(std::chrono::milliseconds(200)));
        auto running = m_downloader->fetch(u"/v1/slow"_s, u"tok"_s);
        m_downloader->clear();
        QCOMPARE(m_downloader->inFlight(), 0);
        QCOMPARE(test::awaitTask(std::move(running)), QByteArray("late"));
        QVERIFY(!m_downloader->cached(u"/v1/slow"_s));
        QCOMPARE(m_downloader->cachedBytes(), 0);
    }

    // Sign-out closes the client: a download still waiting ends with it.
    void closingTheClientEndsADownload() {
        m_rig->backend.route("GET", u"/v1/slow"_s,
                             FakeResponse::raw(200, "late").after(std::chrono::milliseconds(2000)));
        auto running = m_downloader->fetch(u"/v1/slow"_s, u"tok"_s);
        // Waits until the backend has seen the request, so that close() meets a download waiting
        // for its answer and not one still to be sent.
        QVERIFY(test::runUntil(
            [&] { return !m_rig->backend.requestsTo("GET", u"/v1/slow"_s).isEmpty(); }));
        m_rig->client.close();
        // The limit of one second is shorter than the route's delay of two, so a download that
        // merely waited for the late answer would fail the test.
        const auto e = test::awaitFailure<AttachmentDownloadException>(std::move(running),
                                                                       std::chrono::seconds(1));
        QCOMPARE(e.message(), u"Нет соединения"_s);
        QCOMPARE(m_downloader->inFlight(), 0);
    }

    void noConnection() {
        m_rig->backend.route("GET", u"/v1/drop"_s, FakeResponse::dropConnection());
        const auto e = failure(u"/v1/drop"_s);
        QCOMPARE(e.message(), u"Нет соединения"_s);
        // The text for the user is general; the technical cause has to be there separately in
        // reason().
        QVERIFY(e.reason());
    }

    // The bytes of a large file arrive whole and in order, whether the
    // length is declared or the body runs to the end of the connection.
    void largeBodiesArriveIntact_data() {
        QTest::addColumn<bool>("declared");
        QTest::newRow("content-length") << true;
        QTest::newRow("until the connection ends") << false;
    }
    void largeBodiesArriveIntact() {
        QFETCH(bool, declared);
        RawPeer peer;
        // 9 MiB plus 17 bytes is 9,437,201. The odd tail leaves a last block that is only partly
        // filled for any power-of-two buffer larger than 16 bytes.
        const QByteArray body = patterned(9 * 1024 * 1024 + 17);
        // Without Content-Length the end of the body is the end of the connection, so that row
        // depends on the peer's closeAfter staying true.
        peer.answer = "HTTP/1.1 200 OK\r\n" +
                      (declared ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                                : QByteArray("Connection: close\r\n")) +
                      "\r\n" + body;
        // The peer has to be the base URL here: an absolute address elsewhere would be refused
        // before it was asked.
        AttachmentDownloader downloader(&m_rig->client, peer.baseUrl());
        const QByteArray got = test::awaitTask(downloader.fetch(u"/v1/big"_s, u"tok"_s));
        QCOMPARE(got.size(), body.size());
        QVERIFY(got == body);
    }

    // A body that ends before its declared length is a failure, never a
    // shorter file, and nothing of it is kept.
    void aBodyCutShortFails() {
        RawPeer peer;
        // Announces 4,000,000 bytes, sends 1,500,000 and closes. The missing 2,500,000 are what
        // the downloader has to notice.
        peer.answer = "HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n" + patterned(1500000);
        AttachmentDownloader downloader(&m_rig->client, peer.baseUrl());
        const auto e = test::awaitFailure<AttachmentDownloadException>(
            downloader.fetch(u"/v1/cut"_s, u"tok"_s));
        QCOMPARE(e.message(), u"Не удалось загрузить файл"_s);
        QVERIFY(!e.gone());
        QVERIFY(!downloader.cached(u"/v1/cut"_s));
        QCOMPARE(downloader.cachedBytes(), 0);
        QCOMPARE(downloader.inFlight(), 0);
    }

    // Without a declared length the cap is enforced while reading.
    void anUndeclaredBodyOverTheCapIsRefused() {
        RawPeer peer;
        // 3 MiB is 3,145,728 bytes, well past the cap of 2,000,000 set below, and the header gives
        // no hint of it.
        peer.answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + patterned(3 * 1024 * 1024);
        AttachmentDownloader downloader(&m_rig->client, peer.baseUrl(), {.fileCap = 2'000'000});
        const auto e = test::awaitFailure<AttachmentDownloadException>(
            downloader.fetch(u"/v1/endless"_s, u"tok"_s));
        QCOMPARE(e.message(), u"Файл слишком большой"_s);
        // The user sees the same text as for a declared excess; the reason tells the two paths
        // apart.
        QVERIFY(e.reason()->contains(u"with no declared length, over 2000000"_s));
    }

    // A server that keeps an answer coming a little at a time cannot keep
    // the download open: interim heads never count as the answer, and a body
    // must come at the minimum rate after its grace. A slow body that keeps
    // that rate arrives, however long it takes in all.
    void tricklingAnswers_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("drip");
        QTest::addColumn<int>("drips");
        QTest::addColumn<bool>("arrives");
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        // With an empty head each drip is a complete interim answer, so bytes keep arriving but a
        // final status never does.
        QTest::newRow("interim heads for ever")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << -1 << false;
        QTest::newRow("an interim head after the first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
            << QByteArray("HTTP/1.1 102 Processing\r\n\r\n") << -1 << false;
        // One byte every 40 ms is about 25 a second, against the 1000 a second demanded in
        // tricklingAnswers().
        QTest::newRow("a declared body a byte at a time") << ok + "Content-Length: 100000\r\n\r\n"
                                                          << QByteArray("x") << -1 << false;
        // Each drip is one whole chunk, six bytes on the wire for one byte of content, so the
        // framing stays valid while the body hardly grows.
        QTest::newRow("chunks of a byte") << ok + "Transfer-Encoding: chunked\r\n\r\n"
                                          << QByteArray("1\r\nx\r\n") << -1 << false;
        QTest::newRow("a body until the close, a byte at a time")
            << ok + "Connection: close\r\n\r\n"
            << QByteArray("x") << -1 << false;
        // 30 drips of 200 bytes make exactly the declared 6000. They take about 1.2 seconds,
        // longer than both the 500 ms timeout and the 300 ms grace, so a fixed limit on the whole
        // download would wrongly end it.
        QTest::newRow("a slow body above the minimum rate") << ok + "Content-Length: 6000\r\n\r\n"
                                                            << QByteArray(200, 'x') << 30 << true;
    }
    void tricklingAnswers() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, drip);
        QFETCH(int, drips);
        QFETCH(bool, arrives);
        TricklePeer peer;
        peer.head = head;
        peer.drip = drip;
        peer.drips = drips;
        // Each drip of the slow body beats its pace (200 bytes in 40 ms
        // against 1000 a second), and the whole takes well over the grace.
        AttachmentDownloader downloader(&m_rig->client, peer.baseUrl(),
                                        {.timeout = std::chrono::milliseconds(500),
                                         .bodyGrace = std::chrono::milliseconds(300),
                                         .minimumRate = 1000});
        // Ten seconds is far more than either outcome needs; the bound only keeps a download that
        // hangs from blocking the run.
        if (arrives) {
            const QByteArray got = test::awaitTask(downloader.fetch(u"/v1/slow"_s, u"tok"_s),
                                                   std::chrono::seconds(10));
            QCOMPARE(got, QByteArray(6000, 'x'));
            return;
        }
        // The failing rows drip without end, so the failure has to come from the downloader's own
        // limits and not from the peer closing.
        const auto e = test::awaitFailure<AttachmentDownloadException>(
            downloader.fetch(u"/v1/slow"_s, u"tok"_s), std::chrono::seconds(10));
        QVERIFY(!e.gone());
        QCOMPARE(downloader.inFlight(), 0);
        QVERIFY(!downloader.cached(u"/v1/slow"_s));
    }

    // Checks the test double itself: a second fake given the first one's snapshot and folder must
    // serve the same path. The file was not fetched before, so the bytes cannot come from the
    // downloader's cache.
    void theFakeKeepsUploadsAcrossARestart() {
        const QString url = stored("kept", u"k.txt"_s);
        const Json state = m_rig->uploads.snapshot();
        // The old routes go before the second fake is built, so the answer below comes from what
        // is set up afterwards.
        m_rig->backend.clearRoutes();
        test::FakeUploadsBackend restarted(
            m_rig->backend, [](const test::RecordedRequest &) { return u"u1"_s; },
            m_rig->uploads.folder(), m_rig->clock.clock());
        restarted.restore(state);
        QCOMPARE(test::awaitTask(m_downloader->fetch(url, u"tok"_s)), QByteArray("kept"));
    }

    void callbackFetchForScreens() {
        const QString url = stored("avatar");
        std::optional<QByteArray> got;
        bool called = false;
        // This overload takes an optional token, a context object and a callback instead of
        // returning a task. The callback writes to locals by reference, so the test has to stay in
        // this function until it has run, which runUntil() sees to.
        m_downloader->fetch(url, std::optional<QString>(u"tok"_s), this,
                            [&](std::optional<QByteArray> bytes) {
                                called = true;
                                got = bytes;
                            });
        QVERIFY(test::runUntil([&] { return called; }));
        QCOMPARE(got, std::optional<QByteArray>("avatar"));
        // The callback form fills the same cache as the task form.
        QCOMPARE(m_downloader->cached(url), std::optional<QByteArray>("avatar"));
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the sockets and timers need, and no
// GUI. The moc file is included after it because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestDownloader)
#include "test_downloader.moc"
