/*
 * Drives LoginScreenState without any GUI through its steps: address, password, e-mailed code,
 * account details and password reset. A test fills in fields, calls submit(), waits until busy()
 * falls and then reads step, labels, error and countdown. Answers come from the fixture's fake
 * backend, where a test may replace single routes, and a finished sign-in is seen in the fixture's
 * repository. Requests are asynchronous, so a result may be checked only after waiting.
 */
#include "auth_screen_fixture.h"
#include "features/auth/presentation/login_screen_state.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using Step = LoginScreenState::Step;

class TestLoginScreenState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    // Works on the repository inside m_f through a raw pointer. It is declared after m_f, so it is
    // also destroyed before it.
    std::unique_ptr<LoginScreenState> m_state;

    LoginScreenState &s() { return *m_state; }
    // A failed QVERIFY leaves only this helper. After a timeout the test is marked as failed, but
    // the calling function runs on.
    void waitIdle() {
        QVERIFY(test::runUntil([this] { return !s().busy(); }));
    }
    // Counts the POSTs to this path since init(), whatever their answer was.
    int requests(const QString &path) { return int(m_f->backend->requestsTo("POST", path).size()); }
    // A new address, through its e-mailed code, to the details step.
    void toDetails(const QString &email) {
        // The address must be unknown to the fake server. A known one such as m_f->email leads to
        // the password step and fails the check below.
        s().setEmail(email);
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Otp);
        // The code may be dereferenced because the check above returns unless the Otp step, and
        // with it a sent code, was reached.
        s().setCode(*m_f->authBackend->lastCode(email));
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Details);
    }

