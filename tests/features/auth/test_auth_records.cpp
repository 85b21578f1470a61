/*
 * Checks the value types of sign-in without any network: when a session counts as expired or due
 * for renewal, how server JSON becomes sessions, challenges, contexts and workspaces, and how
 * initials are formed. Most tests are table driven, with a _data slot supplying JSON or durations
 * and the slot of the same name running one row. Time is passed in as the fixed instant t0, so
 * limits can be tested to the microsecond. Malformed input is expected as a FormatException, whose
 * text formatFailure() returns for comparison, while a wrong field type is checked separately as a
 * JsonTypeError.
 */
#include "core/errors.h"
#include "features/auth/domain/auth_exception.h"
#include "features/auth/domain/session.h"
#include "features/auth/domain/session_context.h"

#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// This is 2023-11-14T22:13:20Z; the text form tested further down adds 123 ms to the same number.
const Instant t0 = fromEpochMillis(1'700'000'000'000);

Json parse(const char *text) {
    return parseJson(QByteArray(text));
}

// The message of the FormatException `f` raises, or "" when it succeeds.
template<typename F> QString formatFailure(F f) {
    // Just FormatException is turned into text; other exceptions pass through to the caller. An
    // exception with an empty message would look like success, so rows that expect a failure need
    // a text.
    try {
        f();
    } catch (const FormatException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestAuthRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionRules_data() {
        QTest::addColumn<qint64>("remainingUs");
        QTest::addColumn<qint64>("ageUs"); // -1: issue time unknown
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("needsRenewal");
        QTest::addColumn<bool>("renewNow");
        // One second in microseconds, the unit of both duration columns.
        const qint64 s = 1'000'000;
        // The 300 s limit is inclusive: exactly 300 s left needs renewal, and one microsecond more
        // does not.
        QTest::newRow("300 s left") << 300 * s << 0LL << false << true << true;
        QTest::newRow("300 s + 1 us left") << 300 * s + 1 << 0LL << false << false << false;
        // A session is already expired at the instant of its expiry, not just after it.
        QTest::newRow("exactly expired") << 0LL << 0LL << true << true << true;
        // Without an issue time there is no age to compare, and shouldRenewNow() is expected to
        // say yes even with an hour left, while needsRenewal() looks at the remaining time and
        // says no.
        QTest::newRow("no issue time") << 3600 * s << -1LL << false << false << true;
        // 24 h session: quarter is 6 h.
        QTest::newRow("24h, 6h old") << 18 * 3600 * s << 6 * 3600 * s << false << false << true;
        // Moving one microsecond from age to remaining time keeps the lifetime at 24 h (18 h + 1
        // us plus 6 h - 1 us), so the age alone falls short of the quarter.
        QTest::newRow("24h, 6h-1us old")
            << 18 * 3600 * s + 1 << 6 * 3600 * s - 1 << false << false << false;
        // 1 h session: quarter 900 s, floor of 1800 s applies.
        QTest::newRow("1h, 29 min old") << 31 * 60 * s << 29 * 60 * s << false << false << false;
        // Here age reaches the 1800 s floor exactly, which is enough. By the quarter rule alone,
        // the 29 minute row above would already have been due, since 1740 s exceeds 900 s.
        QTest::newRow("1h, 30 min old") << 30 * 60 * s << 30 * 60 * s << false << false << true;
        // Quarter exactly 1800 s (2 h lifetime) and 1800 s + 1 us.
        QTest::newRow("quarter 1800s, at threshold")
            << 5400 * s << 1800 * s << false << false << true;
        // Lifetime is 5400 s + 4 us plus 1800 s, or 7200 s + 4 us, and a quarter of that is 1800 s
        // + 1 us. An age of 1800 s misses it by one microsecond, so the quarter must not be
        // rounded down to seconds.
        QTest::newRow("quarter 1800s+1us, at 1800s")
            << 5400 * s + 4 << 1800 * s << false << false << false;
        // The lifetime is the same 7200 s + 4 us, but the age now equals the quarter of 1800 s + 1
        // us.
        QTest::newRow("quarter 1800s+1us, at quarter")
            << 5400 * s + 3 << 1800 * s + 1 << false << false << true;
        // Both rules just fail to apply: 301 s left is one second above the 300 s limit, and an
        // age of 299 s is far below the 1800 s floor.
        QTest::newRow("10 min session, 5 min old") << 301 * s << 299 * s << false << false << false;
    }
    void sessionRules() {
        QFETCH(qint64, remainingUs);
        QFETCH(qint64, ageUs);
        QFETCH(bool, expired);
        QFETCH(bool, needsRenewal);
        QFETCH(bool, renewNow);
        // Expiry and issue time are laid out around t0, and t0 is then passed as the current time.
        // The marker -1 leaves the issue time empty, and lifetime() and age() must then be empty
        // too.
        const std::optional<Instant> issued =
            ageUs < 0 ? std::nullopt : std::optional<Instant>(t0 - Micros(ageUs));
        const Session session(u"tok"_s, t0 + Micros(remainingUs), issued);
        QCOMPARE(session.isExpired(t0), expired);
        QCOMPARE(session.needsRenewal(t0), needsRenewal);
        QCOMPARE(session.shouldRenewNow(t0), renewNow);
        QCOMPARE(session.lifetime().has_value(), ageUs >= 0);
        QCOMPARE(session.age(t0).has_value(), ageUs >= 0);
    }

    void textFormsNeverShowSecrets() {
        const Session session(u"very-secret-token"_s, fromEpochMillis(1'700'000'000'123), t0);
        // The token given above must not appear; the text form consists of the expiry alone, with
        // its milliseconds kept.
        QCOMPARE(session.toString(), u"Session(expiresAt: 2023-11-14T22:13:20.123Z)"_s);
        const AuthSessionExpiredException expired;
        QCOMPARE(expired.toString(),
                 u"AuthException: Сессия истекла (invalid_session (HTTP 401))"_s);
        // An absent code is printed as the word null, so the form keeps its parentheses.
        QCOMPARE(CredentialsException(u"m"_s).toString(), u"CredentialsException(null): m"_s);
        QCOMPARE(CredentialsException(u"m"_s, u"c"_s).toString(), u"CredentialsException(c): m"_s);
    }

    void signInFactories_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure");
        QTest::newRow("ok") << QByteArray(R"({"sessionToken":"t","expiresAt":"2030-01-01T00:00:00Z",
            "session":{"user":{"id":1},"workspace":{"id":"w"}}})")
                            << QString();
        QTest::newRow("no session object")
            << QByteArray(R"({"sessionToken":"t","expiresAt":"2030-01-01T00:00:00Z"})")
            << u"session response without a session object"_s;
        QTest::newRow("session is a list")
            << QByteArray(R"({"sessionToken":"t","expiresAt":"2030-01-01T00:00:00Z","session":[]})")
            << u"session response without a session object"_s;
        QTest::newRow("empty token")
            << QByteArray(R"({"sessionToken":"","expiresAt":"2030-01-01T00:00:00Z","session":{}})")
            << u"session response without sessionToken/expiresAt"_s;
        QTest::newRow("expiry not text")
            << QByteArray(R"({"sessionToken":"t","expiresAt":5,"session":{}})")
            << u"session response without sessionToken/expiresAt"_s;
        // The expiry is text, so it passes the check for presence and type and fails later, in
        // timestamp parsing. The message therefore quotes the value instead of naming the missing
        // fields.
        QTest::newRow("expiry unparsable")
            << QByteArray(R"({"sessionToken":"t","expiresAt":"soon","session":{"user":{}}})")
            << u"invalid timestamp: soon"_s;
        // 01:00 at offset +01:00 is midnight UTC, the same instant as in the "ok" row, so both
        // successful rows share one expiry check. A user with no workspace and no membership still
        // signs in, but without a context.
        QTest::newRow("user without workspace gives no context")
            << QByteArray(R"({"sessionToken":"t","expiresAt":"2030-01-01T01:00:00+01:00",
                "session":{"user":{"id":"u"},"memberships":[]}})")
            << QString();
    }
    void signInFactories() {
        QFETCH(QByteArray, json);
        QFETCH(QString, failure);
        std::optional<SignedInSession> result;
        // The lambda assigns result only if fromJson() returns, so after an expected failure it is
        // empty and the checks below must not be reached.
        QCOMPARE(formatFailure([&] { result = SignedInSession::fromJson(parseJson(json), t0); }),
                 failure);
        if (!failure.isEmpty())
            return;
        QCOMPARE(result->session.issuedAt(), std::optional<Instant>(t0));
        QCOMPARE(formatIso8601(result->session.expiresAt()), u"2030-01-01T00:00:00.000Z"_s);
        // The row name is part of the expectation: "ok" is the one successful row that must yield
        // a context, so renaming it would break this line.
        QCOMPARE(result->context.has_value(), QTest::currentDataTag() == "ok"_ba);
        // The id was sent as the number 1 and is expected back as text.
        if (result->context)
            QCOMPARE(result->context->user.id, u"1"_s);
    }

    void challengesAndProofs_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("retryAfter"); // -1: no challenge
        QTest::addColumn<QString>("failure");
        const QByteArray base = R"("challengeId":"c","expiresAt":"2030-01-01T00:00:00Z")";
        // The base fields carry no braces, and extra is appended straight after them, so it has to
        // be empty or begin with a comma.
        auto otp = [&](const char *extra) { return "{\"next\":\"otp\"," + base + extra + "}"; };
        QTest::newRow("45") << otp(R"(,"retryAfterSeconds":45)") << "otp" << 45 << "";
        // Only a positive whole number is taken as the wait, as with 45 above. Zero, a negative
        // number, a fraction, a number in quotes and a missing field all fall back to 60 seconds.
        QTest::newRow("0") << otp(R"(,"retryAfterSeconds":0)") << "otp" << 60 << "";
        QTest::newRow("-5") << otp(R"(,"retryAfterSeconds":-5)") << "otp" << 60 << "";
        QTest::newRow("12.5") << otp(R"(,"retryAfterSeconds":12.5)") << "otp" << 60 << "";
        QTest::newRow("text 30") << otp(R"(,"retryAfterSeconds":"30")") << "otp" << 60 << "";
        QTest::newRow("missing") << otp("") << "otp" << 60 << "";
        // The otp step cannot go on without a challenge, so incomplete challenge data fails the
        // parse. The other steps below have no challenge data and still succeed.
        QTest::newRow("otp without id")
            << QByteArray(R"({"next":"otp","expiresAt":"2030-01-01T00:00:00Z"})") << "" << -1
            << "challenge without challengeId/expiresAt";
        // Step names are matched with regard to case. "OTP" becomes unknown, and so no challenge
        // is demanded of it.
        QTest::newRow("capital OTP") << QByteArray(R"({"next":"OTP"})") << "unknown" << -1 << "";
        QTest::newRow("password") << QByteArray(R"({"next":"password"})") << "password" << -1 << "";
        QTest::newRow("next not text") << QByteArray(R"({"next":1})") << "unknown" << -1 << "";
    }
    void challengesAndProofs() {
        QFETCH(QByteArray, json);
        QFETCH(QString, next);
        QFETCH(int, retryAfter);
        QFETCH(QString, failure);
        std::optional<EmailStart> start;
        QCOMPARE(formatFailure([&] { start = EmailStart::fromJson(parseJson(json)); }), failure);
        if (!failure.isEmpty())
            return;
        QCOMPARE(toText(start->next), u"EmailNextStep."_s + next);
        // The expected wait doubles as a flag: -1 means no challenge at all, and any value from 0
        // up means there must be one.
        QCOMPARE(start->challenge.has_value(), retryAfter >= 0);
        if (start->challenge)
            QCOMPARE(start->challenge->retryAfter.count(), retryAfter);
    }

    void registrationProof() {
        QCOMPARE(RegistrationProof::fromJson(
                     parse(R"({"registrationToken":"r","expiresAt":"2030-01-01T00:00:00Z"})"))
                     .registrationToken,
                 u"r"_s);
        // This input has an empty token and no expiry, and one message covers both. The cast
        // discards the result, since just the exception matters here.
        QCOMPARE(formatFailure([] {
                     (void)RegistrationProof::fromJson(parse(R"({"registrationToken":""})"));
                 }),
                 u"proof without registrationToken/expiresAt"_s);
    }

    void contextChoosesTheWorkspace_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("workspace"); // "none": no context; "!msg": failure
        QTest::addColumn<bool>("hasWorkspace");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("capabilities");
        const QByteArray user = R"("user":{"id":"u"})";
        // Neither workspace states a state, and both count as active. Their roles and capabilities
        // differ, so a result shows which membership it was taken from.
        const QByteArray twoActive =
            R"("memberships":[{"workspace":{"id":"a"},"role":"member","capabilities":["x"]},
                {"workspace":{"id":"b"},"role":"admin","capabilities":["y"]}])";
        // An empty membership list without a top-level workspace is a valid answer with no
        // context. A top-level workspace pending deletion and no memberships, further down, is a
        // failure instead.
        QTest::newRow("no workspace, no memberships") << "{" + user + R"(,"memberships":[]})"
                                                      << ""
                                                      << "none" << false << "" << QStringList{};
        QTest::newRow("no user") << QByteArray(R"({"memberships":[]})") << ""
                                 << "!session context without a user" << false << ""
                                 << QStringList{};
        QTest::newRow("top active, preferred other; top keys win")
            << "{" + user + R"(,"workspace":{"id":"top"},"role":"owner","capabilities":["t"],)" +
                   twoActive + "}"
            << "b"
            << "top" << true << "owner" << QStringList{u"t"_s};
        // Workspace and rights can come from different places: the active top-level workspace
        // stays chosen, while the role and capabilities it lacks are taken from the membership the
        // caller prefers, here "b".
        QTest::newRow("top active without role: preferred membership's")
            << "{" + user + R"(,"workspace":{"id":"top"},)" + twoActive + "}"
            << "b"
            << "top" << true << "admin" << QStringList{u"y"_s};
        // A workspace pending deletion is passed over even at the top level, so the choice falls
        // to the memberships, where the preference for "b" applies.
        QTest::newRow("top pending, second preferred")
            << "{" + user + R"(,"workspace":{"id":"top","state":"pending_deletion"},)" + twoActive +
                   "}"
            << "b"
            << "b" << true << "admin" << QStringList{u"y"_s};
        QTest::newRow("preferred unknown: first active")
            << "{" + user + "," + twoActive + "}"
            << "zz"
            << "a" << true << "member" << QStringList{u"x"_s};
        // With nothing active, the first membership still fills the workspace field, but
        // hasWorkspace is false, so callers must test the flag and not the id. The role "member"
        // is a default, as the JSON names none.
        QTest::newRow("all pending: first membership, no workspace")
            << "{" + user +
                   R"(,"workspace":{"id":"top","state":"pending_deletion"},"memberships":[
                {"workspace":{"id":"p1","state":"pending_deletion"}},
                {"workspace":{"id":"p2","state":"pending_deletion"}}]})"
            << ""
            << "p1" << false << "member" << QStringList{};
        QTest::newRow("top pending, no memberships")
            << "{" + user + R"(,"workspace":{"id":"top","state":"pending_deletion"}})"
            << ""
            << "!session context without a workspace or a membership" << false << ""
            << QStringList{};
        // One membership without a workspace fails the whole context; it is not skipped.
        QTest::newRow("membership without workspace")
            << "{" + user + R"(,"memberships":[{"role":"x"}]})"
            << ""
            << "!membership without a workspace" << false << "" << QStringList{};
        // Numeric ids and roles are turned into text, whereas capabilities that are not text are
        // dropped: of three entries, one remains.
        QTest::newRow("numeric role, mixed capabilities")
            << "{" + user +
                   R"(,"workspace":{"id":7},"role":7,"capabilities":["workspace.delete",5,null]})"
            << ""
            << "7" << true << "7" << QStringList{u"workspace.delete"_s};
    }
    void contextChoosesTheWorkspace() {
        QFETCH(QByteArray, json);
        QFETCH(QString, preferred);
        QFETCH(QString, workspace);
        QFETCH(bool, hasWorkspace);
        QFETCH(QString, role);
        QFETCH(QStringList, capabilities);
        std::optional<SessionContext> context;
        const QString failure = formatFailure([&] {
            context = SessionContext::maybeFrom(
                parseJson(json),
                preferred.isEmpty() ? std::nullopt : std::optional<QString>(preferred));
        });
        // The rest of the text after the exclamation mark is the expected message; context was
        // never assigned in that case.
        if (workspace.startsWith(u'!')) {
            QCOMPARE(failure, workspace.mid(1));
            return;
        }
        QCOMPARE(failure, QString());
        if (workspace == u"none") {
            QVERIFY(!context);
            return;
        }
        QVERIFY(context);
        QCOMPARE(context->workspace.id, workspace);
        QCOMPARE(context->hasWorkspace, hasWorkspace);
        QCOMPARE(context->role, role);
        // Comparing as sets makes the order of the capabilities irrelevant.
        QCOMPARE(context->capabilities, QSet<QString>(capabilities.begin(), capabilities.end()));
    }

    void wrongTypesAreTypeErrors() {
        // Names are stricter than ids: a number is accepted for an id in the tables above, but a
        // number as display name or a list as workspace name is an error.
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 SessionContext::fromJson(parse(R"({"user":{"displayName":5},
                                                        "workspace":{"id":"w"}})"),
                                                          std::nullopt));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError,
                                 Workspace::fromJson(parse(R"({"id":"w","name":["x"]})")));
    }

    void activeInAndCan() {
        const auto context = SessionContext::fromJson(
            parse(R"({"user":{"id":"u"},"identitySubject":"sub","memberships":[
                {"workspace":{"id":"a"},"capabilities":["workspace.invites.read"]},
                {"workspace":{"id":"b","state":"pending_deletion"},"role":"owner",
                 "capabilities":["workspace.delete","workspace.members.read"]}]})"),
            std::nullopt);
        QVERIFY(context.canReadInvites());
        QVERIFY(!context.canWriteInvites());
        // Capability names are compared with regard to case, so this spelling is refused although
        // the lower-case one was granted.
        QVERIFY(!context.can(u"workspace.invites.READ"_s));
        // Membership "b" is pending deletion and would not be picked automatically, yet activeIn()
        // takes it when asked and reports hasWorkspace as true. Identity subject and membership
        // list are carried over from the old context.
        const auto moved = context.activeIn(context.memberships.at(1));
        QCOMPARE(moved.workspace.id, u"b"_s);
        QCOMPARE(moved.role, u"owner"_s);
        QVERIFY(moved.canAdministerMembers());
        QVERIFY(moved.hasWorkspace);
        QCOMPARE(moved.identitySubject, std::optional<QString>(u"sub"_s));
        QCOMPARE(moved.memberships.size(), std::size_t(2));
    }

    void workspaceJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<qint64>("memberCount"); // 0: none
        // A count sent as text is read as 12, but toJson() leaves the count out, so it does not
        // survive a round trip. A missing name is written as null.
        QTest::newRow("active, count text 12")
            << QByteArray(R"({"id":"w","externalId":"e","memberCount":"12"})")
            << QByteArray(R"({"id":"w","externalId":"e","name":null})") << 12LL;
        // Counts of zero or less are expected as 0. Because the check uses value_or(0), it does
        // not tell an absent count from a stored zero.
        QTest::newRow("count 0") << QByteArray(R"({"id":"w","memberCount":0})")
                                 << QByteArray(R"({"id":"w","externalId":"","name":null})") << 0LL;
        QTest::newRow("count -3") << QByteArray(R"({"id":"w","memberCount":-3})")
                                  << QByteArray(R"({"id":"w","externalId":"","name":null})") << 0LL;
        QTest::newRow("count not a number")
            << QByteArray(R"({"id":"w","memberCount":"many"})")
            << QByteArray(R"({"id":"w","externalId":"","name":null})") << 0LL;
        // The timestamp keeps its microsecond and its +00:00 offset becomes Z. An unreadable
        // purgeAt is left out instead of failing the workspace.
        QTest::newRow("pending with times")
            << QByteArray(R"({"id":1,"externalId":"e","name":"N","state":"pending_deletion",
                "deletedAt":"2030-01-01T00:00:00.000001+00:00","purgeAt":"garbage"})")
            << QByteArray(R"({"id":"1","externalId":"e","name":"N","state":"pending_deletion",)"
                          R"("deletedAt":"2030-01-01T00:00:00.000001Z"})")
            << 0LL;
    }
    void workspaceJson() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, written);
        QFETCH(qint64, memberCount);
        const Workspace workspace = Workspace::fromJson(parseJson(json));
        // The written JSON is compared byte for byte, so the order of the keys matters as well.
        QCOMPARE(dumpJson(workspace.toJson()), written);
        QCOMPARE(workspace.memberCount.value_or(0), memberCount);
        QCOMPARE(Workspace::fromJson(workspace.toJson()).state, workspace.state);
    }

    void initials_data() {
        QTest::addColumn<QString>("displayName"); // "<none>": absent
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initials");
        // A single word gives its first two letters, in upper case; two words give the first
        // letter of each.
        QTest::newRow("one Cyrillic word") << u"анна"_s << "" << u"АН"_s;
        QTest::newRow("two words") << u"john smith"_s << "" << u"JS"_s;
        // A name of spaces counts as no name, so the part of the address before the @ is used and
        // split at its dot into "ivan" and "petrov".
        QTest::newRow("blank name, dotted e-mail")
            << u"   "_s << u"ivan.petrov@x.test"_s << u"IP"_s;
        QTest::newRow("only hyphens") << u"---"_s << "" << u"?"_s;
        QTest::newRow("single letter") << u"q"_s << "" << u"Q"_s;
        QTest::newRow("nothing") << u"<none>"_s << "" << u"?"_s;
        // Astral characters and combining marks stay whole.
        QTest::newRow("emoji word")
            << u"\U0001F600\U0001F601x"_s << "" << u"\U0001F600\U0001F601"_s;
        QTest::newRow("emoji two words") << u"\U0001F600a b"_s << "" << u"\U0001F600B"_s;
        // The e and the accent after it are two code units but one visible character, so the
        // second initial is V. Counting code units would give an accented E alone.
        QTest::newRow("combining mark") << u"e\u0301va"_s << "" << u"E\u0301V"_s;
    }
    void initials() {
        QFETCH(QString, displayName);
        QFETCH(QString, email);
        QFETCH(QString, initials);
        AuthUser user;
        // The marker leaves the field unset, which differs from the row where a name is present
        // but blank.
        if (displayName != u"<none>")
            user.displayName = displayName;
        if (!email.isEmpty())
            user.email = email;
        QCOMPARE(user.initials(), initials);
    }
};

QTEST_GUILESS_MAIN(TestAuthRecords)
#include "test_auth_records.moc"
