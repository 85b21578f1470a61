// Sending and accepting gazebo invitations: the real interface against the
// fake gazebos backend, the real call controller over a fake media room.
#include "../call/call_fixture.h"
#include "../gazebo_store_fixture.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

// Checks how an invitation travels from one user to a call. Before each test, init() builds a fake
// backend with two accounts and two gazebos, then wires the controller under test to Boris's API
// client and to a call controller with a fake media room. Anna's client creates an invitation, the
// backend's poster callback records its id in m_invitations, and invite() turns that id into the
// message Boris accepts. The ticket an accept obtains goes through a callback into the call
// controller, so the tests judge both the controller's own state and the resulting call. cleanup()
// must take the objects down in reverse, because they hold plain pointers to one another.
class TestGazeboInvitationController : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    std::unique_ptr<GazeboClient> m_anna;
    std::unique_ptr<GazeboClient> m_boris;
    std::unique_ptr<CallFixture> m_call;
    std::unique_ptr<GazeboInvitationController> m_controller;
    // The controller gets a callback that reads this field, so resetting it after init() takes
    // Boris's session away without rebuilding anything.
    std::optional<QString> m_token;
    QStringList m_invitations; // ids the backend posted, newest last
    QString m_hall;
    QString m_kitchen;
    // Raised before use, so the first command id in a test is "cmd-1". init() sets it back to 0 to
    // keep the ids the same from test to test.
    int m_nextId = 0;

    // Picks recorded POST bodies by a piece of their path and keeps the order in which they were
    // recorded, so indexes follow the order of sending. The leading slash in the fragment matters:
    // "/invitations" matches /v1/gazebos/{id}/invitations but not
    // /v1/gazebo-invitations/{id}/ticket.
    QList<Json> bodiesTo(const QString &fragment) const {
        QList<Json> out;
        for (const RecordedRequest &r : m_world->backend.requests())
            if (r.method == "POST" && r.path.contains(fragment))
                out << r.json();
        return out;
    }
    // Anna invites Boris into `gazeboId`; answers the invitation message.
    GazeboInvitationMessage invite(const QString &gazeboId) {
        // The old size is also the index the new id will get. With one invitation already posted,
        // before is 1, the command id is "inv-1" and the new id is read from position 1.
        const int before = m_invitations.size();
        const QString commandId = u"inv-"_s + QString::number(before);
        (void)awaitTask(
            m_anna->api->createInvitation(commandId, gazeboId, m_boris->userId, m_anna->token));
        // The id comes through the poster callback and not from the API answer, so the wait is on
        // the list growing. Should nothing arrive, value(before) below gives an empty id instead
        // of reading past the end.
        runUntil([&] { return m_invitations.size() > before; });
        GazeboInvitationMessage message;
        message.invitationId = m_invitations.value(before);
        message.gazeboId = gazeboId;
        message.gazeboTitle = gazeboId == m_hall ? u"Холл"_s : u"Кухня"_s;
        return message;
    }
    // Asks for the right gazebo and the connected phase together, so a call that is still joining
    // does not count.
    bool inCall(const QString &gazeboId) const {
        const auto &joined = m_call->controller->state().joinedGazebo;
        return joined && joined->id() == gazeboId &&
               m_call->controller->phase() == GazeboCallPhase::connected;
    }

