#include "features/messages/presentation/gazebo_invitation_card_state.h"
#include "features/messages/presentation/gazebo_invitation_content.h"
#include "features/messages/presentation/message_content_map.h"
#include "features/messages/presentation/message_content_renderers.h"

#include <QCoroTask>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

const Instant now = *parseIso8601(u"2026-03-05T12:00:00Z"_s);

GazeboInvitationMessage invitation(GazeboInvitationState state, Instant expiresAt) {
    return {u"inv-1"_s, u"gz-1"_s, u"Переговорная"_s, u"Анна"_s, expiresAt, state};
}

// A call and an invitations controller of the test's own making.
struct Flow {
    std::optional<std::pair<QString, QString>> call;
    std::int64_t callGeneration = 1;
    int selectionGeneration = 1;
    bool confirm = false;
    bool acceptAnswer = true;
    std::optional<bool> acceptedWith; // switching, when accept ran
    int reveals = 0;
    QStringList toasts;
    // Runs while the dialog is open.
    std::function<void()> duringDialog;

    GazeboInvitationAcceptHooks hooks() {
        GazeboInvitationAcceptHooks h;
        h.shown = [] { return true; };
        h.connectedCall = [this] { return call; };
        h.callGeneration = [this] { return std::optional(callGeneration); };
        h.selectionGeneration = [this] { return selectionGeneration; };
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
        h.toast = [this](QString text, bool failure, bool retry) {
            toasts << (failure ? u"failure: "_s : u"success: "_s) + text +
                          (retry ? u" [Повторить]"_s : QString());
        };
        return h;
    }

    void run(GazeboInvitationMessage message) {
        // The hooks answer at once, so the flow ends before this returns.
        auto task = acceptGazeboInvitation(std::move(message), hooks());
        QVERIFY(task.isReady());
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
        QTest::newRow("in its call") << active << -1 << false << true << true << false
                                     << "Вы вошли в беседку" << true << "Вернуться в звонок";
        QTest::newRow("failed") << active << 1 << false << false << false << true << "" << true
                                << "Повторить";
    }

    void card() {
        QFETCH(int, state);
        QFETCH(int, expiresInHours);
        GazeboInvitationCardInputs in;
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
        QVERIFY(flow.toasts[0].startsWith(
            u"failure: Текущий звонок изменился. Нажмите «Переговорная» ещё раз."_s));
    }

    void failedAcceptOffersRetry() {
        Flow flow;
        flow.acceptAnswer = false;
        flow.run(invitation(GazeboInvitationState::active, now));
        QCOMPARE(flow.toasts, QStringList{u"failure: Беседка недоступна [Повторить]"_s});
    }
};

QTEST_MAIN(TestGazeboInvitationContent)
#include "test_gazebo_invitation_content.moc"
