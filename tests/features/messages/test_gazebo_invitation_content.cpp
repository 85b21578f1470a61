/*
 * Checks how an invitation to a gazebo is shown in a message and what accepting it does to a call
 * in progress. The plain functions come first: gazeboInvitationCard turns inputs into card text,
 * and acceptGazeboInvitation runs against Flow, whose hooks stand in for the call. CardRig then
 * puts GazeboInvitationCardState over working controllers and a loopback backend, where accept()
 * asks through a gate and a confirmed answer leads to a ticket request and a changed call. The
 * last test drives the same path through QML and the dialog.
 */
#include "../gazebos/call/call_fixture.h"
#include "../gazebos/gazebo_store_fixture.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "features/messages/presentation/gazebo_invitation_card_state.h"
#include "features/messages/presentation/gazebo_invitation_content.h"
#include "features/messages/presentation/message_content_map.h"
#include "features/messages/presentation/message_content_renderers.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/exchanges_idle.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QCoroTask>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// A fixed time, so the card rows that expire an hour before or after it don't depend on the day
// the tests run.
const Instant now = *parseIso8601(u"2026-03-05T12:00:00Z"_s);

GazeboInvitationMessage invitation(GazeboInvitationState state, Instant expiresAt) {
    return {u"inv-1"_s, u"gz-1"_s, u"Переговорная"_s, u"Анна"_s, expiresAt, state};
}

// A call and an invitations controller of the test's own making.
struct Flow {
    // Gazebo id and title of the connected call; empty outside a call. The accept hook and
    // duringDialog can change it.
    std::optional<std::pair<QString, QString>> call;
    // Like selectionGeneration, a counter that has to be the same before and after the question; a
    // different value makes the flow drop the switch.
    std::int64_t callGeneration = 1;
    int selectionGeneration = 1;
    bool confirm = false;
    bool acceptAnswer = true;
    // Empty means accept never ran, which differs from having run with false, that is without a
    // call to leave.
    std::optional<bool> acceptedWith; // switching, when accept ran
    int reveals = 0;
    QStringList toasts;
    // Runs while the dialog is open.
    std::function<void()> duringDialog;

    // The hooks capture this, so the Flow must live until the task ends; run() sees to that by
    // finishing the flow before it returns.
    GazeboInvitationAcceptHooks hooks() {
        GazeboInvitationAcceptHooks h;
        h.shown = [] { return true; };
        h.connectedCall = [this] { return call; };
        h.callGeneration = [this] { return std::optional(callGeneration); };
        h.selectionGeneration = [this] { return selectionGeneration; };
        // duringDialog runs before the answer is given, so whatever it changes is already in place
        // when the flow resumes with a confirmation.
        h.confirmSwitch = [this](QString, QString) -> QCoro::Task<bool> {
            if (duringDialog)
                duringDialog();
            co_return confirm;
        };
        h.revealCall = [this] { ++reveals; };
        h.accept = [this](bool switching) -> QCoro::Task<bool> {
            acceptedWith = switching;
            if (acceptAnswer)
                call = std::pair{u"gz-1"_s, u"Переговорная"_s};
            co_return acceptAnswer;
        };
        h.error = [] { return std::optional(u"Беседка недоступна"_s); };
        // Folds the three arguments into one line to compare: kind, text and, where a retry is
        // offered, a suffix in brackets.
        h.toast = [this](QString text, bool failure, bool retry) {
            toasts << (failure ? u"failure: "_s : u"success: "_s) + text +
                          (retry ? u" [Повторить]"_s : QString());
        };
        return h;
    }

    void run(GazeboInvitationMessage message) {
        // The hooks answer at once, so the flow ends before this returns.
        auto task = acceptGazeboInvitation(std::move(message), hooks());
        // QVERIFY returns from run() alone, so a failure here is recorded and the calling test
        // goes on to its own checks.
        QVERIFY(task.isReady());
    }
};

// The root exposes content so that the test can set its properties, and counts the reveal requests
// that reach the scope, as there is no call view here to come forward.
const QByteArray cardQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos
import Velmorix.Messages
Rectangle {
    id: root
    property alias content: content
    property int reveals: 0
    color: Theme.colors.background
    GazeboExistingCallRevealScope {
        onRevealRequested: root.reveals++
    }
    GazeboInvitationContent {
        id: content
        x: 24
        y: 24
    }
}
)";

