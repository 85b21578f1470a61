// The user profile card (its end states, headless and drawn) and the contact
// row, against the directory rig.
#include "directory_rig.h"
#include "features/users/presentation/user_profile_card_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using test::FakeResponse;

namespace {

// Serves both as the server's record and as the already known one. The e-mail is built from the
// id, so people differ without further arguments; callers overwrite single keys, such as presence,
// where a case needs it.
Json person(const char *id, const char *name) {
    return Json{{"id", id},
                {"displayName", name},
                {"email", std::string(id) + "@example.com"},
                {"jobTitle", "Инженер"},
                {"about", "Люблю распределённые системы"},
                {"presence", {{"status", "online"}}}};
}

// Goes through the JSON parser, so test people are written in wire form and a key left out is
// parsed as absent.
UserRowView rowOf(const Json &json) {
    return UserRowView(WorkspaceUser::fromJson(json));
}

// The row's index picks its look: 1 is selected, 2 compact, 3 busy, and 0 plain. The order of
// people in drawn() therefore matters. Taps are counted on the root in two separate counters,
// which shows whether a click reached the row or its avatar.
const QByteArray cardsQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Users
Rectangle {
    id: root
    color: Theme.colors.background
    property alias card: card
    property var people: []
    property int messages: 0
    property int rowTaps: 0
    property int avatarTaps: 0
    Column {
        width: parent.width
        Repeater {
            model: root.people
            WorkspaceContactCard {
                required property var modelData
                required property int index
                width: parent.width
                user: modelData
                compact: index === 2
                selected: index === 1
                busy: index === 3
                avatarTappable: true
                onTapped: root.rowTaps++
                onAvatarTapped: root.avatarTaps++
            }
        }
    }
    UserProfileCard { id: card }
}
)";

} // namespace

// The engine, theme controller and settings used here come from the screen fixture; the class adds
// the directory rig with its backend, token and store.
class TestUserCards : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::DirectoryRig> m_rig;

