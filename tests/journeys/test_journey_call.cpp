// Joining a gazebo's call and the full-window call page: every way out of
// it leads back to the home screen.

#include "journey.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;
using namespace velmorix::journeys;

namespace {

const QString room = u"Общая комната"_s;

} // namespace

class TestJourneyCall : public QObject {
    Q_OBJECT

    std::unique_ptr<JourneyWorld> m_world;
    Person *m_demo = nullptr;

    void startAs(QSize size) {
        QVERIFY(m_world);
        m_demo = m_world->addPerson(u"demo"_s, size);
        QVERIFY(m_demo);
        QVERIFY(m_demo->signIn(demoEmail, demoPassword));
    }

    // From the chats, the running call's card brings the full page.
    bool openFullPage() {
        return m_demo->click(u"rail-chats"_s) && m_demo->click(u"gazebo-mini-call-return"_s) &&
               m_demo->waitToSee(u"gazebo-call-screen"_s);
    }
    bool backHome() {
        return m_demo->waitGone(u"gazebo-call-screen"_s) && m_demo->waitToSee(u"chat-list"_s);
    }

private Q_SLOTS:
    void initTestCase() {
        m_world = std::make_unique<JourneyWorld>();
        QVERIFY(m_world->start());
    }
    void cleanup() {
        if (QTest::currentTestFailed() && m_demo)
            m_demo->screenshot(QString::fromLatin1(QTest::currentTestFunction()) + u"-end"_s);
        m_demo = nullptr;
        if (m_world)
            m_world->dropPeople();
    }
    void cleanupTestCase() { m_world.reset(); }

    // Joined from the gazebo list; the full page closes with its back
    // arrow, with Escape and by hanging up.
    void fullPageClosesEveryWay() {
        startAs({1200, 800});
        QVERIFY(m_demo->click(u"rail-calls"_s));
        QVERIFY(m_demo->click(room));
        QVERIFY(m_demo->click(u"gazebo-call-action"_s));
        QVERIFY(m_demo->waitToSee(u"Покинуть беседку"_s));

        QVERIFY(openFullPage());
        QVERIFY(m_demo->click(u"gazebo-back"_s));
        QVERIFY(backHome());

        QVERIFY(openFullPage());
        m_demo->press(Qt::Key_Escape);
        QVERIFY(backHome());

        QVERIFY(openFullPage());
        QVERIFY(m_demo->clickIn(u"gazebo-call-screen"_s, u"gazebo-call-action"_s));
        QVERIFY(backHome());
        QVERIFY(m_demo->waitGone(u"gazebo-mini-call"_s));
    }

    // Below 600 px a gazebo opens as a page; back leads to the list again.
    void narrowWindowBackFromGazebo() {
        startAs({480, 800});
        QVERIFY(m_demo->click(u"Беседки"_s));
        QVERIFY(m_demo->click(room));
        QVERIFY(m_demo->waitToSee(u"gazebo-call-screen"_s));
        QVERIFY(m_demo->click(u"gazebo-back"_s));
        QVERIFY(m_demo->waitGone(u"gazebo-call-screen"_s));
        QVERIFY(m_demo->waitToSee(room));
        QVERIFY(m_demo->click(room));
        QVERIFY(m_demo->waitToSee(u"gazebo-call-screen"_s));
        m_demo->press(Qt::Key_Escape);
        QVERIFY(m_demo->waitGone(u"gazebo-call-screen"_s));
        QVERIFY(m_demo->waitToSee(room));
    }
};

VELMORIX_JOURNEY_MAIN(TestJourneyCall)
#include "test_journey_call.moc"
