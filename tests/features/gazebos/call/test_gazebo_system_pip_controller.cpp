/*
 * Runs a GazeboSystemPipController against a ChannelMessenger, either with no handler at the other
 * end or with NativeSide, which records the methods sent to it and can hold back its answer to
 * "enter". The tests attach to bind a gazebo id, a generation, an owner and a nonce, then enter,
 * leave or call in from the native side. The outcome is read from the awaited task, pip.surface()
 * and the recorded calls.
 */
#include "core/channels/channel_names.h"
#include "features/gazebos/call/gazebo_system_pip_controller.h"
#include "support/await_task.h"

#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {
// The tests pass only the addresses of these two, so being separate objects is what tells the
// owners apart.
const int ownerA = 0;
const int ownerB = 1;

// A native side that answers "enter" after a while, or never answers at all.
struct NativeSide {
    ChannelMessenger messenger;
    QStringList sent;
    std::vector<MethodReply> pendingEnters;
    bool holdEnter = false;

    void install() {
        messenger.setHandler(channels::gazeboPip(),
                             [this](const MethodCall &call, MethodReply reply) {
                                 sent << call.method;
                                 // Only "enter" is ever held. Other methods get true at once, so a
                                 // test can await them while an enter is still open.
                                 if (call.method == u"enter" && holdEnter)
                                     pendingEnters.push_back(reply);
                                 else
                                     reply.success(true);
                             });
    }
    void answerEnters(bool value) {
        // The list is emptied before the first reply, so an enter that arrives while replies go
        // out lands in a fresh list and not in the one being walked.
        for (auto &reply : std::exchange(pendingEnters, {}))
            reply.success(value);
    }
    // The id and nonce match those the tests attach with, which leaves the generation as the one
    // thing that can make a call stale.
    void callIn(const QString &method, std::int64_t generation) {
        const QVariantMap args{{u"gazeboId"_s, u"g1"_s},
                               {u"sessionNonce"_s, u"n1"_s},
                               {u"generation"_s, qint64(generation)}};
        awaitTask(messenger.invokeAppMethod(channels::gazeboPip(), method, args));
    }
};
} // namespace

class TestGazeboSystemPipController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no handler set, entering answers false and the surface stays full, and the later calls
    // must still complete without an error.
    void withoutANativeSideEnteringAnswersFalse() {
        ChannelMessenger messenger;
        GazeboSystemPipController pip(
            &messenger, [](GazeboPipNativeAction) -> QCoro::Task<void> { co_return; });
        awaitTask(pip.attachExistingRenderer(u"g1"_s, 1, true, &ownerA, u"n1"_s));
        QVERIFY(!awaitTask(pip.enterSystemPip()));
        QCOMPARE(pip.surface(), GazeboPipSurface::full);
        awaitTask(pip.updateMicrophone(false));
        awaitTask(pip.setInAppMini());
        awaitTask(pip.detach());
        pip.dispose();
    }

    void identityRules() {
        ChannelMessenger messenger;
        GazeboSystemPipController pip(
            &messenger, [](GazeboPipNativeAction) -> QCoro::Task<void> { co_return; });
        awaitFailure<std::invalid_argument>(
            pip.attachExistingRenderer(u"g1"_s, 0, true, &ownerA, u"n1"_s));
        awaitTask(pip.attachExistingRenderer(u"g1"_s, 1, true, &ownerA, u"n1"_s));
        // The id, generation and nonce equal the bound ones; only the owner's address differs.
        awaitFailure<std::logic_error>(
            pip.attachExistingRenderer(u"g1"_s, 1, true, &ownerB, u"n1"_s));
    }

    void twoEntersSendOneRequest() {
        NativeSide native;
        native.holdEnter = true;
        native.install();
        GazeboSystemPipController pip(
            &native.messenger, [](GazeboPipNativeAction) -> QCoro::Task<void> { co_return; });
        awaitTask(pip.attachExistingRenderer(u"g1"_s, 7, true, &ownerA, u"n1"_s));
        auto first = pip.enterSystemPip();
        auto second = pip.enterSystemPip();
        // The request must have arrived before it is answered: on an empty list answerEnters does
        // nothing, and both tasks would go on waiting.
        QVERIFY(runUntil([&] { return native.pendingEnters.size() == 1; }));
        native.answerEnters(true);
        QVERIFY(awaitTask(std::move(first)));
        QVERIFY(awaitTask(std::move(second)));
        QCOMPARE(native.sent.count(u"enter"_s), 1);
        QCOMPARE(pip.surface(), GazeboPipSurface::system);
    }

    void exitDuringAnEnterMakesItAnswerFalse() {
        NativeSide native;
        native.holdEnter = true;
        native.install();
        GazeboSystemPipController pip(
            &native.messenger, [](GazeboPipNativeAction) -> QCoro::Task<void> { co_return; });
        awaitTask(pip.attachExistingRenderer(u"g1"_s, 7, true, &ownerA, u"n1"_s));
        auto entering = pip.enterSystemPip();
        QVERIFY(runUntil([&] { return native.pendingEnters.size() == 1; }));
        // The exit completes while the enter is still open, so the native true that follows is out
        // of date and must not move the surface to system.
        awaitTask(pip.setInAppMini());
        native.answerEnters(true);
        QVERIFY(!awaitTask(std::move(entering)));
        QCOMPARE(pip.surface(), GazeboPipSurface::full);
    }

    void nativeActionsOnlyForTheBoundCall() {
        NativeSide native;
        native.install();
        QList<GazeboPipNativeAction> actions;
        GazeboSystemPipController pip(&native.messenger,
                                      [&](GazeboPipNativeAction a) -> QCoro::Task<void> {
                                          actions << a;
                                          co_return;
                                      });
        awaitTask(pip.attachExistingRenderer(u"g1"_s, 7, true, &ownerA, u"n1"_s));
        // 6 is not the bound generation 7, so this hangUp must not reach the callback.
        native.callIn(u"hangUp"_s, 6);
        QVERIFY(actions.isEmpty());
        native.callIn(u"entered"_s, 7);
        QCOMPARE(pip.surface(), GazeboPipSurface::system);
        native.callIn(u"hangUp"_s, 7);
        QCOMPARE(actions, (QList<GazeboPipNativeAction>{GazeboPipNativeAction::entered,
                                                        GazeboPipNativeAction::hangUp}));
    }
};

QTEST_GUILESS_MAIN(TestGazeboSystemPipController)
#include "test_gazebo_system_pip_controller.moc"