private Q_SLOTS:
    // Only u1 and u2 exist on the server side, so asking for u9 is how the cases below get a
    // person who is gone.
    void init() {
        setUpScreen();
        m_rig = std::make_unique<test::DirectoryRig>();
        m_rig->people = {person("u1", "Анна Петрова"), person("u2", "Борис Смирнов")};
    }
    void cleanup() {
        // The engine goes before the rig, whose store is handed to QML as a plain pointer, and the
        // controller before the settings.
        m_engine.reset();
        m_rig.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Fresh, gone after a 404, stale after a failure; no session is not gone.
    void endStates_data() {
        // "known" seeds the card with a record before the request; the columns from "hasUser" on
        // are what must hold once loading ends. An empty "unavailable" means the text is not
        // compared.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("answer"); // 0 from the rig, else an HTTP status
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("unavailable");
        QTest::newRow("fresh") << u"u1"_s << false << 0 << true << true << false << false
                               << QString();
        // A 404 is an answer about the person, so it removes even a record the card already had.
        // The failures below say nothing about the person and keep it, marked stale.
        QTest::newRow("gone replaces a known record")
            << u"u9"_s << true << 0 << true << false << true << false
            << u"Этого человека больше нет в рабочем пространстве"_s;
        QTest::newRow("failure keeps the known record")
            << u"u1"_s << true << 500 << true << true << false << true << QString();
        QTest::newRow("failure without a record")
            << u"u1"_s << false << 500 << true << false << false << true << QString();
        // Without a token the card still has to finish loading. It ends stale, as after a failure,
        // and shows the known record if there is one.
        QTest::newRow("no session is not gone")
            << u"u1"_s << true << 0 << false << true << false << true << QString();
        QTest::newRow("no session, nobody known")
            << u"u1"_s << false << 0 << false << false << false << true
            << u"Не удалось загрузить профиль"_s;
        QTest::newRow("401 is not gone")
            << u"u1"_s << true << 401 << true << true << false << true << QString();
    }
    void endStates() {
        QFETCH(QString, id);
        QFETCH(bool, known);
        QFETCH(int, answer);
        QFETCH(bool, session);
        QFETCH(bool, hasUser);
        QFETCH(bool, gone);
        QFETCH(bool, stale);
        QFETCH(QString, unavailable);
        // A set answer replaces the rig's own route for single users; with 0 that route stays and
        // answers from the people set in init().
        if (answer == 401)
            m_rig->backend.route("GET", u"/v1/users/{id}"_s, FakeResponse::empty(401));
        else if (answer != 0)
            m_rig->backend.route("GET", u"/v1/users/{id}"_s, FakeResponse::error(answer, u"x"_s));
        if (!session)
            m_rig->token.reset();
        // Directory, id and known record are all set before start(), which begins the request.
        UserProfileCardState card;
        card.setDirectory(m_rig->store.get());
        card.setUserId(id);
        if (known)
            card.setInitialUser(rowOf(person(id.toUtf8().constData(), "Известный")));
        // Loading is already true before start(), so a card without a record does not pass for one
        // whose loading has ended with nothing.
        QVERIFY(card.loading());
        QCOMPARE(card.hasUser(), known);
        card.start();
        QVERIFY(test::runUntil([&] { return !card.loading(); }));
        QCOMPARE(card.hasUser(), hasUser);
        QCOMPARE(card.gone(), gone);
        QCOMPARE(card.stale(), stale);
        if (!unavailable.isEmpty())
            QCOMPARE(card.unavailableText(), unavailable);
        // With a 500 and no record the exact wording is left open, but the card must not stay
        // blank.
        if (answer == 500 && !known)
            QVERIFY(!card.unavailableText().isEmpty());
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void drawn() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, cardsQml, {420, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        Json offline = person("u3", "Вера Иванова");
        // Counted back from the current time, so the last visit lies two hours ago whenever the
        // test runs.
        offline["presence"] = {{"status", "offline"},
                               {"lastSeenAt", toStd(formatIso8601(systemNow() - 2h))}};
        // With no name there is nothing to take initials from, and the avatar has to fall back to
        // "?".
        Json anonymous = Json{{"id", "u4"}, {"presence", {{"status", "away"}}}};
        QVariantList people{QVariant::fromValue(rowOf(person("u1", "Анна Петрова"))),
                            QVariant::fromValue(rowOf(person("u2", "Борис Смирнов"))),
                            QVariant::fromValue(rowOf(offline)),
                            QVariant::fromValue(rowOf(anonymous))};
        scene.root()->setProperty("people", people);
        QObject *card = scene.root()->property("card").value<QObject *>();
        card->setProperty("directory", QVariant::fromValue(m_rig->store.get()));
        // Wait for the last row to exist first: the next check calls findChild() on the result and
        // would otherwise use a null pointer.
        QTRY_VERIFY(find(scene, u"contact-u4"_s));
        QTRY_COMPARE(find(scene, u"contact-u4"_s)
                         ->findChild<QQuickItem *>(u"avatar-initials"_s)
                         ->property("text")
                         .toString(),
                     u"?"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"contact_cards"_s + suffix(dark));

        // Busy rows ignore taps; their avatar still answers.
        click(scene, u"contact-u4"_s);
        // This row has index 3 and is therefore busy. The avatar click that follows must raise its
        // own counter and leave this one at 0.
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 0);
        click(scene, u"contact-avatar-u4"_s);
        QCOMPARE(scene.root()->property("avatarTaps").toInt(), 1);
        click(scene, u"contact-u1"_s);
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 1);

        // The card: known details at once, then fresh, with "Написать".
        m_rig->backend.route("GET", u"/v1/users/{id}"_s,
                             FakeResponse::json(200, person("u1", "Анна Петрова")).after(300ms));
        // show is a function defined in QML, so it is called through its JS value, with the card
        // passed as its instance. The third argument is the message callback, and the message
        // button is checked after this call.
        QJSValue show = qmlEngine(card)->toScriptValue(card).property(u"show"_s);
        QJSValue message = qmlEngine(card)->evaluate(u"(function() {})"_s);
        show.callWithInstance(qmlEngine(card)->toScriptValue(card),
                              {qmlEngine(card)->toScriptValue(people.at(0)), u"u1"_s, message});
        QVERIFY(test::runUntil([&] { return find(scene, u"user-profile-name"_s); }));
        QVERIFY(find(scene, u"user-profile-message"_s));
        // The answer is held back for 300 ms; after 500 ms it should be in, so the screenshot
        // shows the fresh record.
        QTest::qWait(500);
        QVERIFY(find(scene, u"user-profile-about"_s));
        test::saveScreenshot(*scene.window(), u"user_profile_card"_s + suffix(dark));
        click(scene, u"user-profile-close"_s);
        // The same card is shown again next, so it has to be closed first, or leftovers of the
        // first person could satisfy the later checks.
        QVERIFY(test::runUntil([&] { return !find(scene, u"user-profile-name"_s); }));

        // Gone: nobody with this id.
        m_rig->backend.route("GET", u"/v1/users/{id}"_s, FakeResponse::error(404, u"nf"_s));
        // Null means no known record and the callback is left out, so what the card shows depends
        // on the 404 alone.
        show.callWithInstance(qmlEngine(card)->toScriptValue(card),
                              {QJSValue(QJSValue::NullValue), u"u9"_s});
        QVERIFY(test::runUntil([&] {
            // The item may not exist yet or may still hold other text, so both are tested on each
            // turn. The first word separates this message from the load failure, which begins with
            // "Не удалось".
            QQuickItem *text = find(scene, u"user-profile-unavailable"_s);
            return text && text->property("text").toString().startsWith(u"Этого"_s);
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"user_profile_card_gone"_s + suffix(dark));
    }
};

// The drawn cases open a window, so a GUI application is needed here.
QTEST_MAIN(TestUserCards)
#include "test_user_cards.moc"