// Depth first, and a hidden item ends the search below it, so a name counts only while it is
// visible. The first match wins; null means not shown, which the dialog test uses to tell that the
// dialog has closed.
QQuickItem *findShown(QQuickItem *item, const QString &name) {
    if (!item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findShown(child, name))
            return found;
    return nullptr;
}

bool clickOn(QQuickWindow *window, const QString &name) {
    QQuickItem *item = findShown(window->contentItem(), name);
    if (!item)
        return false;
    // The centre is mapped to scene coordinates because mouseClick expects a position in the
    // window, not in the item.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    return true;
}

// Boris's invitation card over the real call and invitations controllers
// and the gazebos backend on loopback, while he talks in another gazebo.
struct CardRig {
    // Declared first, so it is built before the clients that connect to it and destroyed after
    // them.
    GazeboWorld world;
    std::unique_ptr<GazeboClient> anna;
    std::unique_ptr<GazeboClient> boris;
    CallFixture call;
    std::unique_ptr<GazeboInvitationController> invitations;
    QString hall;
    QString kitchen;
    QString studio;
    QStringList posted;
    GazeboInvitationMessage invitation;
    std::unique_ptr<GazeboInvitationCardState> card;

    CardRig() {
        world.auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        world.auth.addDemoAccount(u"boris@example.org"_s, u"pw"_s, u"Борис"_s);
        hall = world.gazebos.addGazebo(u"ws-demo"_s, u"Холл"_s, 1);
        kitchen = world.gazebos.addGazebo(u"ws-demo"_s, u"Кухня"_s, 0);
        studio = world.gazebos.addGazebo(u"ws-demo"_s, u"Студия"_s, 0);
        // Set before the invitation is created, since the rig learns the id only from the message
        // the backend posts.
        world.gazebos.setInvitationPoster([this](const Json &message) {
            posted << QString::fromStdString(
                message["content"]["data"]["invitationId"].get<std::string>());
        });
        anna = std::make_unique<GazeboClient>(world, u"anna@example.org"_s);
        boris = std::make_unique<GazeboClient>(world, u"boris@example.org"_s);
        // Puts the call's clock at the system time, from which the invitation's expiry below is
        // counted as well.
        call.clock.set(systemNow());
        // The last callback hands an admission over to the call controller, so a ticket obtained
        // for the invitation is used by the same call that inCall() looks at.
        invitations = std::make_unique<GazeboInvitationController>(
            boris->api.get(), [this] { return std::optional(boris->token); }, call.controller.get(),
            [this](GazeboInvitationAdmission admission) {
                call.controller->stageInvitationTicket(std::move(admission));
            });
        (void)awaitTask(
            anna->api->createInvitation(u"inv-cmd"_s, hall, boris->userId, anna->token));
        // The result is not checked here, so value(0) is used below: it gives an empty id instead
        // of reading past the end when nothing was posted.
        runUntil([this] { return !posted.isEmpty(); });
        invitation = {posted.value(0),
                      hall,
                      u"Холл"_s,
                      u"Анна"_s,
                      systemNow() + std::chrono::hours(1),
                      GazeboInvitationState::active};
        card = std::make_unique<GazeboInvitationCardState>();
        card->setInvitation(GazeboInvitationCardState::mapOf(invitation));
        card->setInvitations(invitations.get());
        card->setCall(call.controller.get());
    }
    ~CardRig() {
        // The card goes first because it uses the invitations controller, which in turn uses the
        // call controller and a client's API; those are members and go after this body.
        card.reset();
        invitations->dispose();
        invitations.reset();
    }

