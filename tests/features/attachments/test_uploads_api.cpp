/*
 * Checks the two halves of an upload apart from the store: UploadsApi, which asks for grants and
 * completes uploads, and IoUploadTransport, which puts a file's bytes to the granted URL. API
 * tests route a canned answer on the fake backend, make the call, and compare the request sent and
 * the result or exception. Transport tests send real temporary files to the backend's storage
 * routes or to small local TCP servers that control how fast bytes are taken and whether an answer
 * comes. Throughout, the retryable flag is what tells a caller whether sending again can help.
 */
#include "core/errors.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/attachments/data/upload_transport.h"
#include "features/attachments/data/uploads_api.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// Storage reduced to taking a PUT's body into one reused buffer and
// answering 200 once it is all in.
class SinkPeer final : public QObject {
public:
    // Counts body bytes alone; the request head is left out.
    std::int64_t received = 0;

    SinkPeer() {
        // Port 0 lets the system pick a free port, which url() reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return u"http://127.0.0.1:%1/storage/blob"_s.arg(m_server.serverPort()); }

private:
    // Runs on each readyRead with one of two states. While m_length is negative the head is still
    // being gathered; afterwards the data is body and is merely counted. The state covers a single
    // request, so a sink serves one transfer.
    void take(QTcpSocket *socket) {
        if (m_length < 0) {
            m_head.append(socket->readAll());
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            // The head may arrive in pieces. What came so far stays in m_head and the next call
            // goes on from there.
            if (end < 0)
                return;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes. The 15 characters skipped are the header's name with its colon.
            for (const QByteArray &line : m_head.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    m_length = line.mid(15).trimmed().toLongLong();
            // Body bytes may arrive together with the head. If the blank line starts at 100 and
            // 150 bytes were read, 150 - 100 - 4 = 46 of them belong to the body.
            received = m_head.size() - end - 4;
        }
        while (true) {
            // The bytes overwrite the same 1 MiB buffer each time, so a large file costs no
            // memory. A read of 0 or -1 means that nothing is waiting now, and the next readyRead
            // resumes the count.
            const qint64 n = socket->read(m_sink.data(), m_sink.size());
            if (n <= 0)
                break;
            received += n;
        }
        // The answer is held back until the whole announced length is in, so the client cannot
        // finish early.
        if (received >= m_length)
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }

    QTcpServer m_server;
    QByteArray m_head;
    // Negative until the head has been read; a length of 0 is a valid one and so cannot serve as
    // the mark.
    std::int64_t m_length = -1;
    QByteArray m_sink = QByteArray(1 << 20, Qt::Uninitialized);
};

} // namespace

// Backend, client and API are new for each test and each data row. The clock and the temporary
// directory last for the whole run, so a fixture file of the same name is overwritten by the next
// test.
class TestUploadsApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<UploadsApi> m_api;
    test::ManualClock m_clock;
    QTemporaryDir m_dir;

