// The invite records and the workspace invite interface against scripted
// answers on loopback.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/workspace/data/workspace_invites_api.h"
#include "support/await_task.h"

#include <QTest>

// Lets failures_data() carry a whole scripted answer as a table column. The macro specialises a Qt
// template, so it has to stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(velmorix::test::FakeResponse)

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The baseline record whose odd values are deliberate inputs for records(): a creation time with a
// +02:00 offset, an email with padding and a label of spaces only. With 2 of 5 uses spent and
// expiry in 2030, it stays active until a test changes the count or the clock.
Json invite(const char *id, const char *state = "active") {
    return Json{{"id", id},
                {"state", state},
                {"expiresAt", "2030-01-01T00:00:00Z"},
                {"createdAt", "2029-12-01T00:00:00+02:00"},
                {"maxUses", 5},
                {"usedCount", 2},
                {"createdBy", "u1"},
                {"email", "  ann@x.test "},
                {"label", "   "}};
}

// Dereferences the parse result unchecked, so the text must be a valid ISO 8601 time.
Instant at(const char *text) {
    return *parseIso8601(QString::fromLatin1(text));
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup(), so
// scripted routes and the request log never carry over. Tests script a route, await the task, then
// inspect the last request the backend saw.
class TestWorkspaceInvitesApi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    // Holds a raw pointer to m_client. Declared last, it is also destroyed first if the object
    // goes away without cleanup().
    std::unique_ptr<WorkspaceInvitesApi> m_api;

private Q_SLOTS:
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_api = std::make_unique<WorkspaceInvitesApi>(m_backend->baseUrl(), m_client.get());
    }
    // Reverse order of construction: the interface points at the client, and both were given the
    // backend's address.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_backend.reset();
    }

    void records() {
        const WorkspaceInvite full = WorkspaceInvite::fromJson(invite("i1"));
        QCOMPARE(full.state, WorkspaceInviteState::active);
        // Midnight at +02:00 is 22:00 UTC on the previous day, so the offset must be applied and
        // not dropped.
        QCOMPARE(full.createdAt, at("2029-11-30T22:00:00Z"));
        QCOMPARE(full.maxUses, std::optional<std::int64_t>(5));
        QCOMPARE(full.usedCount, 2);
        // Text is trimmed first; the label is empty after trimming and therefore counts as absent.
        QCOMPARE(full.email, std::optional(u"ann@x.test"_s));
        QVERIFY(!full.label);

        // Bad optional values degrade instead of failing the record: the unlisted state becomes
        // unknown, a limit of 0 means no value, -4 uses become 0 and an unparsable revocation time
        // is dropped. The absent creation time takes the expiry.
        Json bare{{"id", "i2"},        {"expiresAt", "2030-01-01T00:00:00Z"},
                  {"state", "paused"}, {"maxUses", 0},
                  {"usedCount", -4},   {"revokedAt", "yesterday"}};
        const WorkspaceInvite plain = WorkspaceInvite::fromJson(bare);
        QCOMPARE(plain.state, WorkspaceInviteState::unknown);
        QCOMPARE(plain.createdAt, plain.expiresAt);
        QVERIFY(!plain.maxUses);
        QCOMPARE(plain.usedCount, 0);
        QVERIFY(!plain.revokedAt);

        // The id and the expiry are the two fields a record cannot do without. A missing id, an
        // empty id, a numeric expiry and an unparsable expiry each throw.
        for (const Json &broken :
             {Json{{"expiresAt", "2030-01-01T00:00:00Z"}},
              Json{{"id", ""}, {"expiresAt", "2030-01-01T00:00:00Z"}},
              Json{{"id", "i"}, {"expiresAt", 5}}, Json{{"id", "i"}, {"expiresAt", "soon"}}}) {
            QVERIFY_THROWS_EXCEPTION(FormatException, WorkspaceInvite::fromJson(broken));
        }
    }

    // Every row uses the baseline expiry of 2030-01-01 and limit of 5; only the sent state, the
    // use count and the clock vary.
    void stateAt_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("used");
        QTest::addColumn<QString>("now");
        QTest::addColumn<WorkspaceInviteState>("expected");
        QTest::newRow("active") << u"active"_s << 2 << u"2029-12-31T00:00:00Z"_s
                                << WorkspaceInviteState::active;
        // The boundary is inclusive: at the exact expiry instant the invite has already expired.
        QTest::newRow("at expiry")
            << u"active"_s << 2 << u"2030-01-01T00:00:00Z"_s << WorkspaceInviteState::expired;
        // The limit is reached at 5 of 5 uses, a day before the expiry, so the count alone
        // decides.
        QTest::newRow("used up") << u"active"_s << 5 << u"2029-12-31T00:00:00Z"_s
                                 << WorkspaceInviteState::exhausted;
        // The clock is a year past the expiry, yet a revoked state from the server wins over the
        // derived one.
        QTest::newRow("revoked stays")
            << u"revoked"_s << 0 << u"2031-01-01T00:00:00Z"_s << WorkspaceInviteState::revoked;
    }
    void stateAt() {
        QFETCH(QString, state);
        QFETCH(int, used);
        QFETCH(QString, now);
        QFETCH(WorkspaceInviteState, expected);
        Json json = invite("i1", toStd(state).c_str());
        json["usedCount"] = used;
        QCOMPARE(WorkspaceInvite::fromJson(json).stateAt(*parseIso8601(now)), expected);
    }

    void requests() {
        // The bare 7 is not an object and is skipped, so one invite remains. An object without an
        // id is handled differently: it fails the whole list, as a row in failures_data() shows.
        m_backend->route("GET", u"/v1/workspace/invites"_s,
                         test::FakeResponse::json(200, Json{{"invites", {invite("i1"), 7}}}));
        const auto invites = test::awaitTask(m_api->list(u"tok"_s));
        QCOMPARE(invites.size(), std::size_t(1));
        const auto listed = m_backend->requests().last();
        QCOMPARE(listed.header("authorization"), std::optional(QByteArray("Bearer tok")));
        QCOMPARE(listed.header("x-velmorix-client-contract"), std::optional(QByteArray("1")));
        QVERIFY(!listed.header("content-type"));

        m_backend->route("POST", u"/v1/workspace/invites"_s,
                         test::FakeResponse::json(
                             201, Json{{"invite", invite("i9")}, {"url", "velmorix://invite/x"}}));
        // The email is trimmed and the blank label is left out, and the expected body has no field
        // for the 3600 seconds. Comparing the dumped text makes any additional field fail the
        // check.
        const CreatedInvite created =
            test::awaitTask(m_api->create(u"c1"_s, u"  ann@x.test "_s, 3600s, u" "_s, u"tok"_s));
        QCOMPARE(created.url, u"velmorix://invite/x"_s);
        QCOMPARE(m_backend->requests().last().json().dump(),
                 (Json{{"commandId", "c1"}, {"email", "ann@x.test"}}).dump());

        // An id goes into the path as one segment.
        m_backend->route("POST", u"/v1/workspace/invites/{id}/revoke"_s,
                         test::FakeResponse::json(200, Json{{"invite", invite("a/b", "revoked")}}));
        const WorkspaceInvite revoked = test::awaitTask(m_api->revoke(u"c2"_s, u"a/b"_s, u"tok"_s));
        QCOMPARE(revoked.state, WorkspaceInviteState::revoked);
        // The slash is percent-encoded; left as it is, it would split the id into two segments and
        // the request would address another path.
        QCOMPARE(m_backend->requests().last().path, u"/v1/workspace/invites/a%2Fb/revoke"_s);
        // Counted beforehand to prove that the ".." id is refused locally: the failure carries the
        // resend message, but no request leaves.
        const auto count = m_backend->requests().size();
        const auto refused =
            test::awaitFailure<WorkspaceInvitesException>(m_api->resend(u"c3"_s, u".."_s, u"t"_s));
        QCOMPARE(refused.message(), u"Не удалось отправить письмо ещё раз"_s);
        QCOMPARE(m_backend->requests().size(), count);

        m_backend->route("POST", u"/v1/workspace/invites/preview"_s,
                         test::FakeResponse::json(200, Json{{"workspace", {{"name", "Демо"}}}}));
        // A preview takes no session token, so it must go out without an authorization header.
        QCOMPARE(test::awaitTask(m_api->preview(u"link"_s)).name, u"Демо"_s);
        QVERIFY(!m_backend->requests().last().header("authorization"));

        m_backend->route(
            "POST", u"/v1/workspace/invites/accept"_s,
            test::FakeResponse::json(200, Json{{"workspaceId", "ws2"}, {"alreadyMember", "yes"}}));
        const InviteAcceptance joined =
            test::awaitTask(m_api->accept(u"c4"_s, u"tok"_s, u"link"_s));
        QCOMPARE(joined.workspaceId, u"ws2"_s);
        // The string "yes" is not a boolean and reads as false rather than failing the answer.
        QVERIFY(!joined.alreadyMember);
        // The link travels in the body as "token", while the session token "tok" must not appear
        // there.
        QCOMPARE(m_backend->requests().last().json().dump(),
                 (Json{{"token", "link"}, {"commandId", "c4"}}).dump());
    }

    // In these rows -1 stands for no retry delay and an empty code for no code. An empty detail
    // means that failures() does not compare it.
    void failures_data() {
        QTest::addColumn<test::FakeResponse>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<QString>("detail");
        const QString path = u"/v1/workspace/invites"_s;
        QTest::newRow("own code") << test::FakeResponse::error(403, u"invite_forbidden"_s)
                                  << u"У вас нет прав на приглашения"_s << u"invite_forbidden"_s
                                  << -1 << path + u" failed with HTTP 403 (invite_forbidden)"_s;
        // The code outranks the HTTP status: 410 was sent, but the failure reports invite_invalid
        // and HTTP 404.
        QTest::newRow("invalid at any status")
            << test::FakeResponse::error(410, u"invite_not_found"_s) << u"Ссылка недействительна"_s
            << u"invite_invalid"_s << -1 << u"HTTP 404"_s;
        // A known error code makes a failure even of a 200 answer.
        QTest::newRow("disabled") << test::FakeResponse::error(200, u"invite_membership_disabled"_s)
                                  << u"Доступ к этому пространству закрыт"_s
                                  << u"invite_membership_disabled"_s << -1 << u"HTTP 403"_s;
        // Without a Retry-After header, a 429 falls back to 60 seconds.
        QTest::newRow("429 without header")
            << test::FakeResponse::error(429, u"invite_rate_limited"_s)
            << u"Слишком часто. Повторите через 60 с"_s << u"invite_rate_limited"_s << 60
            << path + u" failed with HTTP 429 (invite_rate_limited)"_s;
        // The header value is trimmed, so " 5 " gives 5 and replaces the fallback.
        QTest::newRow("429 with header")
            << test::FakeResponse::json(429, Json{{"error", {{"code", "invite_rate_limited"}}}},
                                        {{"Retry-After", " 5 "}})
            << u"Слишком часто. Повторите через 5 с"_s << u"invite_rate_limited"_s << 5
            << path + u" failed with HTTP 429 (invite_rate_limited)"_s;
        // A zero delay counts as none, and at 503 the 60 second fallback does not step in, so the
        // message names no time.
        QTest::newRow("zero retry-after")
            << test::FakeResponse::json(503, Json{{"error", {{"code", "invite_rate_limited"}}}},
                                        {{"Retry-After", "0"}})
            << u"Слишком часто. Повторите позже"_s << u"invite_rate_limited"_s << -1
            << path + u" failed with HTTP 503 (invite_rate_limited)"_s;
        QTest::newRow("text retry-after")
            << test::FakeResponse::json(503, Json{{"error", {{"code", "service_unavailable"}}}},
                                        {{"Retry-After", "soon"}})
            << u"Сервис временно недоступен"_s << u"service_unavailable"_s << -1
            << path + u" failed with HTTP 503 (service_unavailable)"_s;
        // With no readable code, the message falls back to the one for loading the list, and the
        // detail ends at the status.
        QTest::newRow("non-JSON body") << test::FakeResponse::raw(500, "<html>oops</html>")
                                       << u"Не удалось загрузить приглашения"_s << QString() << -1
                                       << path + u" failed with HTTP 500"_s;
        // A 401 overrides the code in the body and is reported as an expired session.
        QTest::newRow("session") << test::FakeResponse::error(401, u"invite_forbidden"_s)
                                 << u"Сессия истекла"_s << u"invalid_session"_s << -1
                                 << u"HTTP 401"_s;
        // Valid JSON, but an array where an object is needed, so a 200 still fails.
        QTest::newRow("unreadable success")
            << test::FakeResponse::raw(200, "[1]") << u"Сервер вернул неполный ответ"_s << QString()
            << -1 << QString();
        QTest::newRow("element without id")
            << test::FakeResponse::json(200, Json{{"invites", {invite("i1"), {{"state", "x"}}}}})
            << u"Сервер вернул неполный ответ"_s << QString() << -1
            << u"invite without an id or an expiry"_s;
        // A missing key is an error, not an empty list.
        QTest::newRow("no invites")
            << test::FakeResponse::json(200, Json::object()) << u"Сервер вернул неполный ответ"_s
            << QString() << -1 << u"invite list without invites"_s;
    }
    void failures() {
        QFETCH(test::FakeResponse, answer);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(int, retryAfter);
        QFETCH(QString, detail);
        m_backend->route("GET", u"/v1/workspace/invites"_s, answer);
        const auto failure = test::awaitFailure<WorkspaceInvitesException>(m_api->list(u"tok"_s));
        QCOMPARE(failure.message(), message);
        // Absent and empty codes look the same after this conversion.
        QCOMPARE(failure.code().value_or(QString()), code);
        QCOMPARE(failure.retryAfter() ? int(failure.retryAfter()->count()) : -1, retryAfter);
        if (!detail.isEmpty())
            QCOMPARE(failure.detail(), detail);
    }

    // No HTTP answer arrives, so there is no code. Only the start of the detail is compared,
    // because the rest is the network layer's own text.
    void lostConnection() {
        m_backend->route("GET", u"/v1/workspace/invites"_s, test::FakeResponse::dropConnection());
        const auto failure = test::awaitFailure<WorkspaceInvitesException>(m_api->list(u"t"_s));
        QCOMPARE(failure.message(), u"Нет соединения"_s);
        QVERIFY(!failure.code());
        QVERIFY(failure.detail().startsWith(u"/v1/workspace/invites: "_s));
    }
};

// The network code needs an event loop but no window system. The include below brings in the moc
// output, which a Q_OBJECT class defined in a source file requires.
QTEST_GUILESS_MAIN(TestWorkspaceInvitesApi)
#include "test_workspace_invites_api.moc"
