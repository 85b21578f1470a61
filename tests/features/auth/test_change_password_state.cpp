/*
 * Checks the state behind the change-password form without any window: which inputs it refuses,
 * when it can be submitted, and where a failed request is reported. Each test starts signed in,
 * with a new fixture and a new state pointed at its repository. Inputs go in through fill(),
 * submit() starts the request, and the event loop then has to run until the reply is in.
 */
#include "auth_screen_fixture.h"
#include "features/auth/presentation/change_password_screen_state.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

class TestChangePasswordState : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    // Works on the repository owned by m_f, so it is declared after m_f and reset before it.
    std::unique_ptr<ChangePasswordScreenState> m_state;

    ChangePasswordScreenState &s() { return *m_state; }
    void fill(const QString &current, const QString &next, const QString &repeat) {
        s().setCurrentPassword(current);
        s().setNewPassword(next);
        s().setRepeatPassword(repeat);
    }

private Q_SLOTS:
    void init() {
        m_f = std::make_unique<test::AuthScreenFixture>();
        test::awaitTask(m_f->repo->signInWithPassword(m_f->email, m_f->password));
        m_state = std::make_unique<ChangePasswordScreenState>();
        m_state->setAuth(m_f->repo.get());
    }
    void cleanup() {
        m_state.reset();
        m_f.reset();
    }

    void refusals_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("currentRefusal");
        QTest::addColumn<QString>("nextRefusal");
        QTest::addColumn<QString>("repeatRefusal");
        QTest::addColumn<bool>("ready");
        // Exactly the minimum length, so rows that use it as the new password can fail only for
        // another reason.
        const QString ten = u"0123456789"_s;
        // One over the limit; the last row shows that 1024 is still accepted.
        const QString tooLong = QString(1025, u'x');
        // Empty inputs are not ready, yet show no refusal, so an untouched form displays no
        // errors.
        QTest::newRow("empty") << QString() << QString() << QString() << QString() << QString()
                               << QString() << false;
        // One short of 10. The repeat matches, which leaves length as the only complaint.
        QTest::newRow("nine") << u"old"_s << u"123456789"_s << u"123456789"_s << QString()
                              << u"Не короче 10 символов"_s << QString() << false;
        QTest::newRow("1025 new") << u"old"_s << tooLong << tooLong << QString()
                                  << u"Не длиннее 1024 символов"_s << QString() << false;
        QTest::newRow("1025 current") << tooLong << ten << ten << u"Не длиннее 1024 символов"_s
                                      << QString() << QString() << false;
        QTest::newRow("same as current") << ten << ten << ten << QString()
                                         << u"Этот пароль у вас уже стоит"_s << QString() << false;
        QTest::newRow("repeat differs") << u"old"_s << ten << u"012345678X"_s << QString()
                                        << QString() << u"Пароли не совпадают"_s << false;
        // An empty repeat is not called a mismatch, but still keeps the form from being ready.
        QTest::newRow("repeat empty")
            << u"old"_s << ten << QString() << QString() << QString() << QString() << false;
        QTest::newRow("1024 ready") << u"old"_s << QString(1024, u'y') << QString(1024, u'y')
                                    << QString() << QString() << QString() << true;
    }
    void refusals() {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, repeat);
        QFETCH(QString, currentRefusal);
        QFETCH(QString, nextRefusal);
        QFETCH(QString, repeatRefusal);
        QFETCH(bool, ready);
        fill(current, next, repeat);
        QCOMPARE(s().currentRefusal(), currentRefusal);
        QCOMPARE(s().nextRefusal(), nextRefusal);
        QCOMPARE(s().repeatRefusal(), repeatRefusal);
        QCOMPARE(s().ready(), ready);
        s().submit(); // does nothing unless ready
        // The 1024 row is left out, because there the submit does go ahead.
        if (!ready)
            QVERIFY(!s().busy());
        QTest::qWait(0);
    }

    void wrongCurrentPasswordShowsUnderTheInput() {
        fill(u"not-my-password"_s, u"new-password-1"_s, u"new-password-1"_s);
        s().submit();
        // submit() sets busy before it returns, and ready is false while busy, which keeps a
        // second submit out.
        QVERIFY(s().busy());
        QVERIFY(!s().ready());
        QVERIFY(test::runUntil([&] { return !s().busy(); }));
        QCOMPARE(s().currentRefusal(), u"Неверный пароль"_s);
        QCOMPARE(s().errorMessage(), QString());
        // Unlike a local refusal, the server's does not block the form: the same inputs may be
        // sent again.
        QVERIFY(s().ready());
        // Any edit here makes the server's verdict stale, so the refusal goes although the new
        // value is unchecked.
        s().setCurrentPassword(u"not-my-password!"_s);
        QCOMPARE(s().currentRefusal(), QString());
    }

    void otherFailuresGiveTheFormBack() {
        // The connection breaks without an HTTP answer, so no input can be blamed and the text
        // goes to errorMessage.
        m_f->backend->route("POST", u"/v1/auth/password/change"_s,
                            test::FakeResponse::dropConnection());
        fill(m_f->password, u"new-password-1"_s, u"new-password-1"_s);
        s().submit();
        QVERIFY(test::runUntil([&] { return !s().busy(); }));
        QVERIFY(!s().errorMessage().isEmpty());
        QCOMPARE(s().currentRefusal(), QString());
        QVERIFY(s().ready());
        // The message stays while the inputs are edited.
        s().setNewPassword(u"new-password-2"_s);
        QVERIFY(!s().errorMessage().isEmpty());
    }

    void successClosesOnce() {
        // The spy is attached before submit() so that it cannot miss the signal.
        QSignalSpy succeeded(&s(), &ChangePasswordScreenState::succeeded);
        fill(m_f->password, u"new-password-1"_s, u"new-password-1"_s);
        s().submit();
        QVERIFY(succeeded.wait());
        QCOMPARE(succeeded.size(), 1);
        QVERIFY(!s().busy());
        // Changing the password leaves the user signed in.
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);
    }

    void aResultAfterTheScreenWentIsDropped() {
        // The 50 ms delay makes the reply arrive after the state has been destroyed below, while
        // the 600 ms wait leaves ample time for it.
        m_f->backend->route("POST", u"/v1/auth/password/change"_s,
                            test::FakeResponse::error(401, u"invalid_credentials"_s).after(50ms));
        fill(m_f->password, u"new-password-1"_s, u"new-password-1"_s);
        s().submit();
        m_state.reset();
        QTest::qWait(600);
        // The late 401 must neither touch the destroyed state nor end the session.
        QCOMPARE(m_f->stateName(), u"Authenticated"_s);
    }
};

// No window is opened, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestChangePasswordState)
#include "test_change_password_state.moc"