    QString storageUrl(const QString &name = u"blob"_s) const {
        return m_backend->baseUrl().toString() + u"/storage/"_s + name;
    }
    // Writes a real file whose length matches the size it declares; tests that need a mismatch
    // change one of the two afterwards. A failed open aborts the run, as QVERIFY cannot return
    // from a function that has a result.
    PickedFile fileOf(qint64 size, const QString &name = u"f.bin"_s) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the fixture");
        file.write(QByteArray(size, 'x'));
        file.close();
        return PickedFile{name, size, u"application/octet-stream"_s, path, {}, {}};
    }
    // Makes a valid create call whose failure depends on nothing but the route the test has set.
    UploadsApiException createFailure() {
        return test::awaitFailure<UploadsApiException>(m_api->createOrRecover(
            std::nullopt, u"f"_s, u"text/plain"_s, 1, UploadsApi::messageAttachment, u"t"_s));
    }

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client =
            std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(), [] { return u"w1"_s; });
        m_api = std::make_unique<UploadsApi>(m_backend->baseUrl(), m_client.get(), m_clock.clock());
    }
    // The API holds a raw pointer to the client, so it goes first, then the client, then the
    // backend they talk to.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void createSendsTheRequestAndReadsTheGrant() {
        m_backend->route("POST", u"/v1/uploads"_s,
                         FakeResponse::json(201, Json{{"upload",
                                                       {{"id", "a1"},
                                                        {"uploadUrl", toStd(storageUrl())},
                                                        {"headers", {{"x-a", "1"}, {"x-n", 2}}},
                                                        {"expiresAt", "2030-01-01T00:00:00Z"}}},
                                                      {"attachment", {{"id", "a1"}}}}));
        const auto result = test::awaitTask(m_api->createOrRecover(
            u"a1"_s, u"отчёт.pdf"_s, u"application/pdf"_s, 12, u"message_attachment"_s, u"tok"_s));
        // An "upload" member in the answer makes it an issued grant. An answer with just the
        // attachment is read as a recovered upload, as the next test shows.
        const auto *issued = std::get_if<UploadGrantIssued>(&result);
        QVERIFY(issued);
        QCOMPARE(issued->upload.id, u"a1"_s);
        // The server sent x-n as the number 2, and the grant holds it as the text "2", ready to be
        // sent as a header.
        QCOMPARE(issued->upload.headers, (GrantHeaders{{u"x-a"_s, u"1"_s}, {u"x-n"_s, u"2"_s}}));
        QVERIFY(issued->upload.expiresAt);
        const auto &request = m_backend->requests().first();
        // The body is compared byte for byte, which fixes the order of the members and keeps the
        // Cyrillic name as plain UTF-8 without escapes.
        QCOMPARE(request.body, QByteArray(R"({"attachmentId":"a1","fileName":"отчёт.pdf",)"
                                          R"("contentType":"application/pdf","size":12,)"
                                          R"("purpose":"message_attachment"})"));
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QCOMPARE(request.header("X-Workspace-Id"), std::optional<QByteArray>("w1"));
        QCOMPARE(request.header("Content-Type"),
                 std::optional<QByteArray>("application/json; charset=utf-8"));
        QCOMPARE(request.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
    }

    void createWithoutAnIdOmitsIt() {
        m_backend->route("POST", u"/v1/uploads"_s,
                         FakeResponse::json(200, Json{{"attachment", {{"id", "a9"}}}}));
        const auto result = test::awaitTask(m_api->createOrRecover(
            std::nullopt, u"f"_s, u"text/plain"_s, 1, UploadsApi::messageAttachment, u"t"_s));
        QCOMPARE(std::get<UploadLifecycleRecovered>(result).attachment.id, u"a9"_s);
        QVERIFY(!m_backend->requests().first().json().contains("attachmentId"));
        // createGrant has to return a grant, so a recovered upload is a failure here. It is not
        // retryable, since the upload is already finished and asking again would bring the same
        // answer.
        const auto e = test::awaitFailure<UploadsApiException>(
            m_api->createGrant(u"text/plain"_s, u"f"_s, 1, u"t"_s));
        QCOMPARE(e.message(), u"Загрузка уже завершена"_s);
        QVERIFY(!e.retryable());
    }

    // Any host is fine over https, while plain http is accepted for loopback hosts only. Other
    // schemes, relative paths and empty text count as no URL at all.
    void grantsWithoutAUsableUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << u"https://storage.example/x"_s << true;
        QTest::newRow("loopback http") << u"http://127.0.0.1:9/x"_s << true;
        QTest::newRow("localhost http") << u"http://localhost/x"_s << true;
        QTest::newRow("remote http") << u"http://storage.example/x"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("relative") << u"/x"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void grantsWithoutAUsableUrl() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        const Json json{{"id", "a"}, {"uploadUrl", toStd(url)}};
        try {
            const UploadGrant grant = UploadGrant::fromJson(json);
            // Reaching this line with a URL that should be refused fails the row, and the handler
            // below fails the opposite case, so both directions are covered.
            QVERIFY(accepted);
            // A grant that names no expiry has none, and so is not expired.
            QVERIFY(!grant.expiresAt);
            QVERIFY(!grant.isExpiredAt(m_clock.now()));
        } catch (const FormatException &e) {
            QVERIFY(!accepted);
            QCOMPARE(QByteArray(e.what()), QByteArray("upload grant without an upload URL"));
        }
    }

    void grantExpiry() {
        Json json{{"id", "a"}, {"uploadUrl", "https://s/x"}, {"expiresAt", "garbage"}};
        // An unreadable date becomes the zero Instant and not a missing value, so it is not
        // mistaken for a grant without an expiry.
        QCOMPARE(UploadGrant::fromJson(json).expiresAt, std::optional<Instant>(Instant{}));
        json["expiresAt"] = toStd(formatIso8601(m_clock.now()));
        // The limit is inclusive: a grant is expired at the very instant it names, and one
        // microsecond earlier it still holds.
        QVERIFY(UploadGrant::fromJson(json).isExpiredAt(m_clock.now()));
        QVERIFY(!UploadGrant::fromJson(json).isExpiredAt(m_clock.now() - Micros(1)));
    }

    void statusesBecomeExceptions_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<QString>("code");
        // The same body goes out under three statuses. On a 400 the refusal concerns the file and
        // the code becomes invalid_request; on 503, and even on 200, the code is kept and
        // attachments as a whole are unavailable.
        const QByteArray unavailable = R"({"error":{"code":"attachment_unavailable"}})";
        QTest::newRow("401") << 401 << QByteArray() << u"Сессия истекла"_s << false << QString();
        QTest::newRow("400 refused") << 400 << unavailable << u"Такой файл отправить нельзя"_s
                                     << false << u"invalid_request"_s;
        QTest::newRow("503 unavailable") << 503 << unavailable << u"Вложения сейчас недоступны"_s
                                         << false << u"attachment_unavailable"_s;
        QTest::newRow("200 unavailable") << 200 << unavailable << u"Вложения сейчас недоступны"_s
                                         << false << u"attachment_unavailable"_s;
        // A 202 is not among the accepted answers, and repeating the call is not offered. The 429
        // and 500 rows share its message but may be retried.
        QTest::newRow("202") << 202 << QByteArray("{}") << u"Не удалось начать загрузку"_s << false
                             << QString();
        QTest::newRow("429") << 429 << QByteArray(R"({"error":{"code":"slow_down"}})")
                             << u"Не удалось начать загрузку"_s << true << u"slow_down"_s;
        QTest::newRow("500") << 500 << QByteArray("oops") << u"Не удалось начать загрузку"_s << true
                             << QString();
        // These three rows have a good status but a useless body. An array fails as a failed
        // start; an object lacking both members, or holding a grant without a URL, is reported as
        // an incomplete answer. All may be retried.
        QTest::newRow("200 not an object")
            << 200 << QByteArray("[]") << u"Не удалось начать загрузку"_s << true << QString();
        QTest::newRow("200 neither")
            << 200 << QByteArray("{}") << u"Сервер вернул неполный ответ"_s << true << QString();
        QTest::newRow("200 bad grant") << 200 << QByteArray(R"({"upload":{"id":"a"}})")
                                       << u"Сервер вернул неполный ответ"_s << true << QString();
    }
    void statusesBecomeExceptions() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, retryable);
        QFETCH(QString, code);
        m_backend->route("POST", u"/v1/uploads"_s, FakeResponse::raw(status, body));
        const UploadsApiException e = createFailure();
        QCOMPARE(e.message(), message);
        QCOMPARE(e.retryable(), retryable);
        // A missing code is compared as an empty string, which is how the rows write it.
        QCOMPARE(e.code().value_or(QString()), code);
    }

    void noConnection() {
        m_backend->route("POST", u"/v1/uploads"_s, FakeResponse::dropConnection());
        const UploadsApiException e = createFailure();
        QCOMPARE(e.message(), u"Нет соединения"_s);
        // The message is the short text, while the detail names the step that failed and adds the
        // cause after the colon.
        QVERIFY(e.detail().startsWith(u"Не удалось начать загрузку: "_s));
        QVERIFY(e.retryable());
    }

    void completeAnswers() {
        // Each call uses up the next answer, so the calls below must stay in this order: success,
        // conflict, no attachment, wrong type.
        m_backend->routeSequence(
            "POST", u"/v1/uploads/{id}/complete"_s,
            {FakeResponse::json(200, Json{{"attachment", {{"id", "a/1"}, {"status", "ready"}}}}),
             FakeResponse::error(409, u"conflict"_s), FakeResponse::json(200, Json::object()),
             FakeResponse::json(200, Json{{"attachment", {{"id", "a"}, {"width", "x"}}}})});
        const Attachment a = test::awaitTask(m_api->complete(u"a/1"_s, u"t"_s));
        QCOMPARE(a.status, UploadStatus::ready);
        // The slash in the id is percent-encoded. Left as it is, it would split the id into two
        // path segments and the call would go to another address.
        QCOMPARE(m_backend->requests().first().path, u"/v1/uploads/a%2F1/complete"_s);
        QCOMPARE(m_backend->requests().first().body, QByteArray("{}"));
        // A 409 has an exception type of its own, so a caller can tell an upload that is not
        // verified yet from other failures and ask again.
        const auto notVerified =
            test::awaitFailure<UploadNotVerifiedException>(m_api->complete(u"a"_s, u"t"_s));
        QVERIFY(notVerified.retryable());
        QVERIFY(notVerified.detail().startsWith(u"complete failed with HTTP 409: "_s));
        const auto missing =
            test::awaitFailure<UploadsApiException>(m_api->complete(u"a"_s, u"t"_s));
        QCOMPARE(missing.detail(), u"complete response without an attachment"_s);
        // A wrongly typed member is not one of the interface's failures.
        test::awaitFailure<JsonTypeError>(m_api->complete(u"a"_s, u"t"_s));
    }

    void retryAfter_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("seconds"); // -1: none
        // The rows and the test each make a fresh ManualClock. Dates written relative to one are
        // right for the other only because both start at the same instant.
        const Instant now = test::ManualClock().now();
        auto http = [](Instant at) {
            // This format carries whole seconds. A fraction in the instant would be lost, and 90
            // seconds ahead could then read back as 89.
            return QDateTime::fromMSecsSinceEpoch(toEpochMillis(at), Qt::UTC)
                .toString(Qt::RFC2822Date)
                .toLatin1();
        };
        QTest::newRow("120") << QByteArray(" 120 ") << qint64(120);
        // A negative number is treated like blank or unreadable text: there is no value, not a
        // wait of zero.
        QTest::newRow("-5") << QByteArray("-5") << qint64(-1);
        QTest::newRow("empty") << QByteArray("  ") << qint64(-1);
        QTest::newRow("garbage") << QByteArray("soon") << qint64(-1);
        // Waits are capped at one day: 48 hours ahead gives 86400 seconds. A date already past
        // gives zero, which is still a value.
        QTest::newRow("iso two days ahead")
            << formatIso8601(now + std::chrono::hours(48)).toLatin1() << qint64(86400);
        QTest::newRow("iso past") << formatIso8601(now - std::chrono::hours(1)).toLatin1()
                                  << qint64(0);
        QTest::newRow("http date") << http(now + std::chrono::seconds(90)) << qint64(90);
    }
    void retryAfter() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, seconds);
        const auto value = UploadsApi::retryAfterOf(header, test::ManualClock().now());
        if (seconds < 0) {
            QVERIFY(!value);
        } else {
            QVERIFY(value);
            QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(*value).count(), seconds);
        }
    }

    void retryAfterReachesTheException() {
        // The body is not JSON, so the wait has to come from the header even when the error itself
        // cannot be read.
        m_backend->route("POST", u"/v1/uploads"_s,
                         FakeResponse::raw(503, "x", {{"Retry-After", "7"}}));
        QCOMPARE(createFailure().retryAfter(), std::optional<Micros>(std::chrono::seconds(7)));
    }

    void bodyExcerpts() {
        QCOMPARE(UploadsApi::bodyExcerpt({}), u"<empty>"_s);
        QCOMPARE(UploadsApi::bodyExcerpt(" x "), u"x"_s);
        // Long bodies are cut to 300 characters and marked with an ellipsis. Blank ones and bytes
        // that are not valid text are replaced by a short description, so a detail message stays
        // readable.
        QCOMPARE(UploadsApi::bodyExcerpt(QByteArray(400, 'a')), QString(300, u'a') + u"…"_s);
        QCOMPARE(UploadsApi::bodyExcerpt("\xff\xfe"), u"<2 bytes>"_s);
    }

    // Storage.

    void putStreamsTheFileWithTheGrantHeaders() {
        m_backend->route("PUT", u"/storage/{name}"_s, FakeResponse::empty(200));
        const PickedFile file = fileOf(300'000);
        IoUploadTransport transport;
        std::vector<std::int64_t> totals;
        // Grant headers are passed on except for the two that describe the connection. Those are
        // dropped whatever their case: the real length, 300000, goes out in place of 1, and the
        // host comes from the URL.
        const GrantHeaders headers{{u"Content-Length"_s, u"1"_s},
                                   {u"HOST"_s, u"evil"_s},
                                   {u"x-amz-meta"_s, u"m"_s},
                                   {u"Content-Type"_s, u"application/pdf"_s}};
        test::awaitTask(transport.put(
            file, headers, [&totals](std::int64_t total) { totals.push_back(total); },
            storageUrl()));
        const auto &request = m_backend->requests().first();
        QCOMPARE(request.body.size(), 300'000);
        QCOMPARE(request.header("x-amz-meta"), std::optional<QByteArray>("m"));
        QCOMPARE(request.header("content-type"), std::optional<QByteArray>("application/pdf"));
        QCOMPARE(request.header("content-length"), std::optional<QByteArray>("300000"));
        QCOMPARE(request.header("host").value_or(QByteArray()).startsWith("127.0.0.1"), true);
        // The storage URL carries its own permission, so the account's bearer token must not be
        // sent there.
        QVERIFY(!request.header("Authorization"));
        QVERIFY(!totals.empty());
        QCOMPARE(totals.back(), 300'000);
        QVERIFY(std::is_sorted(totals.begin(), totals.end()));
    }

    // A fast link would call the listener for every block it sends: reports
    // keep the set interval apart, and the last one is the whole file. The
    // sink takes the bytes as fast as loopback carries them.
    void progressIsThrottledAndEndsAtTheWholeFile() {
        SinkPeer sink;
        // 48 MiB is to keep the transfer going across several progress intervals. A run that gives
        // fewer than three reports leaves the spacing check below with nothing to compare.
        constexpr std::int64_t size = 48 * 1024 * 1024;
        const PickedFile file = fileOf(size);
        UploadTransportTimings timings;
        timings.progress = std::chrono::milliseconds(100);
        IoUploadTransport transport(timings);
        std::vector<std::int64_t> totals;
        std::vector<qint64> times;
        QElapsedTimer clock;
        clock.start();
        auto progress = [&](std::int64_t total) {
            totals.push_back(total);
            // Stored in step with totals, so both vectors have one entry per report. With five
            // reports the loop at the end checks the first three gaps and leaves out the one
            // before the last report.
            times.push_back(clock.elapsed());
        };
        test::awaitTask(transport.put(file, {}, progress, sink.url()));
        QCOMPARE(sink.received, size);
        QVERIFY(!totals.empty());
        QCOMPARE(totals.back(), size);
        // The search looks for a report that is not larger than the one before it. Finding none
        // proves that the totals strictly rise, so the full size is not reported twice either.
        QVERIFY(std::adjacent_find(totals.begin(), totals.end(), std::greater_equal<>()) ==
                totals.end());
        // The last report comes when the file is through, however soon.
        for (std::size_t i = 1; i + 1 < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 99,
                     qPrintable(u"%1 reports, two of them %2 ms apart"_s.arg(times.size())
                                    .arg(times[i] - times[i - 1])));
    }

    void storageStatuses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("301 not followed") << 301 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("503") << 503 << true;
    }
    void storageStatuses() {
        QFETCH(int, status);
        QFETCH(bool, retryable);
        // The Location header is sent with each status; it matters for the 301, where following it
        // would lead to a second request.
        m_backend->route("PUT", u"/storage/{name}"_s,
                         FakeResponse::empty(status, {{"Location", "/storage/other"}}));
        IoUploadTransport transport;
        const auto e = test::awaitFailure<UploadTransportException>(
            transport.put(fileOf(10), {}, {}, storageUrl()));
        QCOMPARE(e.statusCode(), std::optional<int>(status));
        QCOMPARE(e.retryable(), retryable);
        QCOMPARE(e.message(), u"storage refused the upload with HTTP %1"_s.arg(status));
        // A single request shows that the transport neither followed the redirect nor repeated the
        // PUT by itself. Retrying is left to the caller.
        QCOMPARE(m_backend->requests().size(), 1);
    }

    void unreadableFiles() {
        IoUploadTransport transport;
        PickedFile file = fileOf(10);
        // The file vanishes after it was picked, so its recorded size is still right but opening
        // it fails.
        QFile::remove(file.locator);
        const auto e =
            test::awaitFailure<UploadTransportException>(transport.put(file, {}, {}, storageUrl()));
        QVERIFY(e.message().startsWith(u"could not read the chosen file: "_s));
        QVERIFY(!e.retryable());
        PickedFile changed = fileOf(10);
        // The file holds 10 bytes and declares 11. The mismatch is found before anything is sent,
        // as the empty request list at the end confirms, and sending again would meet the same
        // file.
        changed.size = 11;
        IoUploadTransport other;
        QVERIFY(
            !test::awaitFailure<UploadTransportException>(other.put(changed, {}, {}, storageUrl()))
                 .retryable());
        QVERIFY(m_backend->requests().isEmpty());
    }

    void cancelMidTransfer() {
        m_backend->route("PUT", u"/storage/{name}"_s, FakeResponse::empty(200));
        IoUploadTransport transport;
        bool cancelled = false;
        auto progress = [&](std::int64_t) {
            // Cancelling from inside the progress callback stops the transfer while put is still
            // running. The flag keeps later reports from cancelling twice and proves that a report
            // came at all.
            if (!cancelled) {
                cancelled = true;
                transport.cancel();
            }
        };
        test::awaitFailure<UploadCancelledException>(
            transport.put(fileOf(64 * 1024 * 1024), {}, progress, storageUrl()));
        QVERIFY(cancelled);
        // A cancelled transport stays cancelled.
        test::awaitFailure<UploadCancelledException>(
            transport.put(fileOf(1, u"g"_s), {}, {}, storageUrl()));
    }

    // The file shrinks while it is sent: storage must not get a short body
    // as if it were the file, and sending it again would not help.
    void aFileCutShortMidTransferIsUnreadable() {
        m_backend->route("PUT", u"/storage/{name}"_s, FakeResponse::empty(200));
        // The file must be much larger than the 2 MiB it is cut to, so that the transport runs out
        // of data before it has sent the promised length.
        const PickedFile file = fileOf(32 * 1024 * 1024);
        IoUploadTransport transport;
        bool cut = false;
        auto progress = [&](std::int64_t) {
            // The exchange lets just the first report cut the file. A failing QVERIFY here leaves
            // only the lambda, not the test, so the test goes on to check the outcome of the
            // transfer.
            if (!std::exchange(cut, true))
                QVERIFY(QFile::resize(file.locator, 2 * 1024 * 1024));
        };
        const auto e = test::awaitFailure<UploadTransportException>(
            transport.put(file, {}, progress, storageUrl()));
        QVERIFY(cut);
        QVERIFY2(e.message().startsWith(u"could not read the chosen file: "_s),
                 qPrintable(e.message()));
        QVERIFY(!e.retryable());
    }

    void silentStorageTimesOut() {
        m_backend->route("PUT", u"/storage/{name}"_s, FakeResponse::neverAnswer());
        // The first two timings are shortened to 300 ms so that the silence is noticed quickly.
        // The backend accepts the request but sends no answer, and such a timeout may be retried.
        IoUploadTransport transport(
            {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
        const auto e = test::awaitFailure<UploadTransportException>(
            transport.put(fileOf(10), {}, {}, storageUrl()));
        QVERIFY(e.retryable());
        QCOMPARE(e.message(), u"storage did not answer in time"_s);
    }

    // Storage that answers with interim heads for ever, or takes the file a
    // trickle at a time, cannot keep the transfer open: it times out, and a
    // retry may succeed.
    void tricklingStorageTimesOut_data() {
        QTest::addColumn<bool>("interimHeads");
        QTest::addColumn<std::int64_t>("size");
        // Ten bytes are sent at once, so this row is about waiting for the answer. The 64 MiB row
        // is about the sending itself.
        QTest::newRow("interim heads after the file") << true << std::int64_t(10);
        QTest::newRow("a file read a trickle at a time") << false << std::int64_t(64 << 20);
    }
    void tricklingStorageTimesOut() {
        QFETCH(bool, interimHeads);
        QFETCH(std::int64_t, size);
        QTcpServer storage;
        QVERIFY(storage.listen(QHostAddress::LocalHost, 0));
        connect(&storage, &QTcpServer::newConnection, this, [&storage, interimHeads] {
            while (QTcpSocket *socket = storage.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Without a cap Qt would take everything off the network into its own buffer, and
                // the sender would see a fast reader. At 64 KiB the unread rest backs up to the
                // sender.
                if (!interimHeads)
                    socket->setReadBufferSize(64 << 10);
                // The timer belongs to the socket and stops when the socket is deleted.
                auto *timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket, interimHeads] {
                    if (interimHeads) {
                        // The file is taken in full, but every tick answers with another interim
                        // head and the final status does not come.
                        socket->readAll();
                        socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                    } else {
                        socket->read(64 << 10);
                    }
                });
                // A tick each 40 ms lies well inside the 300 ms idle limit, so a limit that any
                // incoming byte restarts would not run out.
                timer->start(40);
            }
        });
        // The trickle needs 1024 reads of 64 KiB for 64 MiB, about 41 s at 40 ms each. At the
        // minimum rate of 32 MiB/s the same file takes 2 s, so the transfer falls far behind what
        // is demanded.
        UploadTransportTimings timings;
        timings.connect = std::chrono::milliseconds(300);
        // The trickle keeps making progress: only the deadline can end it.
        timings.idle = interimHeads ? std::chrono::milliseconds(300) : std::chrono::seconds(5);
        timings.grace = std::chrono::milliseconds(300);
        // The trickle (64 KiB each 40 ms) keeps making progress, far below
        // the minimum rate.
        timings.minimumRate = 32 << 20;
        IoUploadTransport transport(timings);
        // The wait is longer than the limits set above but shorter than the trickle would need, so
        // a transport without a deadline fails here.
        const auto e = test::awaitFailure<UploadTransportException>(
            transport.put(fileOf(size), {}, {},
                          u"http://127.0.0.1:%1/storage/blob"_s.arg(storage.serverPort())),
            std::chrono::seconds(15));
        QVERIFY(e.retryable());
        QCOMPARE(e.message(), u"storage did not answer in time"_s);
    }

    void unreachableStorageIsRetryable() {
        IoUploadTransport transport;
        // Nothing is expected to listen on port 1, so the connection is refused. No HTTP answer
        // exists, hence no status code, and storage may be reachable later, hence the retry.
        const auto e = test::awaitFailure<UploadTransportException>(
            transport.put(fileOf(10), {}, {}, u"http://127.0.0.1:1/x"_s));
        QVERIFY(e.retryable());
        QVERIFY(!e.statusCode());
    }
};

// Sockets and timers need an event loop but no GUI, which this entry point provides.
QTEST_GUILESS_MAIN(TestUploadsApi)
#include "test_uploads_api.moc"