    // A timeout is not reported, so a test that wants to be sure of the call has to check inCall()
    // itself.
    void joinKitchen() {
        awaitTask(call.controller->join(callGazebo(kitchen), false));
        runUntil([this] { return inCall(kitchen); });
    }
    // The id alone isn't enough: a gazebo counts only once the phase is connected, so waiting on
    // this waits for the whole join or switch.
    bool inCall(const QString &gazeboId) const {
        const auto &joined = call.controller->state().joinedGazebo;
        return joined && joined->id() == gazeboId &&
               call.controller->phase() == GazeboCallPhase::connected;
    }
    // Accepting an invitation asks the backend for a ticket, so this count tells whether a switch
    // was attempted, even one that did not end in a call.
    int ticketRequests() const {
        int count = 0;
        for (const RecordedRequest &r : world.backend.requests())
            count += r.method == "POST" && r.path.contains(u"/ticket"_s) ? 1 : 0;
        return count;
    }
};

} // namespace

class TestGazeboInvitationContent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void card_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("expiresInHours");
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("acceptedLocally");
        QTest::addColumn<bool>("connectedHere");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("canAct");
        QTest::addColumn<QString>("action");
        const int active = int(GazeboInvitationState::active);
        QTest::newRow("fresh") << active << 1 << false << false << false << false << "" << true
                               << "Подключиться";
        // The action label is filled in even where canAct is false, so the two have to be read
        // together.
        QTest::newRow("own: status, no action")
            << active << 1 << true << false << false << false << "" << false << "Подключиться";
        QTest::newRow("expired, not accepted")
            << active << -1 << false << false << false << false << "Приглашение больше не действует"
            << false << "Подключиться";
        QTest::newRow("revoked") << int(GazeboInvitationState::revoked) << 1 << false << false
                                 << false << false << "Приглашение отозвано" << false
                                 << "Подключиться";
        QTest::newRow("accepted here") << active << 1 << false << true << false << false
                                       << "Приглашение принято" << true << "Подключиться";
        // Being in the call outweighs the expiry: the invitation ended an hour ago, yet the card
        // still acts and leads back to the call.
        QTest::newRow("in its call") << active << -1 << false << true << true << false
                                     << "Вы вошли в беседку" << true << "Вернуться в звонок";
        // The error has its own field, so the status stays empty while the action turns into a
        // retry.
        QTest::newRow("failed") << active << 1 << false << false << false << true << "" << true
                                << "Повторить";
    }

    void card() {
        QFETCH(int, state);
        QFETCH(int, expiresInHours);
        GazeboInvitationCardInputs in;
        // A column of -1 gives 11:00 and 1 gives 13:00 against a present of 12:00.
        in.invitation =
            invitation(GazeboInvitationState(state), now + std::chrono::hours(expiresInHours));
        in.now = now;
        QFETCH(bool, own);
        QFETCH(bool, acceptedLocally);
        QFETCH(bool, connectedHere);
        QFETCH(bool, error);
        in.own = own;
        in.acceptedLocally = acceptedLocally;
        in.connectedHere = connectedHere;
        if (error)
            in.error = u"Беседка недоступна"_s;
        const GazeboInvitationCardModel card = gazeboInvitationCard(in);
        QTEST(card.status, "status");
        QTEST(card.canAct, "canAct");
        QTEST(card.actionLabel, "action");
        QCOMPARE(card.errorText, error ? u"Беседка недоступна"_s : QString());
        QCOMPARE(card.busyLabel, u"Подключаем…"_s);
    }

    void rendererClaimsInvitations() {
        Message m;
        m.id = u"m1"_s;
        m.content = MessageContent(u"gazebo_invitation"_s, 1,
                                   Json{{"invitationId", "inv-1"},
                                        {"gazeboId", "gz-1"},
                                        {"gazeboTitle", "Переговорная"},
                                        {"inviter", {{"userId", "u2"}, {"displayName", "Анна"}}},
                                        {"expiresAt", "2026-03-05T13:00:00Z"},
                                        {"state", "active"},
                                        {"invitationVersion", 1}},
                                   u"Приглашение в беседку"_s);
        // Goes through the registry and not a renderer picked by hand, so it also shows that the
        // standard set claims this content type.
        const auto p = MessageContentRendererRegistry::standard().render({m, false});
        QCOMPARE(p.body, MessageContentBody::gazeboInvitation);
        QCOMPARE(p.chrome, MessageBubbleChrome::ownedSurface);
        QCOMPARE(p.metadataPlacement, MessageMetadataPlacement::overlay);
        QCOMPARE(*p.deliverySlotWidth, 14.0);
        // The map the card reads gives the same invitation back.
        const auto back =
            GazeboInvitationCardState::invitationFrom(contentMap(p).value(u"invitation"_s).toMap());
        QVERIFY(back);
        QCOMPARE(back->gazeboTitle, u"Переговорная"_s);
        QCOMPARE(back->expiresAt, *parseIso8601(u"2026-03-05T13:00:00Z"_s));
    }

    void acceptOutsideACall() {
        Flow flow;
        flow.run(invitation(GazeboInvitationState::active, now));
        QCOMPARE(flow.acceptedWith, std::optional(false));
        QCOMPARE(flow.toasts, QStringList{u"success: Вы вошли в беседку"_s});
    }

    void acceptInItsCallReveals() {
        Flow flow;
        flow.call = std::pair{u"gz-1"_s, u"Переговорная"_s};
        flow.run(invitation(GazeboInvitationState::active, now));
        // Already in gz-1, the invited gazebo: there is nothing to join or leave, so the call is
        // shown and accept is not reached.
        QCOMPARE(flow.reveals, 1);
        QVERIFY(!flow.acceptedWith);
    }

    void cancelledSwitchChangesNothing() {
        Flow flow;
        flow.call = std::pair{u"gz-2"_s, u"Общая комната"_s};
        flow.run(invitation(GazeboInvitationState::active, now));
        QVERIFY(!flow.acceptedWith);
        QVERIFY(flow.toasts.isEmpty());
        QCOMPARE(flow.call->first, u"gz-2"_s);
    }

    void confirmedSwitch() {
        Flow flow;
        flow.call = std::pair{u"gz-2"_s, u"Общая комната"_s};
        flow.confirm = true;
        flow.run(invitation(GazeboInvitationState::active, now));
        QCOMPARE(flow.acceptedWith, std::optional(true));
    }

    void changesDuringTheDialogDropTheSwitch_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("call generation") << 0;
        QTest::newRow("selection generation") << 1;
        QTest::newRow("another call") << 2;
    }

    void changesDuringTheDialogDropTheSwitch() {
        QFETCH(int, change);
        Flow flow;
        flow.call = std::pair{u"gz-2"_s, u"Общая комната"_s};
        flow.confirm = true;
        // The answer is yes in all three rows, and still nothing is accepted: it was given about a
        // state that no longer holds. The third row leaves both counters alone, so the call itself
        // has to be compared too.
        flow.duringDialog = [&] {
            if (change == 0)
                ++flow.callGeneration;
            else if (change == 1)
                ++flow.selectionGeneration;
            else
                flow.call = std::pair{u"gz-3"_s, u"Кухня"_s};
        };
        flow.run(invitation(GazeboInvitationState::active, now));
        QVERIFY(!flow.acceptedWith);
        QCOMPARE(flow.toasts.size(), 1);
        // Only the beginning is pinned; the toast hook may add the retry suffix.
        QVERIFY(flow.toasts[0].startsWith(
            u"failure: Текущий звонок изменился. Нажмите «Переговорная» ещё раз."_s));
    }

    void failedAcceptOffersRetry() {
        Flow flow;
        flow.acceptAnswer = false;
        flow.run(invitation(GazeboInvitationState::active, now));
        QCOMPARE(flow.toasts, QStringList{u"failure: Беседка недоступна [Повторить]"_s});
    }

    // Accepting while in another gazebo asks through a gate that the dialog
    // answers; only a confirmation of an unchanged call switches.
    void switchFollowsTheAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("switched");
        QTest::newRow("confirmed") << u"confirm"_s << true;
        QTest::newRow("cancelled") << u"cancel"_s << false;
        QTest::newRow("card destroyed while asking") << u"destroy card"_s << false;
        QTest::newRow("dialog destroyed while asking") << u"destroy dialog"_s << false;
        QTest::newRow("card reused for another invitation while asking")
            << u"reuse card"_s << false;
        QTest::newRow("call changed while asking") << u"change call"_s << false;
        QTest::newRow("no dialog to ask") << u"unheard"_s << false;
    }
    void switchFollowsTheAnswer() {
        QFETCH(QString, answer);
        QFETCH(bool, switched);
        CardRig rig;
        rig.joinKitchen();
        QVERIFY(rig.inCall(rig.kitchen));
        // A QPointer, because the gate is not the test's: it is deleted when the flow ends, and
        // null is what the test waits for.
        QPointer<GazeboCallSwitchGate> gate;
        int asks = 0;
        // Stands for the dialog. The gate watches it, so deleting it without an answer counts as a
        // refusal.
        auto dialog = std::make_unique<QObject>();
        if (answer != u"unheard") {
            QObject::connect(rig.card.get(), &GazeboInvitationCardState::switchAsked,
                             [&](GazeboCallSwitchGate *asked) {
                                 ++asks;
                                 gate = asked;
                                 asked->watch(dialog.get());
                             });
        }
        rig.world.backend.clearRequests();
        rig.card->accept();
        if (answer == u"unheard") {
            // Waits out the exchanges in progress, so a request made by mistake would be in the
            // count.
            QVERIFY(waitExchangesIdle(*rig.boris->http));
            QCOMPARE(rig.ticketRequests(), 0);
            QVERIFY(rig.inCall(rig.kitchen));
            return;
        }
        // Compared without waiting: the question comes up before accept() returns.
        QCOMPARE(asks, 1);
        QVERIFY(gate);
        QCOMPARE(gate->title(), u"Сменить звонок?"_s);
        // «Комната» is the title of the joined call: callGazebo() gets only an id, so the
        // backend's «Кухня» does not appear.
        QCOMPARE(gate->message(),
                 u"Вы сейчас в «Комната». Завершить его и подключиться к «Холл»?"_s);
        QCOMPARE(gate->cancelLabel(), u"Отмена"_s);
        QCOMPARE(gate->confirmLabel(), u"Выйти и подключиться"_s);
        // Nothing moves while the question is open.
        QVERIFY(waitExchangesIdle(*rig.boris->http));
        QVERIFY(gate);
        QCOMPARE(rig.ticketRequests(), 0);

        if (answer == u"confirm") {
            gate->answer(true);
        } else if (answer == u"cancel") {
            gate->answer(false);
        } else if (answer == u"destroy card") {
            rig.card.reset();
        } else if (answer == u"destroy dialog") {
            dialog.reset();
        } else if (answer == u"reuse card") {
            // The same card object with another invitation id: a yes to the old question must not
            // apply to the new invitation, so the question ends without a switch.
            GazeboInvitationMessage other = rig.invitation;
            other.invitationId = u"another"_s;
            rig.card->setInvitation(GazeboInvitationCardState::mapOf(other));
        } else {
            // The call moves to the third gazebo before a yes is given, the counterpart of the
            // changes Flow makes in duringDialog.
            awaitTask(rig.call.controller->switchTo(callGazebo(rig.studio)));
            QVERIFY(runUntil([&] { return rig.inCall(rig.studio); }));
            gate->answer(true);
        }
        // The question ends with the flow that asked it.
        QVERIFY(runUntil([&] { return gate.isNull(); }));
        if (switched) {
            QVERIFY(runUntil([&] { return rig.inCall(rig.hall); }));
            QCOMPARE(rig.ticketRequests(), 1);
            QVERIFY(rig.invitations->isAccepted(rig.invitation.invitationId));
            return;
        }
        QVERIFY(waitExchangesIdle(*rig.boris->http));
        QCOMPARE(rig.ticketRequests(), 0);
        QVERIFY(!rig.inCall(rig.hall));
        // A refused switch leaves the call where it was, which is the studio only in the row that
        // moved it there.
        QVERIFY(rig.inCall(answer == u"change call" ? rig.studio : rig.kitchen));
    }

    // A second question refuses the first, which then ends without a switch.
    void aNewQuestionRefusesTheOpenOne() {
        CardRig rig;
        rig.joinKitchen();
        // Kept in order of asking, so index 0 is the question that the second accept() has to end.
        QList<QPointer<GazeboCallSwitchGate>> gates;
        QObject::connect(rig.card.get(), &GazeboInvitationCardState::switchAsked,
                         [&](GazeboCallSwitchGate *asked) { gates << asked; });
        rig.card->accept();
        rig.card->accept();
        QCOMPARE(gates.size(), 2);
        QVERIFY(runUntil([&] { return gates[0].isNull(); }));
        QVERIFY(gates[1] && !gates[1]->answered());
        gates[1]->answer(false);
        QVERIFY(runUntil([&] { return gates[1].isNull(); }));
        QCOMPARE(rig.ticketRequests(), 0);
    }

    // In the invitation's own call the card brings that call forward.
    void inItsCallTheCardRevealsIt() {
        CardRig rig;
        // Joined directly and not through the invitation: the card goes by the gazebo of the
        // current call, not by an earlier acceptance.
        awaitTask(rig.call.controller->join(callGazebo(rig.hall), false));
        QVERIFY(runUntil([&] { return rig.inCall(rig.hall); }));
        QCOMPARE(rig.card->actionLabel(), u"Вернуться в звонок"_s);
        QSignalSpy reveals(rig.card.get(), &GazeboInvitationCardState::revealCallRequested);
        QSignalSpy asks(rig.card.get(), &GazeboInvitationCardState::switchAsked);
        rig.card->accept();
        QCOMPARE(reveals.size(), 1);
        QCOMPARE(asks.size(), 0);
    }

    // The card's accept shows the call switch dialog over the window; the
    // confirmation switches, and in the invitation's call the card's button
    // brings the call forward.
    void cardAsksThroughTheSwitchDialog_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void cardAsksThroughTheSwitchDialog() {
        QFETCH(bool, dark);
        // Declared before the rig and the scene, so they are destroyed in the order scene, rig,
        // engine. The scene's items are given plain pointers to the rig's controllers and must not
        // outlive them.
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        CardRig rig;
        rig.joinKitchen();
        QmlScene scene(*engine, cardQml, {560, 420});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *content = scene.root()->property("content").value<QObject *>();
        content->setProperty("invitation", GazeboInvitationCardState::mapOf(rig.invitation));
        content->setProperty("invitations", QVariant::fromValue<QObject *>(rig.invitations.get()));
        content->setProperty("call", QVariant::fromValue<QObject *>(rig.call.controller.get()));
        QQuickWindow *window = scene.window();
        const QString accept = u"gazebo-invitation-accept-"_s + rig.invitation.invitationId;
        rig.world.backend.clearRequests();

        auto *cardState = content->findChild<GazeboInvitationCardState *>();
        QSignalSpy asks(cardState, &GazeboInvitationCardState::switchAsked);
        QTRY_VERIFY(findShown(window->contentItem(), accept));
        QTest::qWait(100);

        // Escape refuses and leaves the call as it was.
        QVERIFY(clickOn(window, accept));
        QTRY_COMPARE(asks.size(), 1);
        QTRY_VERIFY(findShown(window->contentItem(), u"gazebo-invitation-switch-confirm"_s));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!findShown(window->contentItem(), u"gazebo-invitation-switch-confirm"_s));
        QVERIFY(waitExchangesIdle(*rig.boris->http));
        QCOMPARE(rig.ticketRequests(), 0);
        QVERIFY(rig.inCall(rig.kitchen));

        QVERIFY(clickOn(window, accept));
        QTRY_VERIFY(findShown(window->contentItem(), u"gazebo-invitation-switch-confirm"_s));
        // A picture taken while something still moves would differ from run to run.
        QVERIFY(test::waitSettled(*window));
        saveScreenshot(*window,
                       u"invitation_card_switch_dialog"_s + (dark ? u"_dark"_s : u"_light"_s));
        QVERIFY(clickOn(window, u"gazebo-invitation-switch-confirm"_s));
        QVERIFY(runUntil([&] { return rig.inCall(rig.hall); }));
        QTRY_VERIFY(!findShown(window->contentItem(), u"gazebo-invitation-switch-confirm"_s));

        QTRY_COMPARE(cardState->actionLabel(), u"Вернуться в звонок"_s);
        // The same button now has the other action: no question, just the reveal that the scope in
        // cardQml counts.
        QVERIFY(clickOn(window, accept));
        QTRY_COMPARE(scene.root()->property("reveals").toInt(), 1);
    }
};

// Needs a GUI application, since windows are shown and receive input.
QTEST_MAIN(TestGazeboInvitationContent)
#include "test_gazebo_invitation_content.moc"
