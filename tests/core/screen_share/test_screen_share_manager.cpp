#include "core/channels/channel_names.h"
#include "core/screen_share/screen_share_manager.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

class TestScreenShareManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linuxNeedsNoPermissionAndAsksNobody() {
        for (const bool wayland : {false, true}) {
            ChannelMessenger messenger;
            int asked = 0;
            messenger.setHandler(channels::permissions(), [&](const MethodCall &, MethodReply r) {
                ++asked;
                r.success(false);
            });
            ScreenShareManager manager(
                std::make_unique<MethodChannelScreenShareBackend>(&messenger, wayland));
            QCOMPARE(manager.capabilities().usesAppSourcePicker, !wayland);
            QVERIFY(!manager.capabilities().requiresPermission);
            QVERIFY(awaitTask(manager.refreshPermission()));
            QCOMPARE(manager.status(), ScreenSharePermissionStatus::notRequired);
            QVERIFY(awaitTask(manager.requestAdmission()));
            QCOMPARE(asked, 0);
        }
    }

    void settingsAndRelaunchGoToTheHost() {
        ChannelMessenger messenger;
        QStringList methods;
        messenger.setHandler(channels::permissions(), [&](const MethodCall &call, MethodReply r) {
            methods << call.method;
            r.success();
        });
        ScreenShareManager manager(
            std::make_unique<MethodChannelScreenShareBackend>(&messenger, false));
        awaitTask(manager.openPermissionSettings());
        awaitTask(manager.relaunch());
        QCOMPARE(methods, (QStringList{u"openScreenCaptureSettings"_s, u"relaunch"_s}));
        messenger.setHandler(channels::permissions(), {});
        awaitFailure<MissingPluginException>(manager.relaunch());
    }
};

QTEST_MAIN(TestScreenShareManager)
#include "test_screen_share_manager.moc"
