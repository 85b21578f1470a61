/*
 * Checks the realtime socket layer: decoding incoming frames, the text of outgoing ones, UTF-8
 * length counting, close code names, retry delays and the HTTP request that yields a ticket for
 * the socket URL. Many checks are table driven: a slot ending in _data fills rows, and Qt Test
 * runs the slot of the same name once per row. The ticket tests start a fake HTTP backend, point a
 * client and a ticket API at its base URL, and wait for the returned task to finish or fail. Test
 * slots share no fields, so they can run in any order.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/backoff.h"
#include "features/realtime/realtime_status.h"
#include "features/realtime/socket_event.h"
#include "features/realtime/socket_protocol.h"
#include "features/realtime/ws_ticket.h"
#include "support/await_task.h"

#include <QTest>
#include <QUrlQuery>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {

// Accessor results in one comparable line: "<id>|<sequence>|…", "-" for none.
QString describe(const SocketEvent &e) {
    const auto text = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); };
    const auto number = [](const std::optional<std::int64_t> &v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    // The order of the parts is fixed by the expected strings in accessors_data. The data part is
    // compared as dumped text, so key order counts: the rows expect keys as they stood in the
    // frame, not sorted.
    return QStringList{text(e.id()),
                       number(e.sequence()),
                       number(e.revision()),
                       number(e.version()),
                       e.occurredAt() ? formatIso8601(*e.occurredAt()) : QStringLiteral("-"),
                       text(e.scopeType()),
                       text(e.scopeId()),
                       QString::fromUtf8(dumpJson(e.data())),
                       text(e.code())}
        .join(u'|');
}

} // namespace

class TestRealtimeProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Input that must give no event: broken JSON, a top-level value that is not an object, or a
    // type that is missing, empty or not a string.
    void decodeRejects_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("syntax error") << QStringLiteral("{\"type\":");
        QTest::newRow("array") << QStringLiteral("[{\"type\":\"x\"}]");
        QTest::newRow("string") << QStringLiteral("\"x\"");
        QTest::newRow("empty type") << QStringLiteral("{\"type\":\"\"}");
        QTest::newRow("numeric type") << QStringLiteral("{\"type\":5}");
        QTest::newRow("no type") << QStringLiteral("{\"id\":1}");
        QTest::newRow("empty text") << QString();
    }
    void decodeRejects() {
        QFETCH(QString, text);
        QVERIFY(!SocketEvent::tryDecode(text));
    }

    void accessors_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("expected");
        // Types are converted both ways: the numeric id 42 reads as text, and the text "17" reads
        // as a number. Without a data object, the eighth part is the whole frame.
        QTest::newRow("numbers as text")
            << R"({"type":"t","id":42,"sequence":"17","revision":3,"version":"1"})"
            << R"(42|17|3|1|-|-|-|{"type":"t","id":42,"sequence":"17","revision":3,"version":"1"}|-)";
        // Fractions must not be cut down: 17.5 does not become 17, nor "4.5" become 4. A null id
        // counts as absent.
        QTest::newRow("fractions and junk are not whole numbers")
            << R"({"type":"t","sequence":17.5,"revision":"4.5","version":"x","id":null})"
            << R"(-|-|-|-|-|-|-|{"type":"t","sequence":17.5,"revision":"4.5","version":"x","id":null}|-)";
        // 03:04:05 at +02:00 is 01:04:05 in UTC, and all six fractional digits survive. The code
        // is found inside data here, while the next row finds it at the top level.
        QTest::newRow("scope with numeric id, time with offset")
            << R"({"type":"t","scope":{"type":"chat","id":5},"occurredAt":"2025-01-02T03:04:05.123456+02:00","data":{"code":"c"}})"
            << R"(-|-|-|-|2025-01-02T01:04:05.123456Z|chat|5|{"code":"c"}|c)";
        QTest::newRow("top-level code without data")
            << R"({"type":"error","code":"bad"})"
            << R"(-|-|-|-|-|-|-|{"type":"error","code":"bad"}|bad)";
        // Wrong shapes give absent values, not a failed decode: a scope that is a string has
        // neither type nor id, and a numeric time is no time. The numeric code still reads as
        // text.
        QTest::newRow("data that is a list falls back to the frame")
            << R"({"type":"t","data":[1],"code":7,"scope":"chat","occurredAt":5})"
            << R"(-|-|-|-|-|-|-|{"type":"t","data":[1],"code":7,"scope":"chat","occurredAt":5}|7)";
        // Scope parts are read independently, so a missing type does not hide the id.
        QTest::newRow("unparsable time, scope without type")
            << R"({"type":"t","occurredAt":"yesterday","scope":{"id":"c1"}})"
            << R"(-|-|-|-|-|-|c1|{"type":"t","occurredAt":"yesterday","scope":{"id":"c1"}}|-)";
    }
    void accessors() {
        QFETCH(QString, frame);
        QFETCH(QString, expected);
        const auto event = SocketEvent::tryDecode(frame);
        // QVERIFY leaves the slot on failure, so the dereferences below only run on a decoded
        // event.
        QVERIFY(event);
        QCOMPARE(describe(*event), expected);
        // The text form shows the type alone and none of the payload.
        QCOMPARE(event->toString(), QStringLiteral("SocketEvent(") + event->type() + u')');
    }

    void outgoingFrames() {
        QCOMPARE(SocketProtocol::ping(), QStringLiteral(R"({"type":"ping"})"));
        // Frames are compared as exact text, so key order and the lack of spaces matter. The quote
        // in the id has to come out escaped, or it would end the JSON string early.
        QCOMPARE(SocketProtocol::subscribeChat(QStringLiteral("c\"1")),
                 QStringLiteral("{\"type\":\"chat.subscribe\",\"chatId\":\"c\\\"1\"}"));
        QCOMPARE(SocketProtocol::unsubscribeChat(QStringLiteral("c1")),
                 QStringLiteral(R"({"type":"chat.unsubscribe","chatId":"c1"})"));
        QCOMPARE(SocketProtocol::typingStart(QStringLiteral("ч")),
                 QStringLiteral(R"({"type":"typing.start","version":1,"chatId":"ч"})"));
        QCOMPARE(SocketProtocol::typingStop(QStringLiteral("c1")),
                 QStringLiteral(R"({"type":"typing.stop","version":1,"chatId":"c1"})"));
    }

    void utf8Lengths_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("abc");
        // Two bytes per letter: 30000 UTF-16 units make 60000 bytes.
        QTest::newRow("cyrillic") << QString(30000, QChar(0x0436));
        // Each emoji is a surrogate pair taking four bytes, so 5 UTF-16 units give 4 + 4 + 1 = 9
        // bytes. Counting three bytes per unit would be wrong here.
        QTest::newRow("emoji pairs") << QStringLiteral("👍🔥a");
        QTest::newRow("cjk") << QStringLiteral("漢字");
        // An unpaired surrogate has no valid encoding; the count must match whatever Qt's
        // conversion puts in its place.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'x';
    }
    void utf8Lengths() {
        QFETCH(QString, text);
        QCOMPARE(utf8Length(text), text.toUtf8().size());
    }

    void closeNames_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("none") << -1 << "abnormal";
        QTest::newRow("1006") << 1006 << "abnormal";
        QTest::newRow("1000") << 1000 << "normal";
        QTest::newRow("1008") << 1008 << "ticket-refused";
        QTest::newRow("1011") << 1011 << "server-unavailable";
        QTest::newRow("4003") << 4003 << "code-4003";
    }
    void closeNames() {
        QFETCH(int, code);
        QFETCH(QString, name);
        // The column holds a plain int, so -1 stands for a missing close code. A missing code and
        // 1006 share one name, and the unlisted 4003 falls back to "code-" plus the number.
        QCOMPARE(closeClassName(code < 0 ? std::nullopt : std::optional(code)), name);
    }

    void statusText() {
        QCOMPARE(toText(RealtimeStatus::fetchingTicket),
                 QStringLiteral("RealtimeStatus.fetchingTicket"));
        QCOMPARE(toText(RealtimeStatus::failedAuth), QStringLiteral("RealtimeStatus.failedAuth"));
    }

    void ticketTextHidesTicket() {
        const WsTicket ticket(QStringLiteral("secret-ticket"),
                              *parseIso8601(u"2025-01-01T00:00:00Z"));
        // Only the expiry may appear, so printing a ticket object does not leak its value. Whole
        // seconds still get three fractional digits.
        QCOMPARE(ticket.toString(),
                 QStringLiteral("WsTicket(expiresAt: 2025-01-01T00:00:00.000Z)"));
        const RealtimeSessionInvalidException invalid;
        QCOMPARE(invalid.toString(),
                 QStringLiteral("RealtimeException: Сессия истекла (invalid_session (HTTP 401))"));
    }

    void socketUrl() {
        const QUrl base(QStringLiteral("wss://h.example:8443/ws?v=2&ticket=old"));
        // Contains characters with a meaning in a URL. Left raw, the & would split the query and
        // cut the value to "a+b/c=d".
        const QString ticket = QStringLiteral("a+b/c=d&e?f é");
        const QUrl url = socketUrlWithTicket(base, ticket);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded), ticket);
        // queryItemValue returns just the first match, so the count is needed to prove that the
        // old ticket was replaced and not joined by a second one.
        QCOMPARE(query.allQueryItemValues(QStringLiteral("ticket")).size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("v")), QStringLiteral("2"));
        QCOMPARE(url.path(), QStringLiteral("/ws"));
        QCOMPARE(url.port(), 8443);
    }

    void backoffBounds() {
        QList<std::int64_t> limits;
        Backoff backoff(1000ms, 30000ms, [&limits](std::int64_t limit) {
            limits.append(limit);
            return limit + 5; // out of range: clamped
        });
        // Enough steps to show that the cap holds: 1000 doubled 24 times would be over 16 billion,
        // beyond a 32-bit integer.
        for (int i = 0; i < 25; ++i)
            (void)backoff.next();
        // The limit doubles until 16000; the next step would be 32000 and is capped at 30000.
        const QList<std::int64_t> first{1000, 2000, 4000, 8000, 16000, 30000, 30000};
        QCOMPARE(limits.mid(0, 7), first);
        QCOMPARE(limits.last(), 30000);
        backoff.reset();
        // Reset brings the limit back to 1000; the source answers 1005, which is clamped to 1000.
        QCOMPARE(backoff.next(), 1000ms);

        // Real random values cannot be predicted, so only the range is checked, and a zero delay
        // is allowed.
        Backoff real(1000ms, 30000ms, defaultRandomSource());
        for (int i = 0; i < 200; ++i) {
            const auto delay = real.next();
            QVERIFY(delay >= 0ms && delay <= 30000ms);
        }
    }

    void ticketApi_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail"); // empty: a ticket
        QTest::newRow("ticket") << 200
                                << QByteArray(
                                       R"({"ticket":"t1","expiresAt":"2030-01-01T00:00:00+01:00"})")
                                << QString();
        QTest::newRow("empty ticket")
            << 200 << QByteArray(R"({"ticket":"","expiresAt":"2030-01-01T00:00:00Z"})")
            << "malformed ticket response: ticket response without ticket/expiresAt";
        QTest::newRow("numeric expiry")
            << 200 << QByteArray(R"({"ticket":"t","expiresAt":5})")
            << "malformed ticket response: ticket response without ticket/expiresAt";
        QTest::newRow("bad date") << 200 << QByteArray(R"({"ticket":"t","expiresAt":"soon"})")
                                  << "malformed ticket response: invalid date-time: soon";
        QTest::newRow("array body")
            << 200 << QByteArray("[]") << "malformed ticket response: response is not an object";
        // 23:30 at -01:00 is 00:30 on 1 January 10000 in UTC, so the year only overflows after
        // conversion. The error quotes the text as received.
        QTest::newRow("expiry past year 9999")
            << 200 << QByteArray(R"({"ticket":"t","expiresAt":"9999-12-31T23:30:00-01:00"})")
            << "malformed ticket response: invalid date-time: 9999-12-31T23:30:00-01:00";
        // The outer object is a level too, so maxJsonDepth arrays inside it go one past the limit.
        // Ticket and expiry are valid, leaving depth as the only reason to fail.
        QTest::newRow("nested too deep")
            << 200
            << QByteArray(R"({"ticket":"t","expiresAt":"2030-01-01T00:00:00Z","x":)") +
                   QByteArray(maxJsonDepth, '[') + QByteArray(maxJsonDepth, ']') + "}"
            << "malformed ticket response: JSON nested deeper than 128 levels";
        // The parser's own text follows; only the start is ours.
        for (const char *number : {"1e400", "-1e400", "6e566"})
            QTest::addRow("%s", number)
                << 200
                << QByteArray(R"({"ticket":"t","expiresAt":"2030-01-01T00:00:00Z","x":)") + number +
                       "}"
                << "malformed ticket response: [json.exception.out_of_range.406]…";
        QTest::newRow("503") << 503 << QByteArray("{}") << "ticket request failed with HTTP 503";
        QTest::newRow("401") << 401 << QByteArray("{}") << "invalid_session (HTTP 401)";
    }
    void ticketApi() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        test::FakeBackend backend;
        backend.route("POST", QStringLiteral("/v1/ws/ticket"),
                      test::FakeResponse::raw(status, body));
        WorkspaceScopedClient client(backend.baseUrl(), [] { return QStringLiteral("w1"); });
        WsTicketApi api(backend.baseUrl(), &client);
        if (detail.isEmpty()) {
            const WsTicket ticket = test::awaitTask(api.issue(QStringLiteral("tok")));
            QCOMPARE(ticket.ticket(), QStringLiteral("t1"));
            // Midnight at +01:00 is 23:00 UTC on the previous day, hence the change of year.
            QCOMPARE(formatIso8601(ticket.expiresAt()), QStringLiteral("2029-12-31T23:00:00.000Z"));
            // value(0) yields a default-constructed request if none arrived, so the header checks
            // fail instead of an index running out of range.
            const auto request =
                backend.requestsTo("POST", QStringLiteral("/v1/ws/ticket")).value(0);
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
            QCOMPARE(request.header("X-Velmorix-Client-Contract"), QByteArray("1"));
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
            QCOMPARE(request.header("X-Workspace-Id"), QByteArray("w1"));
            QVERIFY(request.body.isEmpty());
            return;
        }
        const auto failure =
            test::awaitFailure<RealtimeException>(api.issue(QStringLiteral("tok")));
        // chopped(1) drops the … marker before the prefix comparison.
        if (detail.endsWith(u'…'))
            QVERIFY2(failure.detail().startsWith(detail.chopped(1)), qPrintable(failure.detail()));
        else
            QCOMPARE(failure.detail(), detail);
        // Among these rows, 401 alone gets the session-expired message; the other failures share
        // the general connection one.
        const bool sessionInvalid = status == 401;
        QCOMPARE(failure.message(), sessionInvalid ? QStringLiteral("Сессия истекла")
                                                   : QStringLiteral("Не удалось подключиться"));
    }

    void ticketTransportFailure() {
        test::FakeBackend backend;
        // The backend accepts the route but gives no answer, so the 200ms passed to issue is what
        // ends the wait.
        backend.route("POST", QStringLiteral("/v1/ws/ticket"), test::FakeResponse::neverAnswer());
        WorkspaceScopedClient client(backend.baseUrl(), [] { return std::nullopt; });
        WsTicketApi api(backend.baseUrl(), &client);
        const auto failure =
            test::awaitFailure<RealtimeException>(api.issue(QStringLiteral("tok"), 200ms));
        QVERIFY2(failure.detail().startsWith(u"ticket request failed: request timed out"),
                 qPrintable(failure.detail()));
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a source file,
// so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestRealtimeProtocol)
#include "test_realtime_protocol.moc"
