/*
 * Drives ScreenShareManager through a MethodChannelScreenShareBackend, with a lambda answering on
 * the permissions channel in place of the host. The checks therefore rest on which calls reach
 * that lambda, and in what order. Each messenger is declared before the manager whose backend is
 * given its address, so the manager is destroyed first.
 */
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
        // The session kind is passed to the backend's constructor, so both kinds run here whatever
        // session the test itself runs in.
        for (const bool wayland : {false, true}) {
            ChannelMessenger messenger;
            int asked = 0;
            messenger.setHandler(channels::permissions(), [&](const MethodCall &, MethodReply r) {
                ++asked;
                // The host would refuse if it were asked, so an admission that passes cannot have
                // come from its answer.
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

    void aWaylandSessionIsKnownByItsEnvironment_data() {
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<bool>("wayland");
        QTest::newRow("neither") << QByteArray() << QByteArray() << false;
        QTest::newRow("an X11 session") << QByteArray("x11") << QByteArray() << false;
        QTest::newRow("a Wayland session") << QByteArray("wayland") << QByteArray() << true;
        QTest::newRow("a Wayland display only") << QByteArray() << QByteArray("wayland-0") << true;
    }
    void aWaylandSessionIsKnownByItsEnvironment() {
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(bool, wayland);
        // An empty value removes the variable. qgetenv gives an empty array for an unset variable,
        // so the same lambda can also restore that state.
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        const QByteArray oldType = qgetenv("XDG_SESSION_TYPE");
        const QByteArray oldDisplay = qgetenv("WAYLAND_DISPLAY");
        set("XDG_SESSION_TYPE", sessionType);
        set("WAYLAND_DISPLAY", waylandDisplay);
        // Kept in a local and compared only after the restore: a failing QCOMPARE returns at once
        // and would leave the changed environment to later tests.
        const bool detected = MethodChannelScreenShareBackend::runningOnWayland();
        set("XDG_SESSION_TYPE", oldType);
        set("WAYLAND_DISPLAY", oldDisplay);
        QCOMPARE(detected, wayland);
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
        // An empty handler takes the host away, and the same relaunch that passed above now has to
        // fail with MissingPluginException.
        messenger.setHandler(channels::permissions(), {});
        awaitFailure<MissingPluginException>(manager.relaunch());
    }
};

QTEST_MAIN(TestScreenShareManager)
#include "test_screen_share_manager.moc"