private Q_SLOTS:
    void init() {
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_state = std::make_unique<LoginScreenState>();
        m_state->setAuth(m_f->repo.get());
    }
    void cleanup() {
        // The state goes first, as it still points to the repository that the fixture owns.
        m_state.reset();
        m_f.reset();
    }

    // Readiness is a loose test: an "@" somewhere is enough. Even "@" alone passes, while "ab" and
    // an empty field do not.
    void emailReadiness_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("ready");
        QTest::newRow("blanks around") << u"  a@b  "_s << true;
        QTest::newRow("no at") << u"ab"_s << false;
        QTest::newRow("lone at") << u"@"_s << true;
        QTest::newRow("empty") << QString() << false;
    }
    void emailReadiness() {
        QFETCH(QString, email);
        QFETCH(bool, ready);
        s().setEmail(email);
        QCOMPARE(s().submitEnabled(), ready);
        QCOMPARE(s().submitLabel(), u"Продолжить"_s);
        QCOMPARE(s().subtitle(), QString());
    }

    void passwordSignInAdoptsTheSession() {
        // The blanks must be gone by the time the address is shown as the subtitle of the password
        // step.
        s().setEmail(u"  "_s + m_f->email + u" "_s);
        s().submit();
        // submit() raises busy before it returns, without waiting for the event loop. This is what
        // lets it turn away a second call made right after the first.
        QVERIFY(s().busy());
        QVERIFY(s().submitProgress());
        waitIdle();
        QCOMPARE(s().step(), Step::Password);
        QCOMPARE(s().subtitle(), m_f->email);
        QCOMPARE(s().submitLabel(), u"Войти"_s);

        s().setPassword(u"x"_s); // any length may be tried
        QVERIFY(s().submitEnabled());
        // "x" is a wrong password: the step stays, and the refusal is kept as a failure until the
        // next edit.
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Password);
        QVERIFY(!s().errorText().isEmpty());
        QVERIFY(s().hasFailure());
        s().setPassword(u"xy"_s);
        QCOMPARE(s().errorText(), QString()); // any edit clears the failure

        s().setPassword(m_f->password);
        s().submit();
        waitIdle();
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);
        QCOMPARE(s().step(), Step::Password); // the router moves on, not the screen
    }

    void submitIsSingleFlight() {
        // The delay keeps the first request open while the second submit() and the Google sign-in
        // are tried.
        m_f->backend->route("POST", u"/v1/auth/email/start"_s,
                            test::FakeResponse::json(200, {{"next", "password"}}).after(100ms));
        s().setEmail(m_f->email);
        s().submit();
        s().submit();
        s().submitGoogle();
        waitIdle();
        // One request for two submits means that the second was dropped, not queued until the
        // first had finished.
        QCOMPARE(requests(u"/v1/auth/email/start"_s), 1);
    }

    void registrationThroughCodeAndDetails() {
        const QString email = u"new@example.com"_s;
        s().setEmail(email);
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Otp);
        QCOMPARE(s().stepTitle(), u"Подтверждение почты"_s);
        QCOMPARE(s().subtitle(), u"Код отправлен на new@example.com"_s);
        QCOMPARE(s().secondsLeft(), 60);
        QCOMPARE(s().resendLabel(), u"Отправить ещё раз через 60 с"_s);
        // A resend is possible only after the countdown has reached zero.
        QVERIFY(!s().resendEnabled());

        // Five digits are one too few, so the button stays disabled.
        s().setCode(u"12345"_s);
        QVERIFY(!s().submitEnabled());
        const QString code = *m_f->authBackend->lastCode(email);
        // The fake server's code could happen to be 000000, so the wrong one is chosen to differ:
        // 111111 in that case, 000000 in all others.
        const QString wrong = code == u"000000"_s ? u"111111"_s : u"000000"_s;
        s().setCode(wrong);
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Otp);
        QVERIFY(s().hasFailure());

        // One wrong attempt does not use the code up, and the right one still leads on to the
        // details.
        s().setCode(code);
        s().submit();
        waitIdle();
        QCOMPARE(s().step(), Step::Details);
        QCOMPARE(s().stepTitle(), u"Создание аккаунта"_s);
        QCOMPARE(s().subtitle(), u"Введите имя и придумайте пароль — минимум 10 символов"_s);
        QCOMPARE(s().submitLabel(), u"Создать аккаунт"_s);

        s().setDisplayName(u"  Новый  "_s);
        // Exactly ten characters, the shortest password the details step accepts.
        s().setPassword(u"0123456789"_s);
        s().setConfirmation(u"0123456789"_s);
        s().submit();
        waitIdle();
        // Compared before the session is checked, so that a failed registration shows its error
        // text in the test log.
        QCOMPARE(s().errorText(), QString());
        QVERIFY(m_f->repo->session().has_value());
    }

    void detailsReadinessAndMismatch_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("error");
        const QString mismatch = u"Пароли не совпадают. Проверьте оба поля"_s;
        // Equal but one short of ten characters: not ready, and no error either, since the fields
        // do match.
        QTest::newRow("nine equal")
            << u"A"_s << u"123456789"_s << u"123456789"_s << false << QString();
        // Eleven characters against ten: a confirmation longer than the password is reported at
        // once.
        QTest::newRow("ten differing")
            << u"A"_s << u"0123456789"_s << u"0123456789x"_s << false << mismatch;
        QTest::newRow("ten vs ten")
            << u"A"_s << u"0123456789"_s << u"9876543210"_s << false << mismatch;
        // The four characters typed so far agree with the password, so the mismatch is not
        // reported yet, although the form is not ready.
        QTest::newRow("still typing")
            << u"A"_s << u"0123456789"_s << u"0123"_s << false << QString();
        // A name made of blanks counts as empty, even with two good passwords.
        QTest::newRow("blank name")
            << u"   "_s << u"0123456789"_s << u"0123456789"_s << false << QString();
        QTest::newRow("complete") << u"A"_s << u"0123456789"_s << u"0123456789"_s << true
                                  << QString();
    }
    void detailsReadinessAndMismatch() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, ready);
        QFETCH(QString, error);
        toDetails(u"d@example.com"_s);
        s().setDisplayName(name);
        s().setPassword(password);
        s().setConfirmation(confirmation);
        QCOMPARE(s().submitEnabled(), ready);
        QCOMPARE(s().errorText(), error);
        // The mismatch text is derived from the fields and not from a refused request, so
        // errorText() can be set while hasFailure() stays false.
        QVERIFY(!s().hasFailure());
    }

    void countdownRunsDownToTheResendLink() {
        // Ticks of 5 ms shrink the 60 s wait to about 0.3 s.
        s().setTickInterval(5ms);
        QStringList labels;
        // The signal also reports changes that leave the label alone, so a label is recorded only
        // when it differs from the last one. Repeats would spoil the count below.
        connect(&s(), &LoginScreenState::changed, this, [&] {
            if (labels.isEmpty() || labels.last() != s().resendLabel())
                labels.append(s().resendLabel());
        });
        s().setEmail(u"c@example.com"_s);
        s().submit();
        // The step is checked too, because a zero alone does not prove that a countdown has run.
        QVERIFY(test::runUntil([&] { return s().step() == Step::Otp && s().secondsLeft() == 0; }));
        // Labels recorded before the code was sent may come first, so the check starts where the
        // countdown does.
        const int first = int(labels.indexOf(u"Отправить ещё раз через 60 с"_s));
        QVERIFY(first >= 0);
        QCOMPARE(labels.mid(first, 3),
                 (QStringList{u"Отправить ещё раз через 60 с"_s, u"Отправить ещё раз через 59 с"_s,
                              u"Отправить ещё раз через 58 с"_s}));
        QCOMPARE(labels.last(), u"Отправить код ещё раз"_s);
        // 60 labels for the seconds 60 down to 1 and the plain link at 0 make 61, so no second was
        // skipped.
        QCOMPARE(labels.size() - first, 61);
        QVERIFY(s().resendEnabled());

        // A resend keeps the step, clears the code and restarts the wait.
        m_f->authBackend->resendInterval = 0s;
        s().setTickInterval(1h);
        // A half-typed code, so that the clearing by resend() can be seen.
        s().setCode(u"12"_s);
        s().resend();
        waitIdle();
        QCOMPARE(s().step(), Step::Otp);
        QCOMPARE(s().code(), QString());
        QCOMPARE(requests(u"/v1/auth/email/otp/resend"_s), 1);
    }

    void rateLimitRestartsTheCountdown() {
        // With one tick per hour the countdown stands still, so the 30 expected below cannot have
        // become 29.
        s().setTickInterval(1h);
        s().setEmail(u"r@example.com"_s);
        s().submit();
        waitIdle();
        // Replaces the verify route only; the code itself was requested and sent as usual.
        m_f->backend->route("POST", u"/v1/auth/email/otp/verify"_s,
                            test::FakeResponse::json(429, {{"error", {{"code", "rate_limited"}}}},
                                                     {{"Retry-After", "30"}}));
        s().setCode(u"123456"_s);
        s().submit();
        waitIdle();
        QCOMPARE(s().errorText(), u"Слишком много попыток. Повторите через 30 с"_s);
        // The 30 from Retry-After replaces what was left of the 60 s that began when the code was
        // sent.
        QCOMPARE(s().secondsLeft(), 30);
        // Unlike a resend, a rate limit keeps the typed code, so it can be submitted again after
        // the wait.
        QCOMPARE(s().code(), u"123456"_s);
    }

    void failuresWithoutAMessage_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("unknown next step") << 0;
        QTest::newRow("no repository") << 1;
    }
    void failuresWithoutAMessage() {
        QFETCH(int, kind);
        QString expected;
        if (kind == 0) {
            // The answer is a 200, but its next step is none this client knows, so the failure
            // arises while the answer is read.
            m_f->backend->route("POST", u"/v1/auth/email/start"_s,
                                test::FakeResponse::json(200, {{"next", "magic_link"}}));
            expected = u"Обновите приложение, чтобы продолжить"_s;
        } else {
            // Without a repository submit() must still finish with an error text and leave the
            // state idle.
            s().setAuth(nullptr);
            expected = u"Что-то пошло не так"_s;
        }
        s().setEmail(m_f->email);
        s().submit();
        waitIdle();
        // A failed submit does not move the screen on.
        QCOMPARE(s().step(), Step::Email);
        QCOMPARE(s().errorText(), expected);
    }

    void forgotPasswordThenBackStartsOver() {
        s().setTickInterval(1h);
        s().setEmail(m_f->email);
        s().submit();
        waitIdle();
        // Typed only to show that the move to the reset step empties the password.
        s().setPassword(u"typed"_s);
        // Asks for a reset code by itself, without a submit(), which is why the 60 s countdown is
        // already running on arrival.
        s().forgotPassword();
        waitIdle();
        QCOMPARE(s().step(), Step::Reset);
        QCOMPARE(s().password(), QString());
        QCOMPARE(s().submitLabel(), u"Сохранить пароль"_s);
        QCOMPARE(s().secondsLeft(), 60);

        const QString code = *m_f->authBackend->lastCode(m_f->email);
        s().setCode(code);
        // Nine characters, one below the minimum, which holds for a new password though not for
        // signing in.
        s().setPassword(u"123456789"_s);
        QVERIFY(!s().submitEnabled());
        s().setPassword(u"new-password-1"_s);
        // The reset step ignores the confirmation: "x" differs from the password, yet submit is
        // enabled. resetAdoptsTheSession sets none at all.
        s().setConfirmation(u"x"_s);
        // Switched on so that restart() has a flag to turn off again.
        s().togglePasswordShown();
        QVERIFY(s().submitEnabled());

        // Only the address survives a restart. Secrets, code, countdown and the show flag go back
        // to their starting values.
        s().restart();
        QCOMPARE(s().step(), Step::Email);
        QCOMPARE(s().email(), m_f->email);
        QCOMPARE(s().password(), QString());
        QCOMPARE(s().confirmation(), QString());
        QCOMPARE(s().code(), QString());
        QCOMPARE(s().secondsLeft(), 0);
        QVERIFY(!s().passwordShown());
        s().submit();
        waitIdle();
        // The first submit and the one after the restart. The reset request in between uses
        // another path and is not counted.
        QCOMPARE(requests(u"/v1/auth/email/start"_s), 2);
        QCOMPARE(s().step(), Step::Password);
    }

    void resetAdoptsTheSession() {
        s().setEmail(m_f->email);
        s().submit();
        waitIdle();
        s().forgotPassword();
        waitIdle();
        s().setCode(*m_f->authBackend->lastCode(m_f->email));
        s().setPassword(u"new-password-1"_s);
        // The reset signs the user in directly, so no password step follows it.
        s().submit();
        waitIdle();
        QCOMPARE(s().errorText(), QString());
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);
    }

    void showFlagsAreIndependent() {
        s().togglePasswordShown();
        QVERIFY(s().passwordShown());
        QVERIFY(!s().confirmationShown());
        s().toggleConfirmationShown();
        s().togglePasswordShown();
        QVERIFY(!s().passwordShown());
        QVERIFY(s().confirmationShown());
    }

    void resultsAfterTheScreenWentAreDropped() {
        // A 429 with a wait is used because handling it would write both an error text and a
        // countdown into the state. The delay of 50 ms makes it arrive after the state is gone.
        m_f->backend->route("POST", u"/v1/auth/email/start"_s,
                            test::FakeResponse::json(429, {{"error", {{"code", "rate_limited"}}}},
                                                     {{"Retry-After", "30"}})
                                .after(50ms));
        s().setEmail(m_f->email);
        s().submit();
        // Destroys the state while its request is still open, as happens when the user leaves the
        // screen.
        m_state.reset();
        QVERIFY(test::runUntil([&] {
            return m_f->backend->requestsTo("POST", u"/v1/auth/email/start"_s).size() == 1;
        }));
        // Leaves time for the 50 ms answer to arrive. Nothing is compared afterwards: the test
        // passes if the late result does not touch the destroyed state.
        QTest::qWait(150);
    }
};

QTEST_GUILESS_MAIN(TestLoginScreenState)
#include "test_login_screen_state.moc"
