#include "../gazebos/call/call_fixture.h"
#include "features/home/presentation/home_screen_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString roomA = u"0194a9f0-1c2b-7d3e-8f40-00000000000a"_s;
const QString roomB = u"0194a9f0-1c2b-7d3e-8f40-00000000000b"_s;

// The joined gazebo comes from the ticket, titled "Комната".
Gazebo room(const QString &id, const QString &title) {
    return Gazebo::fromJson(gazeboJson(id, title));
}

QCoro::Task<bool> answerWith(bool value) {
    co_return value;
}

} // namespace

// The calls section of the home screen over a real call controller on a fake
// room: the call page, the switch confirmation, the three join paths and the
// call-end toast.
class TestHomeCalls : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> m_call;
    QStringList m_asked;

    void connectTo(const Gazebo &gazebo) {
        awaitTask(m_call->call().join(gazebo, false));
        QTRY_COMPARE(m_call->phase(), GazeboCallPhase::connected);
    }
    HomeScreenState::SwitchAsker asker(bool answer) {
        return [this, answer](QString current, QString target) {
            m_asked << current + u" → "_s + target;
            return answerWith(answer);
        };
    }

private Q_SLOTS:
    void init() {
        m_call = std::make_unique<CallFixture>();
        m_asked.clear();
    }
    void cleanup() { m_call.reset(); }

    // Without a call, the compact list selects the gazebo (no join) and opens
    // the call page; a second open pushes nothing.
    void compactSelectOpensOnePage() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        state.setAvailableWidth(599);
        QSignalSpy pages(&state, &HomeScreenState::callPageRequested);
        awaitTask(state.joinGazebo(room(roomA, u"Кухня"_s)));
        QCOMPARE(m_call->call().state().selectedGazebo->id(), roomA);
        QCOMPARE(m_call->phase(), GazeboCallPhase::idle);
        QCOMPARE(pages.size(), 1);
        QVERIFY(state.callPageOpen());
        state.openActiveCall();
        QCOMPARE(pages.size(), 1);
        state.callPageClosed();
        QVERIFY(!state.callPageOpen());
        QVERIFY(m_asked.isEmpty());
    }

    // A running call's own gazebo: the compact list opens the page without a
    // dialog, the wide list does nothing.
    void tappingTheRunningCall() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        state.setSwitchAsker(asker(true));
        connectTo(room(roomA, u"Кухня"_s));
        QSignalSpy pages(&state, &HomeScreenState::callPageRequested);
        state.setAvailableWidth(1200);
        awaitTask(state.switchDesktopGazebo(room(roomA, u"Кухня"_s)));
        QCOMPARE(pages.size(), 0);
        state.setAvailableWidth(599);
        awaitTask(state.joinGazebo(room(roomA, u"Кухня"_s)));
        QCOMPARE(pages.size(), 1);
        QVERIFY(m_asked.isEmpty());
        QVERIFY(state.callShown());
        QVERIFY(!state.miniCallShown(true)); // the page covers it
        state.callPageClosed();
        QVERIFY(state.miniCallShown(true));
    }

    // Another gazebo while connected asks first: a refusal leaves the call,
    // a confirmation switches it (and, compact, opens the page).
    void switchAsksFirst() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        connectTo(room(roomA, u"Кухня"_s));
        state.setSwitchAsker(asker(false));
        state.setAvailableWidth(1200);
        awaitTask(state.switchDesktopGazebo(room(roomB, u"Терраса"_s)));
        QCOMPARE(m_asked, QStringList{u"Комната → Терраса"_s});
        QCOMPARE(m_call->call().state().joinedGazebo->id(), roomA);
        QVERIFY(!m_call->call().state().selectedGazebo);

        state.setSwitchAsker(asker(true));
        QSignalSpy pages(&state, &HomeScreenState::callPageRequested);
        state.setAvailableWidth(599);
        awaitTask(state.joinGazebo(room(roomB, u"Терраса"_s)));
        QTRY_COMPARE(m_call->call().state().joinedGazebo->id(), roomB);
        QTRY_COMPARE(m_call->phase(), GazeboCallPhase::connected);
        QCOMPARE(pages.size(), 1);
    }

    // The call's selection changes while the dialog is open: the request is
    // dropped with the failure toast.
    void selectionChangedWhileAsking() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        connectTo(room(roomA, u"Кухня"_s));
        GazeboCallController *controller = m_call->controller.get();
        state.setSwitchAsker([controller](QString, QString) -> QCoro::Task<bool> {
            co_await controller->select(room(roomB, u"Терраса"_s), {});
            co_return true;
        });
        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        const int before = controller->state().selectionGeneration;
        awaitTask(state.joinGazeboFromChat(room(roomB, u"Терраса"_s)));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(),
                 u"Текущий звонок изменился. Нажмите «Терраса» ещё раз."_s);
        QCOMPARE(controller->state().selectionGeneration, before + 1);
    }

    // The dialog path: the question goes to the screen, which answers.
    void dialogAnswers() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        connectTo(room(roomA, u"Кухня"_s));
        QSignalSpy asked(&state, &HomeScreenState::callSwitchAsked);
        auto intent = state.confirmedGazeboReplacementIntent(room(roomB, u"Терраса"_s));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().at(1).toString(),
                 u"Вы сейчас в «Комната». Завершить его и подключиться к «Терраса»?"_s);
        state.answerCallSwitch(false);
        QCOMPARE(awaitTask(std::move(intent)), std::nullopt);

        auto again = state.confirmedGazeboReplacementIntent(room(roomB, u"Терраса"_s));
        state.answerCallSwitch(true);
        QCOMPARE(awaitTask(std::move(again)),
                 std::optional<int>(m_call->call().state().selectionGeneration));
    }

    // A call that ends on its own shows one failure toast; later idle
    // notifications repeat nothing; a call the user left shows nothing.
    void callEndToastOnce() {
        HomeScreenState state;
        state.setCall(m_call->controller.get());
        state.start();
        QSignalSpy failures(&state, &HomeScreenState::actionFailed);
        connectTo(room(roomA, u"Кухня"_s));
        awaitTask(m_call->call().forceLeaveForGazebo(roomA, GazeboLeaveReason::deleted));
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), u"Беседка удалена"_s);
        m_call->call().clearSelection();
        QTest::qWait(20);
        QCOMPARE(failures.size(), 1);

        connectTo(room(roomB, u"Терраса"_s));
        awaitTask(m_call->call().leave());
        QTest::qWait(20);
        QCOMPARE(failures.size(), 1);
    }
};

QTEST_MAIN(TestHomeCalls)
#include "test_home_calls.moc"