private Q_SLOTS:
    void init() {
        // The world comes first because both clients are built on it, and the accounts are added
        // before the clients that use their addresses.
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_world->auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис"_s);
        m_hall = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1);
        m_kitchen = m_world->gazebos.addGazebo(u"ws-demo"_s, u"Кухня"_s, 0);
        // Stands in for posting the invitation into a chat: just the id is kept, taken from
        // content.data.invitationId. invite() depends on this callback being set before it runs.
        m_world->gazebos.setInvitationPoster([this](const Json &message) {
            m_invitations << QString::fromStdString(
                message["content"]["data"]["invitationId"].get<std::string>());
        });
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        m_boris = std::make_unique<GazeboClient>(*m_world, u"boris@example.org"_s);
        m_token = m_boris->token;
        m_call = std::make_unique<CallFixture>();
        m_call->clock.set(systemNow());
        m_nextId = 0;
        // The controller acts as Boris, the invited side. Its token and command ids come from
        // callbacks, which lets a test change the session and compare ids. The call controller is
        // passed as a plain pointer, so m_call has to exist before this line and outlive the
        // controller.
        m_controller = std::make_unique<GazeboInvitationController>(
            m_boris->api.get(), [this] { return m_token; }, m_call->controller.get(),
            [this](GazeboInvitationAdmission admission) {
                // Hands the admission over by move. The join that follows is expected to use it up
                // in place of requesting a ticket of its own, which
                // acceptJoinsWithTheStagedTicket() checks through ticketRequests.
                m_call->controller->stageInvitationTicket(std::move(admission));
            },
            [this] { return u"cmd-"_s + QString::number(++m_nextId); });
    }
    void cleanup() {
        // Disposed and destroyed first, while the call controller and Boris's API that it points
        // to are still there. The world goes last of the objects because the clients were built on
        // it.
        m_controller->dispose();
        m_controller.reset();
        m_call.reset();
        m_boris.reset();
        m_anna.reset();
        m_world.reset();
        // The test object itself lives through all the slots, so without this the ids of one test
        // would carry over and shift the index invite() reads from.
        m_invitations.clear();
    }

    void acceptJoinsWithTheStagedTicket() {
        const GazeboInvitationMessage invitation = invite(m_hall);
        QSignalSpy changes(m_controller.get(), &GazeboInvitationController::changed);
        auto accepting = m_controller->accept(invitation, false);
        // QCoro tasks start running at the call and not at the await, so the busy mark is already
        // visible here, before the event loop has turned.
        QVERIFY(m_controller->isBusy(invitation.invitationId));
        QVERIFY(awaitTask(std::move(accepting)));
        QVERIFY(inCall(m_hall));
        QVERIFY(m_controller->isAccepted(invitation.invitationId));
        QVERIFY(!m_controller->isBusy(invitation.invitationId));
        // The call used the invitation's ticket, not one of its own.
        QVERIFY(m_call->ticketRequests.isEmpty());
        // A lower bound on purpose: going busy and finishing both have to be announced, while
        // further notifications are allowed.
        QVERIFY(changes.count() >= 2);

        // Already inside: true at once, no request.
        const GazeboInvitationMessage again = invite(m_hall);
        // Drops the requests of the first accept and of both invitations, so that the empty ticket
        // list below speaks for the second accept alone.
        m_world->backend.clearRequests();
        QVERIFY(awaitTask(m_controller->accept(again, false)));
        QVERIFY(m_controller->isAccepted(again.invitationId));
        QVERIFY(bodiesTo(u"/ticket"_s).isEmpty());
    }

    void anotherCallNeedsConfirmationThenSwitches() {
        // Puts Boris into the kitchen by an ordinary join, without an invitation. The wait after
        // it is needed because inCall() also asks for the connected phase.
        awaitTask(m_call->controller->join(callGazebo(m_kitchen), false));
        QVERIFY(runUntil([&] { return inCall(m_kitchen); }));
        const GazeboInvitationMessage invitation = invite(m_hall);
        m_world->backend.clearRequests();
        // The second argument of accept() is the user's consent to leave the current call. Without
        // it the accept is refused, and the check on ticket requests below shows that the refusal
        // comes before the backend is asked.
        QVERIFY(!awaitTask(m_controller->accept(invitation, false)));
        QCOMPARE(m_controller->error(invitation.invitationId),
                 std::optional<QString>(
                     u"Сначала завершите «Комната», затем подключитесь к приглашению"_s));
        QVERIFY(bodiesTo(u"/ticket"_s).isEmpty());

        // The same invitation with consent given: the call moves to the hall, and the error left
        // by the refusal is gone afterwards.
        QVERIFY(awaitTask(m_controller->accept(invitation, true)));
        QVERIFY(inCall(m_hall));
        QVERIFY(!m_controller->error(invitation.invitationId));
    }

    void withoutSessionNothingIsSent() {
        const GazeboInvitationMessage invitation = invite(m_hall);
        // Taken away after the invitation exists, so what fails is the accept itself and not the
        // preparation. send() is held to the same rule below, and the request log stays completely
        // empty.
        m_token.reset();
        m_world->backend.clearRequests();
        QVERIFY(!awaitTask(m_controller->accept(invitation, false)));
        QCOMPARE(m_controller->error(invitation.invitationId),
                 std::optional<QString>(u"Сессия истекла"_s));
        QVERIFY(!awaitTask(m_controller->send(m_hall, m_anna->userId)));
        QVERIFY(m_world->backend.requests().isEmpty());
    }

    void backendRefusalsKeepTheCommandId() {
        const GazeboInvitationMessage invitation = invite(m_hall);
        // Replaces the ticket endpoint's normal answer. The expected error differs from the
        // server's «Мест нет», so the text shown is the controller's own and not the one in the
        // response.
        m_world->backend.route(
            "POST", u"/v1/gazebo-invitations/{id}/ticket"_s,
            FakeResponse::error(409, u"gazebo_capacity_reached"_s, u"Мест нет"_s));
        QVERIFY(!awaitTask(m_controller->accept(invitation, false)));
        QCOMPARE(m_controller->error(invitation.invitationId),
                 std::optional<QString>(u"В беседке нет свободных мест"_s));
        // Routing the same path again swaps the answer. The status is still 409, so only the error
        // code and the server's text can lead to the different message expected below.
        m_world->backend.route(
            "POST", u"/v1/gazebo-invitations/{id}/ticket"_s,
            FakeResponse::error(409, u"gazebo_invitation_inactive"_s, u"Неактивно"_s));
        QVERIFY(!awaitTask(m_controller->accept(invitation, false)));
        QCOMPARE(m_controller->error(invitation.invitationId),
                 std::optional<QString>(u"Приглашение больше не действует"_s));
        const QList<Json> sent = bodiesTo(u"/ticket"_s);
        QCOMPARE(sent.size(), 2);
        // Both attempts carry one command id: a refused accept keeps its id, so trying again
        // repeats the same command and does not start a new one.
        QVERIFY(sent[0]["commandId"] == sent[1]["commandId"]);
        QVERIFY(!inCall(m_hall));
    }

    void aChangedSelectionStopsTheAccept() {
        const GazeboInvitationMessage invitation = invite(m_hall);
        // The user picks another room while the ticket is on its way.
        auto accepting = m_controller->accept(invitation, false);
        // Started without awaiting, so the selection changes while the accept is still unfinished.
        // Awaiting the accept first would let it join before the change.
        fireAndForget(m_call->controller->select(callGazebo(m_kitchen), {}), u"select"_s);
        // The accept has to notice that the call state is no longer the one it started from. It
        // ends with false, releases the busy mark and asks for a new confirmation without entering
        // the hall.
        QVERIFY(!awaitTask(std::move(accepting)));
        QVERIFY(!m_controller->isBusy(invitation.invitationId));
        QCOMPARE(m_controller->error(invitation.invitationId),
                 std::optional<QString>(
                     u"Состояние вызова изменилось. Подтвердите подключение ещё раз"_s));
        QVERIFY(!inCall(m_hall));
    }

    void clearDropsARunningAccept() {
        const GazeboInvitationMessage invitation = invite(m_hall);
        auto accepting = m_controller->accept(invitation, false);
        QVERIFY(m_controller->isBusy(invitation.invitationId));
        // Called between the start of the accept and its end. The busy mark goes at once, although
        // the task itself has not been awaited yet.
        m_controller->clear();
        QVERIFY(!m_controller->isBusy(invitation.invitationId));
        // The dropped task still runs to its end and answers false. Unlike a refusal it leaves no
        // error behind, since its outcome no longer belongs to anything on screen.
        QVERIFY(!awaitTask(std::move(accepting)));
        QVERIFY(!m_controller->error(invitation.invitationId));
        QVERIFY(!m_controller->isAccepted(invitation.invitationId));
        QVERIFY(!inCall(m_hall));
    }

    void sendingDeduplicatesAndReusesIds() {
        auto first = m_controller->send(m_hall, m_anna->userId);
        QVERIFY(m_controller->isSending(m_anna->userId));
        // A second send to the same user while the first is running answers false. It also makes
        // no request, which the count of three at the end proves.
        QVERIFY(!awaitTask(m_controller->send(m_hall, m_anna->userId)));
        QVERIFY(awaitTask(std::move(first)));
        QVERIFY(!m_controller->isSending(m_anna->userId));

        // From here the endpoint refuses, so the next two sends are one failed attempt and its
        // retry.
        m_world->backend.route("POST", u"/v1/gazebos/{id}/invitations"_s,
                               FakeResponse::error(503, u"busy"_s, u"Занято"_s));
        QVERIFY(!awaitTask(m_controller->send(m_hall, m_anna->userId)));
        QVERIFY(!awaitTask(m_controller->send(m_hall, m_anna->userId)));
        const QList<Json> sent = bodiesTo(u"/invitations"_s);
        // Index 0 is the successful send, 1 and 2 are the two answered with 503. The duplicate
        // would have made it four.
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent[0]["presentation"] == "message");
        // A success forgets the id; a failure keeps it for the retry.
        QVERIFY(sent[1]["commandId"] != sent[0]["commandId"]);
        QVERIFY(sent[2]["commandId"] == sent[1]["commandId"]);
    }
};

QTEST_MAIN(TestGazeboInvitationController)
#include "test_gazebo_invitation_controller.moc"
