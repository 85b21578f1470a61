/*
 * Drives the start-up, sign-in and change-password screens with synthetic key presses and mouse
 * clicks. Each test loads a screen as the root of a QML scene, finds items by object name and
 * judges the screen by their properties, by pixels or by drawn frames. The sign-in and
 * change-password tests first hand the root the fixture's repository through its auth property.
 * Requests run asynchronously, so a test waits for busy to drop, or for the next item to show,
 * before it goes on.
 */
#include "auth_screen_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

using test::typeText;

namespace {

// Each document holds nothing but the screen, so scene.root() is the screen itself and its auth,
// flowState or formState property can be reached directly.
const QByteArray loginQml = R"(
import QtQuick
import Velmorix.Auth
LoginScreen {}
)";
const QByteArray startupQml = R"(
import QtQuick
import Velmorix.Auth
StartupScreen {}
)";
const QByteArray changePasswordQml = R"(
import QtQuick
import Velmorix.Auth
ChangePasswordScreen {}
)";

} // namespace

// QObject has to stay the first base, as moc requires. ScreenFixture comes in privately and
// supplies what this class uses without declaring, such as m_engine.
class TestAuthScreens : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;

    // The item a person sees under that name: a step page keeps the other
    // steps' inputs hidden, and a leaving page its own until it goes.
    static QQuickItem *shown(test::QmlScene &scene, const QString &name) {
        // The search goes down the whole object tree below the root. Several items may share a
        // name; the first visible one wins. Null means that none is visible, which the tests also
        // use to assert that something is absent.
        const auto all = scene.root()->findChildren<QQuickItem *>(name);
        for (QQuickItem *item : all)
            if (item->isVisible())
                return item;
        return nullptr;
    }
    // Once it is in the window and has stopped moving, as a person would:
    // step pages slide in, and on a loaded machine one may not have started.
    void click(test::QmlScene &scene, const QString &name) {
        QQuickItem *item = shown(scene, name);
        QVERIFY2(item, qPrintable(name));
        // Worked out anew on each call, because the item may still be moving.
        const auto centre = [item] {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        };
        const QRectF window(QPointF(), scene.window()->size());
        QPointF before = centre();
        // Each pass waits 50 ms, then exchange() stores the new centre and hands back the old one.
        // Centres at x = 400, 240, 240 pass on the third reading. Stillness alone is not enough: a
        // page waiting at x = 700 beside a 480 wide window is still too, so the centre must also
        // lie inside the window.
        QVERIFY(test::runUntil([&] {
            QTest::qWait(50);
            const QPointF now = centre();
            return std::exchange(before, now) == now && window.contains(now);
        }));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre().toPoint());
    }
    // Focus is set directly, so unlike click() this does not wait for a page to stop. The keys add
    // to the text already in the input, so a test that wants a fresh value clears it first.
    void type(test::QmlScene &scene, const QString &name, const QString &text) {
        QQuickItem *item = shown(scene, name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        item->forceActiveFocus();
        typeText(scene.window(), text);
    }
    // Only for the sign-in screen; the change-password screen offers its state as formState
    // instead.
    QObject *flow(test::QmlScene &scene) {
        return scene.root()->property("flowState").value<QObject *>();
    }
    // Returns at once when nothing is running. It therefore relies on the key press or click
    // before it having set busy already, before any reply comes.
    bool waitIdle(test::QmlScene &scene) {
        return test::runUntil([&] { return !flow(scene)->property("busy").toBool(); });
    }
    // Until the error slot has finished growing.
    bool errorSettled(test::QmlScene &scene) {
        // The slot around the box ends up 8 taller than the box: a box of 20 has settled when its
        // parent reaches 28. The box must exist, so call this once an error item has been found.
        QQuickItem *box = scene.find(u"auth-error"_s);
        return test::runUntil(
            [&] { return qFuzzyCompare(box->parentItem()->height(), box->height() + 8); });
    }
    // A missing or hidden item gives an empty string, so comparing with a non-empty text also
    // proves that the item is visible.
    QString textOf(test::QmlScene &scene, const QString &name, const char *property = "text") {
        QQuickItem *item = shown(scene, name);
        return item ? item->property(property).toString() : QString();
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_f = std::make_unique<test::AuthScreenFixture>();
    }
    void cleanup() {
        // The scenes are locals of the tests and have gone by now. The engine goes before the
        // repository, whose pointer the tests passed into QML.
        m_engine.reset();
        m_f.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void startupIsBlackWithTheIcon_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void startupIsBlackWithTheIcon() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, startupQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Polled, because the image may become ready after the scene is up; until then the centre
        // pixel checked below could still be black.
        QTRY_COMPARE(scene.find(u"startup-icon"_s)->property("status").toInt(), 1); // Ready
        const QImage shot = test::saveScreenshot(*scene.window(), u"startup"_s + suffix(dark));
        // Black is expected under both palettes, in the corner and 120 pixels above the middle. In
        // a 480 by 640 window (240, 320) is the exact centre, where the icon must break the black.
        QCOMPARE(test::pixelAt(shot, {5, 5}).rgb(), QColor(Qt::black).rgb());
        QCOMPARE(test::pixelAt(shot, {240, 200}).rgb(), QColor(Qt::black).rgb());
        QVERIFY(test::pixelAt(shot, {240, 320}).rgb() != QColor(Qt::black).rgb());
    }

    void signInSteps_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void signInSteps() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, loginQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        flow(scene)->setProperty("email", QString()); // fresh

        // E-mail step: logo, name, Google, divider, input, disabled submit, no back.
        QVERIFY(shown(scene, u"auth-google"_s));
        QQuickItem *mark = shown(scene, u"auth-google-mark"_s);
        QVERIFY(mark);
        QCOMPARE(QSizeF(mark->width(), mark->height()), QSizeF(18, 18));
        QVERIFY(!shown(scene, u"auth-restart"_s));
        QVERIFY(!shown(scene, u"auth-step-title"_s));
        QCOMPARE(textOf(scene, u"auth-submit"_s, "label"), u"Продолжить"_s);
        // The tests read hasOnPressed as "can be pressed": it is false while the e-mail is empty
        // and turns true once an address is typed.
        QVERIFY(!shown(scene, u"auth-submit"_s)->property("hasOnPressed").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"login_email"_s + suffix(dark));

        // Password step with a refused password.
        type(scene, u"auth-email"_s, u"  "_s + m_f->email);
        QVERIFY(shown(scene, u"auth-submit"_s)->property("hasOnPressed").toBool());
        click(scene, u"auth-submit"_s);
        QVERIFY(waitIdle(scene));
        QVERIFY(shown(scene, u"auth-password"_s));
        // The address was typed with two leading spaces, and the subtitle shows it without them.
        // The input keeps them, as the comparison after going back shows.
        QCOMPARE(textOf(scene, u"auth-subtitle"_s), m_f->email);
        QVERIFY(shown(scene, u"auth-forgot"_s));
        QVERIFY(shown(scene, u"auth-restart"_s));
        type(scene, u"auth-password"_s, u"wrong"_s);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(waitIdle(scene));
        const QString error = flow(scene)->property("errorText").toString();
        QVERIFY(!error.isEmpty());
        // The error item carries its message in its object name, and is called auth-error-empty
        // when there is none. Finding the name thus proves which message the box holds.
        QVERIFY(scene.find(u"auth-error-"_s + error));
        QVERIFY(errorSettled(scene));
        test::saveScreenshot(*scene.window(), u"login_password_error"_s + suffix(dark));
        // One more character is enough to clear the refusal, with no new submit.
        type(scene, u"auth-password"_s, u"x"_s);
        QVERIFY(scene.find(u"auth-error-empty"_s));

        // Back to the e-mail page, then a new address: the code step.
        click(scene, u"auth-restart"_s);
        QVERIFY(test::runUntil([&] { return shown(scene, u"auth-email"_s) != nullptr; }));
        QVERIFY(shown(scene, u"auth-email"_s));
        QCOMPARE(textOf(scene, u"auth-email"_s), u"  "_s + m_f->email);
        // Cleared by hand because type() would add the new address to the old one.
        shown(scene, u"auth-email"_s)->setProperty("text", QString());
        // No account exists for this address, so the same submit that led to the password step now
        // leads to the code step.
        const QString newcomer = dark ? u"new-dark@example.com"_s : u"new-light@example.com"_s;
        type(scene, u"auth-email"_s, newcomer);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(waitIdle(scene));
        QCOMPARE(textOf(scene, u"auth-step-title"_s), u"Подтверждение почты"_s);
        QCOMPARE(textOf(scene, u"auth-subtitle-top"_s), u"Код отправлен на "_s + newcomer);
        QVERIFY(!shown(scene, u"auth-logo"_s));
        // Must be read right after the reply, before the countdown moves on from 60.
        QCOMPARE(textOf(scene, u"auth-resend"_s), u"Отправить ещё раз через 60 с"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"login_code"_s + suffix(dark));

        // The sixth digit submits the code at once.
        type(scene, u"auth-code-scope"_s, *m_f->authBackend->lastCode(newcomer));
        // No button is pressed here, so the test waits for the name input of the next page to
        // appear.
        QVERIFY(test::runUntil([&] { return shown(scene, u"auth-name"_s); }));
        QCOMPARE(textOf(scene, u"auth-step-title"_s), u"Создание аккаунта"_s);
        type(scene, u"auth-name"_s, u"Newcomer"_s);
        type(scene, u"auth-new-password"_s, u"0123456789"_s);
        // Differs from the password in its last digit only, 0 for 9, so one Backspace and a 9 put
        // it right further down.
        type(scene, u"auth-confirm-password"_s, u"0123456780"_s);
        click(scene, u"auth-new-password-visibility"_s);
        // The two inputs are revealed separately: the button of the first leaves the confirmation
        // hidden.
        QVERIFY(flow(scene)->property("passwordShown").toBool());
        QVERIFY(!flow(scene)->property("confirmationShown").toBool());
        // The mismatch shows while the form is being filled in, before any submit.
        QVERIFY(scene.find(u"auth-error-Пароли не совпадают. Проверьте оба поля"_s));
        QVERIFY(errorSettled(scene));
        test::saveScreenshot(*scene.window(), u"login_details_mismatch"_s + suffix(dark));

        // The visibility button was clicked in between, so focus is put back before the keys are
        // sent.
        QQuickItem *confirm = shown(scene, u"auth-confirm-password"_s);
        confirm->forceActiveFocus();
        QTest::keyClick(scene.window(), Qt::Key_Backspace);
        typeText(scene.window(), u"9"_s);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        // A session in the repository proves that the whole registration went through, not just
        // that the page changed.
        QVERIFY(test::runUntil([&] { return m_f->repo->session().has_value(); }));
    }

    // The pattern follows the first frame and the fields blur it; a step
    // page slides in, and "Назад" slides it away over a picture of the
    // e-mail page before the live one comes back.
    void stepPagesSlideOverTheEmailPicture() {
        usePalette(true);
        test::QmlScene scene(*m_engine, loginQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        // The pattern's item property stays null until its content has been created, and the blur
        // is checked only after that.
        QVERIFY(test::runUntil([&] {
            const QQuickItem *pattern = scene.find(u"auth-pattern"_s);
            return pattern && pattern->property("item").value<QQuickItem *>() != nullptr;
        }));
        QCOMPARE(shown(scene, u"auth-email"_s)->property("blur").toReal(), 12.0);
        QVERIFY(!scene.find(u"auth-swipe-fade-email"_s));

        // Expects an empty e-mail input, which is why the text is cleared before the second call.
        const auto enterPassword = [&] {
            type(scene, u"auth-email"_s, m_f->email);
            QTest::keyClick(scene.window(), Qt::Key_Return);
            QVERIFY(waitIdle(scene));
        };
        enterPassword();
        QQuickItem *swipe = scene.find(u"auth-swipe-fade-password"_s);
        QVERIFY(swipe);
        // Its x is the page's offset from its resting place: positive while it comes in or leaves,
        // 0 when it fills the window.
        QQuickItem *moving = swipe->findChild<QQuickItem *>(u"swipe-back-page"_s);
        QVERIFY(moving->x() > 0); // still entering
        QVERIFY(test::runUntil([&] { return moving->x() == 0; }));
        QVERIFY(!swipe->findChild<QQuickItem *>(u"swipe-back-shadow"_s)->isVisible());
        // Nothing was clicked, so the page itself must have given the input focus.
        QVERIFY(shown(scene, u"auth-password"_s)->hasActiveFocus());
        test::saveScreenshot(*scene.window(), u"login_password_dark"_s);

        // Back: the picture lies beneath while the page leaves, then the
        // live page takes its place.
        click(scene, u"auth-restart"_s);
        QQuickItem *beneath = swipe->findChild<QQuickItem *>(u"swipe-back-beneath"_s);
        // Both must hold in the same poll, which catches the page midway: the picture is more than
        // 0.3 opaque while the page is over 100 pixels out. The live e-mail input must still be
        // hidden at that moment.
        QVERIFY(test::runUntil([&] { return beneath->opacity() > 0.3 && moving->x() > 100; }));
        QVERIFY(!shown(scene, u"auth-email"_s));
        test::saveScreenshot(*scene.window(), u"login_back_sliding_dark"_s);
        QVERIFY(test::runUntil([&] { return shown(scene, u"auth-email"_s) != nullptr; }));
        // The page has gone, and swipe, moving and beneath with it; the pointers are looked up
        // again before further use.
        QVERIFY(!scene.find(u"auth-swipe-fade-password"_s));

        // While a request runs, Escape leaves the page where it is.
        shown(scene, u"auth-email"_s)->setProperty("text", QString());
        enterPassword();
        swipe = scene.find(u"auth-swipe-fade-password"_s);
        moving = swipe->findChild<QQuickItem *>(u"swipe-back-page"_s);
        QVERIFY(test::runUntil([&] { return moving->x() == 0; }));
        // Set only now, since the e-mail step above needed a real answer. A request that is never
        // answered keeps busy true for the rest of the test.
        m_f->backend->intercept = [](const test::RecordedRequest &) {
            return std::optional(test::FakeResponse::neverAnswer());
        };
        type(scene, u"auth-password"_s, u"secret"_s);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(flow(scene)->property("busy").toBool());
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        // Long enough for a slide set off by Escape to show as an offset other than 0.
        QTest::qWait(600);
        QCOMPARE(moving->x(), 0.0);
        QVERIFY(shown(scene, u"auth-password"_s));
    }

    // A person reading the page moves nothing: the window then draws no
    // frame. The glow follows the pointer and stops once it has arrived.
    void signInPageRestsWhenNothingMoves() {
        usePalette(true);
        test::QmlScene scene(*m_engine, loginQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        QQuickItem *canvas = nullptr;
        QVERIFY(test::runUntil([&] {
            canvas = scene.root()->findChild<QQuickItem *>(u"auth-brand-canvas"_s);
            return canvas != nullptr;
        }));
        int frames = 0;
        // Qt may emit frameSwapped from the render thread. With this as the context object the
        // counter runs in the test's own thread, where it is also read and reset.
        connect(scene.window(), &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        // Settled: the pattern and the fields' blur have been drawn.
        QVERIFY(test::runUntil([&] {
            // Counts as settled once 300 ms pass without a new frame.
            const int before = frames;
            QTest::qWait(300);
            return frames == before;
        }));
        frames = 0;
        // A running animation would draw within this second, and even one frame fails the test.
        QTest::qWait(1000);
        QCOMPARE(frames, 0);
        const QImage still = test::saveScreenshot(*scene.window(), u"login_at_rest_dark"_s);

        // The pointer moves: the glow eases after it, then everything rests.
        const QPointF highlight = canvas->property("highlight").toPointF();
        QTest::mouseMove(scene.window(), QPoint(60, 600));
        // The start has to be seen first: waiting only for animating to be false would pass at
        // once, before the glow had set off.
        QVERIFY(test::runUntil([&] { return canvas->property("animating").toBool(); }));
        QVERIFY(test::runUntil([&] { return !canvas->property("animating").toBool(); }, 10s));
        QVERIFY(canvas->property("highlight").toPointF() != highlight);
        QVERIFY(frames > 0);
        // Lets the last frames of the animation be counted before the counter goes back to 0.
        QTest::qWait(200);
        frames = 0;
        QTest::qWait(1000);
        QCOMPARE(frames, 0);
        QVERIFY(!still.isNull());
    }

    void resetStep() {
        usePalette(true);
        test::QmlScene scene(*m_engine, loginQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        type(scene, u"auth-email"_s, m_f->email);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(waitIdle(scene));
        // The link sends a request of its own, hence the second wait for idle.
        click(scene, u"auth-forgot"_s);
        QVERIFY(waitIdle(scene));
        // Code and new password share one page here, while registration asks for the code first
        // and the password on the next page.
        QVERIFY(shown(scene, u"auth-code"_s));
        QVERIFY(shown(scene, u"auth-new-password"_s));
        QCOMPARE(textOf(scene, u"auth-subtitle"_s), u"Код отправлен на "_s + m_f->email);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"login_reset_dark"_s);
    }

    void changePassword_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void changePassword() {
        QFETCH(bool, dark);
        usePalette(dark);
        // The form changes the password of a signed-in user, so the sign-in is finished before the
        // scene exists.
        test::awaitTask(m_f->repo->signInWithPassword(m_f->email, m_f->password));
        test::QmlScene scene(*m_engine, changePasswordQml, {480, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"change_password_empty"_s + suffix(dark));

        type(scene, u"password-current-input"_s, u"wrong-one"_s);
        // Five characters, under the minimum of 10, so the refusal appears while typing and
        // without a submit.
        type(scene, u"password-new-input"_s, u"short"_s);
        QCOMPARE(textOf(scene, u"password-new-refusal"_s), u"Не короче 10 символов"_s);
        QVERIFY(scene.find(u"password-new-refusal"_s)->isVisible());
        // Added to what is there: "short" and "-enough-now" make the 16 characters that the repeat
        // input then gets in one go.
        type(scene, u"password-new-input"_s, u"-enough-now"_s);
        type(scene, u"password-repeat-input"_s, u"short-enough-now"_s);
        QVERIFY(scene.find(u"password-submit"_s)->property("hasOnPressed").toBool());
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QObject *form = scene.root()->property("formState").value<QObject *>();
        QVERIFY(test::runUntil([&] { return !form->property("busy").toBool(); }));
        // A wrong current password is reported under its own input, and the general error box
        // stays hidden.
        QCOMPARE(textOf(scene, u"password-current-refusal"_s), u"Неверный пароль"_s);
        QVERIFY(!scene.find(u"password-error"_s)->isVisible());
        test::saveScreenshot(*scene.window(), u"change_password_wrong_current"_s + suffix(dark));

        // From here the change request fails with a 500, which belongs to no input and must appear
        // in the general box. The inputs stay as they were, so the earlier refusal does not block
        // a second submit.
        m_f->backend->route("POST", u"/v1/auth/password/change"_s,
                            test::FakeResponse::error(500, u"internal"_s));
        click(scene, u"password-submit"_s);
        QVERIFY(test::runUntil([&] {
            return !form->property("busy").toBool() && scene.find(u"password-error"_s)->isVisible();
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"change_password_error"_s + suffix(dark));
    }
};

// Creates the application object that the windows need and runs the slots. The moc include after
// it is needed because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAuthScreens)
#include "test_auth_screens.moc"
