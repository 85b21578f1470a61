/*
 * Runs GazebosApi against a local fake HTTP backend and checks both directions: the exact request
 * each operation sends, and how an answer becomes a value or an exception. Each test gets a fresh
 * backend, workspace client, manual clock and API object, then registers answers and awaits the
 * operation. One table of calls serves both the request test and the expired-session test, with a
 * blanket answer registered for all their paths. Presence is routed separately because its answer
 * has another shape. Further data tables vary the status, the headers and single fields of
 * otherwise valid answers.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/gazebos/data/gazebos_api.h"
#include "gazebo_fixtures.h"
#include "support/await_task.h"
#include "support/manual_clock.h"

#include <QTest>

#include <functional>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// The token handed to the operations; the request test expects it back as "Bearer tok".
const QString t = u"tok"_s;

// A complete invitation, shared by the operations that answer with one. Its expiry lies far beyond
// the manual clock, so time is no reason to refuse it.
Json invitationJson() {
    return Json{{"id", "i1"},        {"gazeboId", "g1"},
                {"chatId", "c1"},    {"messageId", "m1"},
                {"inviterId", "u1"}, {"recipientId", "u2"},
                {"version", 1},      {"presentation", "message"},
                {"state", "active"}, {"expiresAt", "2099-01-01T00:00:00Z"}};
}

// One answer every operation but presence reads successfully.
Json universalAnswer() {
    // Works because each operation picks out its own keys and tolerates the rest. Presence cannot
    // share it: there "gazebos" must be an object keyed by id, while the list needs an array. The
    // session ids are s1 because the summary is checked against the session asked for.
    return Json{{"gazebos", Json::array({test::gazeboJson()})},
                {"schemaVersion", 1},
                {"resetRequired", false},
                {"hasMore", false},
                {"nextCursor", "n1"},
                {"sequence", 4},
                {"retentionWindowSeconds", 3600},
                {"events", Json::array()},
                {"url", "ws://127.0.0.1:8788"},
                {"token", "secret-media-token"},
                {"expiresAt", "2099-01-01T00:00:00Z"},
                {"gazebo", test::gazeboJson()},
                {"invitation", invitationJson()},
                {"sessions", Json::array()},
                {"transcript",
                 {{"sessionId", "s1"},
                  {"status", "empty"},
                  {"replay", {{"status", "pending"}}},
                  {"speechSegments", Json::array()},
                  {"segments", Json::array()}}},
                {"summary", {{"sessionId", "s1"}, {"text", "итог"}}},
                {"playback",
                 {{"url", "https://cdn.example/r.m3u8"}, {"expiresAt", "2099-01-01T00:00:00Z"}}}};
}

// Builds a valid sync page that differs in one key, so a refusal can be traced to that key.
Json syncAnswer(const char *key, const Json &value) {
    Json answer{{"schemaVersion", 1},          {"resetRequired", false}, {"hasMore", false},
                {"nextCursor", "n"},           {"sequence", 0},          {"events", Json::array()},
                {"retentionWindowSeconds", 60}};
    // A discarded value means "leave the key out". Null could not serve as the mark, since it is
    // itself a value an answer can hold.
    if (value.is_discarded())
        answer.erase(key);
    else
        answer[key] = value;
    return answer;
}

// One operation with the request it must produce. run blocks until the operation ends, so a
// failure surfaces as an exception from run itself.
struct Call {
    const char *name;
    std::function<void(GazebosApi &)> run;
    QByteArray method;
    QString path;
    QString query;
    QByteArray body; // empty: none expected
};

} // namespace

class TestGazebosApi : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    test::ManualClock m_clock;
    std::unique_ptr<GazebosApi> m_api;

    // Registers one response for five methods on eight path patterns. The gazebo patterns differ
    // only in depth: {a} also catches "sync", and the five-level one is needed for
    // recording-sessions/s1/replay/playback. A new operation with a deeper path needs another
    // pattern here. Tests call this again to replace the previous answer.
    void answerEverything(const FakeResponse &response) {
        for (const char *method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
            for (const QString &path :
                 {u"/v1/gazebos"_s, u"/v1/gazebos/{a}"_s, u"/v1/gazebos/{a}/{b}"_s,
                  u"/v1/gazebos/{a}/{b}/{c}"_s, u"/v1/gazebos/{a}/{b}/{c}/{d}"_s,
                  u"/v1/gazebos/{a}/{b}/{c}/{d}/{e}"_s, u"/v1/chats/{a}/gazebo"_s,
                  u"/v1/gazebo-invitations/{a}/ticket"_s})
                m_backend->route(method, path, response);
    }

    // Takes the task by value because awaiting consumes it, and hands back the exception so a test
    // can look at its message, code and detail.
    template<typename T> GazebosApiException failure(QCoro::Task<T> task) {
        return test::awaitFailure<GazebosApiException>(std::move(task));
    }

    // Bodies are compared byte for byte, so key order counts: create must send title before
    // commandId, as inserted. Two rows check escaping: the cursor a+b has to arrive as a%2Bb,
    // since a bare plus can be read as a space, and the invitation id a/b as a%2Fb, so that it
    // stays one path segment. activeRecording and recordingSessions share a path and differ in the
    // query: only the second sends a limit.
    std::vector<Call> calls() {
        return {
            {"list",
             [](GazebosApi &a) { (void)test::awaitTask(a.list(t)); },
             "GET",
             u"/v1/gazebos"_s,
             {},
             {}},
            {"sync",
             [](GazebosApi &a) { (void)test::awaitTask(a.sync(u"a+b"_s, t)); },
             "GET",
             u"/v1/gazebos/sync"_s,
             u"cursor=a%2Bb&limit=100"_s,
             {}},
            {"sync from start",
             [](GazebosApi &a) { (void)test::awaitTask(a.sync(std::nullopt, t)); },
             "GET",
             u"/v1/gazebos/sync"_s,
             u"limit=100"_s,
             {}},
            {"ticket",
             [](GazebosApi &a) { (void)test::awaitTask(a.ticket(u"g1"_s, t)); },
             "POST",
             u"/v1/gazebos/g1/ticket"_s,
             {},
             R"({"recordingConsent":true})"},
            {"leave",
             [](GazebosApi &a) { test::awaitTask(a.leave(u"g1"_s, t)); },
             "POST",
             u"/v1/gazebos/g1/leave"_s,
             {},
             "{}"},
            {"create",
             [](GazebosApi &a) {
                 (void)test::awaitTask(a.create(Json{{"title", "T"}, {"commandId", "k"}}, t));
             },
             "POST",
             u"/v1/gazebos"_s,
             {},
             R"({"title":"T","commandId":"k"})"},
            {"update",
             [](GazebosApi &a) {
                 (void)test::awaitTask(a.update(u"g1"_s, Json{{"status", "disabled"}}, t));
             },
             "PATCH",
             u"/v1/gazebos/g1"_s,
             {},
             R"({"status":"disabled"})"},
            {"updateManagedGroup",
             [](GazebosApi &a) {
                 (void)test::awaitTask(
                     a.updateManagedGroup(u"c1"_s, Json{{"recordingEnabled", true}}, t));
             },
             "PUT",
             u"/v1/chats/c1/gazebo"_s,
             {},
             R"({"recordingEnabled":true})"},
            {"delete",
             [](GazebosApi &a) { test::awaitTask(a.deleteGazebo(u"k"_s, u"g1"_s, t)); },
             "DELETE",
             u"/v1/gazebos/g1"_s,
             {},
             R"({"commandId":"k"})"},
            {"createInvitation",
             [](GazebosApi &a) {
                 (void)test::awaitTask(a.createInvitation(u"k"_s, u"g1"_s, u"u2"_s, t));
             },
             "POST",
             u"/v1/gazebos/g1/invitations"_s,
             {},
             R"({"commandId":"k","recipientId":"u2","presentation":"message"})"},
            {"invitationTicket with a slash",
             [](GazebosApi &a) { (void)test::awaitTask(a.invitationTicket(u"k"_s, u"a/b"_s, t)); },
             "POST",
             u"/v1/gazebo-invitations/a%2Fb/ticket"_s,
             {},
             R"({"commandId":"k","recordingConsent":true})"},
            {"activeRecording",
             [](GazebosApi &a) { (void)test::awaitTask(a.activeRecording(u"g1"_s, t)); },
             "GET",
             u"/v1/gazebos/g1/recording-sessions"_s,
             {},
             {}},
            {"recordingSessions",
             [](GazebosApi &a) { (void)test::awaitTask(a.recordingSessions(u"c"_s, u"g1"_s, t)); },
             "GET",
             u"/v1/gazebos/g1/recording-sessions"_s,
             u"limit=50&cursor=c"_s,
             {}},
            {"recordingExperience",
             [](GazebosApi &a) {
                 (void)test::awaitTask(a.recordingExperience(u"g1"_s, u"s1"_s, t));
             },
             "GET",
             u"/v1/gazebos/g1/recording-sessions/s1/transcript"_s,
             {},
             {}},
            {"recordingSummary",
             [](GazebosApi &a) {
                 // An empty result means "no summary", so it must hold a value here. The macro
                 // returns from the lambda only, not from the test that runs it. In the 401 test
                 // the await throws before this check is reached.
                 QVERIFY(test::awaitTask(a.recordingSummary(u"g1"_s, u"s1"_s, t)));
             },
             "GET",
             u"/v1/gazebos/g1/recording-sessions/s1/summary"_s,
             {},
             {}},
            {"recordingReplayUrl",
             [](GazebosApi &a) {
                 // The answer passes the two checks on a replay link: it is https, and it has not
                 // expired by the manual clock.
                 QCOMPARE(test::awaitTask(a.recordingReplayUrl(u"g1"_s, u"s1"_s, t)),
                          QUrl(u"https://cdn.example/r.m3u8"_s));
             },
             "GET",
             u"/v1/gazebos/g1/recording-sessions/s1/replay/playback"_s,
             {},
             {}},
        };
    }

private Q_SLOTS:
    // The order matters: the base URL exists only once the backend does, and the API needs the
    // client and the clock.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        // The callback supplies the workspace that must show up as X-Workspace-Id.
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        // Replaced before the API takes it, so time advanced by one test does not leak into the
        // next. The fixed moment lies after the expired replay link and before the far-off expiry
        // times, so results do not depend on the real date.
        m_clock = test::ManualClock(fromEpochMillis(1'700'000'000'000));
        m_api = std::make_unique<GazebosApi>(m_backend->baseUrl(), m_client.get(), m_clock.clock());
    }
    // Tears down in reverse order: the API holds a bare pointer to the client, so it has to go
    // first, and the backend they both talk to goes last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void everyOperationSendsItsRequest() {
        answerEverything(FakeResponse::json(200, universalAnswer()));
        for (const Call &call : calls()) {
            // Without this the count below would include earlier calls, and first() would return
            // the wrong request.
            m_backend->clearRequests();
            call.run(*m_api);
            // Exactly one request: an operation that retried or fetched something extra would fail
            // here.
            QCOMPARE(m_backend->requests().size(), 1);
            const auto &r = m_backend->requests().first();
            QVERIFY2(r.method == call.method, call.name);
            QCOMPARE(r.path, call.path);
            QCOMPARE(r.query.toString(QUrl::FullyEncoded), call.query);
            QCOMPARE(r.body, call.body);
            // Expected on the GET rows too, although they send no body.
            QCOMPARE(r.header("Content-Type"), std::optional<QByteArray>("application/json"));
            QCOMPARE(r.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
            QCOMPARE(r.header("X-Velmorix-Client-Contract"), std::optional<QByteArray>("1"));
            QCOMPARE(r.header("X-Workspace-Id"), std::optional<QByteArray>("ws1"));
        }
        // The blanket pattern /v1/gazebos/{a} also matches this path, so the specific route has to
        // win over it; the universal answer would not parse as presence.
        m_backend->route(
            "GET", u"/v1/gazebos/presence"_s,
            FakeResponse::json(200, Json{{"revision", 3},
                                         {"capturedAt", "2025-01-01T00:00:00Z"},
                                         {"gazebos", {{"g1", Json::array({{{"userId", "u"}}})}}}}));
        const auto snapshot = test::awaitTask(m_api->presence(t));
        QCOMPARE(snapshot.revision, 3);
        QCOMPARE(snapshot.gazebos.at(u"g1"_s).size(), std::size_t(1));
    }

    // A 401 is decided by status before the body is looked at: the blanket answer lacks the fields
    // most operations need, and presence gets no body at all, yet both end as invalid_session and
    // not as an incomplete answer.
    void sessionInvalidEverywhere() {
        answerEverything(FakeResponse::json(401, Json{{"gazebos", Json::array()}}));
        m_backend->route("GET", u"/v1/gazebos/presence"_s, FakeResponse::empty(401));
        for (const Call &call : calls()) {
            try {
                call.run(*m_api);
                // Reached only if the call returned normally. An exception of another type is not
                // caught here, so it cannot pass for an expired session.
                QFAIL(call.name);
            } catch (const GazebosSessionInvalidException &e) {
                QCOMPARE(e.message(), u"Сессия истекла"_s);
                QCOMPARE(e.code(), std::optional<QString>(u"invalid_session"_s));
            }
        }
        QCOMPARE(failure(m_api->presence(t)).code(), std::optional<QString>(u"invalid_session"_s));
    }

    // All rows go through leave, which has no result of its own, so what varies is only how
    // status, body and Retry-After are read. An empty message marks a row that must succeed.
    void statusAndBody_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<qint64>("retrySeconds"); // -1: none
        const QString incomplete = u"Сервер вернул неполный ответ"_s;
        QTest::newRow("204 leave") << 204 << QByteArray() << QByteArray() << QString() << QString()
                                   << QString() << qint64(-1);
        // Only 204 may come without a body. A 200 promises JSON, so an empty one counts as cut
        // short.
        QTest::newRow("empty 200 leave") << 200 << QByteArray() << QByteArray() << incomplete
                                         << QString() << QString() << qint64(-1);
        // Valid JSON is not enough: the top level has to be an object.
        QTest::newRow("list body 200") << 200 << QByteArray("[]") << QByteArray() << incomplete
                                       << QString() << QString() << qint64(-1);
        // A body that is not JSON gives the incomplete-answer message even on an error status, and
        // the 502 then appears in neither code nor detail.
        QTest::newRow("HTML 502") << 502 << QByteArray("<html>bad gateway</html>") << QByteArray()
                                  << incomplete << QString() << QString() << qint64(-1);
        // A structured error passes its own message and code on to the caller, while the HTTP
        // status goes into the detail.
        QTest::newRow("409 conflict")
            << 409
            << QByteArray(R"({"error":{"code":"gazebo_command_conflict","message":"Повторите"}})")
            << QByteArray() << u"Повторите"_s << u"gazebo_command_conflict"_s << u"HTTP 409"_s
            << qint64(-1);
        // Text outside the "error" object is not shown to the user: the message becomes the
        // general one, and the detail keeps only a short class, here unique_violation. The next
        // row shows the class for text that matches nothing known.
        QTest::newRow("500 unique violation")
            << 500
            << QByteArray(R"({"message":"ERROR: duplicate key value violates unique constraint"})")
            << QByteArray() << u"Не удалось выполнить запрос"_s << QString()
            << u"HTTP 500 unique_violation"_s << qint64(-1);
        QTest::newRow("500 other text") << 500 << QByteArray(R"({"message":"boom"})")
                                        << QByteArray() << u"Не удалось выполнить запрос"_s
                                        << QString() << u"HTTP 500 unrecognised"_s << qint64(-1);
        // An error with a code but no message keeps the code and falls back to the general
        // message. A Retry-After in whole seconds is passed on, so "30" becomes 30.
        QTest::newRow("429 retry-after 30")
            << 429 << QByteArray(R"({"error":{"code":"rate_limited"}})") << QByteArray("30")
            << u"Не удалось выполнить запрос"_s << u"rate_limited"_s << u"HTTP 429"_s << qint64(30);
        // Retry-After may also be an HTTP date. That form is not converted, so the caller gets no
        // waiting time, and the rest of the error is unaffected.
        QTest::newRow("503 retry-after date")
            << 503 << QByteArray(R"({"error":{"code":"gazebos_unavailable"}})")
            << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << u"Не удалось выполнить запрос"_s
            << u"gazebos_unavailable"_s << u"HTTP 503"_s << qint64(-1);
    }
    void statusAndBody() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QString, detail);
        QFETCH(qint64, retrySeconds);
        test::HeaderList headers;
        // The header is left out, not sent empty, when the row has none.
        if (!retryAfter.isEmpty())
            headers.append({"Retry-After", retryAfter});
        m_backend->route("POST", u"/v1/gazebos/{id}/leave"_s,
                         FakeResponse::raw(status, body, headers));
        if (message.isEmpty()) {
            test::awaitTask(m_api->leave(u"g1"_s, t));
            return;
        }
        const auto e = failure(m_api->leave(u"g1"_s, t));
        QCOMPARE(e.message(), message);
        // An absent code or detail counts as the empty string of the table, and an absent waiting
        // time as -1.
        QCOMPARE(e.code().value_or(QString()), code);
        QCOMPARE(e.detail().value_or(QString()), detail);
        QCOMPARE(e.retryAfterSeconds().value_or(-1), retrySeconds);
    }

    // These answers all come with status 200, so only the content can cause a refusal. Checks on
    // the answer as a whole leave the detail empty, while parsers of nested items put a short hint
    // there, and the table pins down which of the two applies.
    void answersAreValidated_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Json>("answer");
        QTest::addColumn<QString>("detail"); // "": none; "-": success
        const Json drop(Json::value_t::discarded);
        // The accepted form of a reset: the flag, a known reason and no events. The next rows each
        // break one of these conditions.
        QTest::newRow("sync reset page") << u"sync"_s << [&] {
            Json a = syncAnswer("resetRequired", true);
            a["resetReason"] = "stream_reset";
            return a;
        }() << u"-"_s;
        // A reset tells the client to start over, so a page that also brings events contradicts
        // itself and is refused. The empty detail shows that the page rule failed, not the parsing
        // of the event.
        QTest::newRow("sync reset page with an event") << u"sync"_s << [&] {
            Json a = syncAnswer("resetRequired", true);
            a["resetReason"] = "stream_reset";
            a["events"] = Json::array({Json::object()});
            return a;
        }() << QString();
        QTest::newRow("sync reset unknown reason") << u"sync"_s << [&] {
            Json a = syncAnswer("resetRequired", true);
            a["resetReason"] = "other";
            return a;
        }() << QString();
        // The reason is tied to the flag in both directions: here it is a known one, but
        // resetRequired is still false.
        QTest::newRow("sync reason without reset")
            << u"sync"_s << syncAnswer("resetReason", "stream_reset") << QString();
        QTest::newRow("sync schema 2") << u"sync"_s << syncAnswer("schemaVersion", 2) << QString();
        // The cursor is what the next sync continues from, so an empty one is refused although the
        // key is present and is a string.
        QTest::newRow("sync empty cursor")
            << u"sync"_s << syncAnswer("nextCursor", "") << QString();
        QTest::newRow("sync no retention")
            << u"sync"_s << syncAnswer("retentionWindowSeconds", drop) << QString();
        // This failure comes from reading a single event, hence the hint in the detail.
        QTest::newRow("sync event not an object")
            << u"sync"_s << syncAnswer("events", Json::array({1})) << u"object expected"_s;
        QTest::newRow("ticket without token") << u"ticket"_s
                                              << Json{{"url", "ws://x"},
                                                      {"expiresAt", "2099-01-01T00:00:00Z"},
                                                      {"gazebo", test::gazeboJson()}}
                                              << QString();
        // The ticket fields are complete, so the refusal comes from the nested gazebo: 600
        // participants is out of range, and the detail names the field.
        QTest::newRow("ticket gazebo of 600") << u"ticket"_s << [] {
            Json g = test::gazeboJson();
            g["maxParticipants"] = 600;
            return Json{{"url", "ws://x"},
                        {"token", "x"},
                        {"expiresAt", "2099-01-01T00:00:00Z"},
                        {"gazebo", g}};
        }() << u"gazebo.maxParticipants"_s;
        QTest::newRow("ticket gazebo not an object") << u"ticket"_s
                                                     << Json{{"url", "ws://x"},
                                                             {"token", "x"},
                                                             {"expiresAt", "2099-01-01T00:00:00Z"},
                                                             {"gazebo", 1}}
                                                     << u"object expected"_s;
        // The expiry is fine here, so the plain http scheme alone causes the refusal. The next row
        // turns this round: https, but expired by the manual clock.
        QTest::newRow("replay http")
            << u"replay"_s
            << Json{{"playback", {{"url", "http://cdn/r"}, {"expiresAt", "2099-01-01T00:00:00Z"}}}}
            << QString();
        QTest::newRow("replay expired")
            << u"replay"_s
            << Json{{"playback", {{"url", "https://cdn/r"}, {"expiresAt", "2020-01-01T00:00:00Z"}}}}
            << QString();
        QTest::newRow("presence entry not a list") << u"presence"_s
                                                   << Json{{"revision", 0},
                                                           {"capturedAt", "2025-01-01T00:00:00Z"},
                                                           {"gazebos", {{"g", 1}}}}
                                                   << u"presence gazebo"_s;
        QTest::newRow("presence negative revision") << u"presence"_s
                                                    << Json{{"revision", -1},
                                                            {"capturedAt", "2025-01-01T00:00:00Z"},
                                                            {"gazebos", Json::object()}}
                                                    << QString();
        // One unreadable entry fails the whole list. The good gazebo before it is not returned as
        // a partial result.
        QTest::newRow("list with one bad gazebo")
            << u"list"_s << Json{{"gazebos", Json::array({test::gazeboJson(), Json{{"id", "x"}}})}}
            << u"gazebo fields"_s;
        // hasMore promises another page, which cannot be fetched without a cursor.
        QTest::newRow("sessions more without cursor")
            << u"sessions"_s << Json{{"sessions", Json::array()}, {"hasMore", true}} << QString();
        // activeRecording reads just one page and has no use for the cursor, yet a cursor of the
        // wrong type still fails the answer.
        QTest::newRow("active recording bad cursor")
            << u"active"_s
            << Json{{"sessions", Json::array()}, {"hasMore", false}, {"nextCursor", 1}}
            << u"recording sessions"_s;
    }
    void answersAreValidated() {
        QFETCH(QString, route);
        QFETCH(Json, answer);
        QFETCH(QString, detail);
        answerEverything(FakeResponse::json(200, answer));
        m_backend->route("GET", u"/v1/gazebos/presence"_s, FakeResponse::json(200, answer));
        // The captures live in the lambda object, not in the coroutine frame, so run must outlive
        // the task it returns. It therefore has a name here; calling a temporary lambda in place
        // would leave the coroutine with dangling references after its first suspension.
        const auto run = [&]() -> QCoro::Task<void> {
            // The last branch takes "active" and would also take a misspelt route name, so a new
            // row needs either a known name or a branch of its own.
            if (route == u"sync")
                (void)co_await m_api->sync(std::nullopt, t);
            else if (route == u"ticket")
                (void)co_await m_api->ticket(u"g"_s, t);
            else if (route == u"replay")
                (void)co_await m_api->recordingReplayUrl(u"g"_s, u"s"_s, t);
            else if (route == u"presence")
                (void)co_await m_api->presence(t);
            else if (route == u"list")
                (void)co_await m_api->list(t);
            else if (route == u"sessions")
                (void)co_await m_api->recordingSessions(std::nullopt, u"g"_s, t);
            else
                (void)co_await m_api->activeRecording(u"g"_s, t);
        };
        if (detail == u"-") {
            test::awaitTask(run());
            return;
        }
        const auto e = failure(run());
        // All refusals look the same to the user; only the detail tells them apart.
        QCOMPARE(e.message(), u"Сервер вернул неполный ответ"_s);
        QCOMPARE(e.detail().value_or(QString()), detail);
    }

    // Entries are tried in the order received, and unusable ones are skipped without an error: 1
    // is no object, and s0 has failed availability. s1 is then taken although it is only in grace
    // and partial, while s2, active and ready, comes later.
    void activeRecordingPicksTheFirstUsableSession() {
        const auto session = [](const char *status, const char *availability, const char *id) {
            return Json{{"id", id},
                        {"status", status},
                        {"availability", availability},
                        {"startedAt", "2025-01-01T10:00:00Z"}};
        };
        answerEverything(FakeResponse::json(
            200, Json{{"sessions", Json::array({1, session("grace", "failed", "s0"),
                                                session("grace", "partial", "s1"),
                                                session("active", "ready", "s2")})},
                      {"hasMore", false}}));
        const auto state = test::awaitTask(m_api->activeRecording(u"g"_s, t));
        QVERIFY(state.isAffirmative());
        QCOMPARE(state.sessionId, std::optional<QString>(u"s1"_s));

        // With no usable session left the result is "not recording", not an exception.
        answerEverything(FakeResponse::json(
            200, Json{{"sessions", Json::array({session("active", "failed", "s0")})},
                      {"hasMore", false}}));
        QVERIFY(!test::awaitTask(m_api->activeRecording(u"g"_s, t)).recording);
    }

    // A summary has to name the session that was asked for: "other" instead of s1 is an error with
    // its own message. A null summary is a normal answer and gives an empty result.
    void summaryForAnotherSession() {
        answerEverything(FakeResponse::json(200, Json{{"summary", {{"sessionId", "other"}}}}));
        QCOMPARE(failure(m_api->recordingSummary(u"g"_s, u"s1"_s, t)).message(),
                 u"Invalid summary response"_s);
        answerEverything(FakeResponse::json(200, Json{{"summary", nullptr}}));
        QVERIFY(!test::awaitTask(m_api->recordingSummary(u"g"_s, u"s1"_s, t)));
    }

    // Percent-encoding leaves dots unchanged, so "." and ".." would stay path steps and could be
    // resolved to another address. Unlike a/b, which can be escaped, they have to be refused.
    // Every route would answer 200, so the failure must arise before sending, and the empty
    // request list confirms it.
    void dotIdsAreRefusedUnsent() {
        answerEverything(FakeResponse::json(200, universalAnswer()));
        QCOMPARE(failure(m_api->invitationTicket(u"k"_s, u".."_s, t)).message(),
                 u"Не удалось выполнить запрос"_s);
        QCOMPARE(failure(m_api->ticket(u"."_s, t)).message(), u"Не удалось выполнить запрос"_s);
        QVERIFY(m_backend->requests().isEmpty());
    }

    // Without any HTTP answer there is no status to report: the message says the server could not
    // be reached, and the detail mentions the network.
    void transportFailureAndTicketText() {
        m_backend->route("POST", u"/v1/gazebos/{id}/ticket"_s, FakeResponse::dropConnection());
        const auto e = failure(m_api->ticket(u"g"_s, t));
        QCOMPARE(e.message(), u"Не удалось связаться с сервером"_s);
        QVERIFY(e.detail() && e.detail()->contains(u"network"));
        QVERIFY(
            e.toString().startsWith(u"GazebosApiException: Не удалось связаться с сервером ("_s));

        // These blanket routes have to override the dropping route registered above, or the ticket
        // would fail again.
        answerEverything(FakeResponse::json(200, universalAnswer()));
        const GazeboTicket ticket = test::awaitTask(m_api->ticket(u"g"_s, t));
        QCOMPARE(ticket.token, u"secret-media-token"_s);
        // The token is available as a field but must stay out of the printed form, which could end
        // up in a log. The URL may appear.
        QVERIFY(!ticket.toString().contains(u"secret"));
        QVERIFY(ticket.toString().contains(u"ws://127.0.0.1:8788"));
    }

    void prewarmSharesAndWaits() {
        // The delay keeps the first request open while the second call is made. A 503 is enough
        // for a warm-up, because any answer shows that the connection stands.
        m_backend->route("GET", u"/live"_s,
                         FakeResponse::empty(503).after(std::chrono::milliseconds(50)));
        // Both tasks start before either is awaited. Awaiting the first one straight away would
        // test reuse of a finished warm-up, not sharing of a running one.
        auto first = m_api->prewarm();
        auto second = m_api->prewarm();
        test::awaitTask(std::move(first));
        test::awaitTask(std::move(second));
        QCOMPARE(m_backend->requestsTo("GET", u"/live"_s).size(), 1);
        const auto r = m_backend->requestsTo("GET", u"/live"_s).first();
        // The warm-up carries no token and no contract header, unlike the operations above.
        QVERIFY(!r.header("Authorization") && !r.header("X-Velmorix-Client-Contract"));
        QCOMPARE(r.header("Accept"), std::optional<QByteArray>("application/json"));

        // Ten seconds later the earlier warm-up still counts, so the call ends without a request.
        m_clock.advance(std::chrono::seconds(10));
        test::awaitTask(m_api->prewarm());
        QCOMPARE(m_backend->requestsTo("GET", u"/live"_s).size(), 1);

        // Now 31 seconds have passed in total and the warm-up is stale, so the next call goes out
        // and meets the dropped connection. Awaiting it must not throw: a failed warm-up is not
        // reported to the caller.
        m_clock.advance(std::chrono::seconds(21));
        m_backend->route("GET", u"/live"_s, FakeResponse::dropConnection());
        test::awaitTask(m_api->prewarm());
        // Qt may resend a GET once on a dropped keep-alive connection.
        const auto afterFailure = m_backend->requestsTo("GET", u"/live"_s).size();
        // The possible resend makes the exact count uncertain, so the test asks for at least one
        // request more than before.
        QVERIFY(afterFailure >= 2);
        // A failed warm-up records nothing: the next call tries again.
        test::awaitTask(m_api->prewarm());
        // The clock has not moved since the failure. Had the failed attempt been recorded as a
        // warm-up, this call would have sent nothing.
        QVERIFY(m_backend->requestsTo("GET", u"/live"_s).size() > afterFailure);
    }
};

// Networking and coroutines need the event loop of a QCoreApplication, but no GUI.
QTEST_GUILESS_MAIN(TestGazebosApi)
#include "test_gazebos_api.moc"
