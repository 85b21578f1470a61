#pragma once

#include "audio_test_handler.h"
#include "core/channels/method_channel.h"
#include "permissions_handler.h"
#include "system_idle_handler.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>
#include <memory>

namespace velmorix {

struct MainWindowServices {
    PermissionsEnvironment permissions;
    std::shared_ptr<IdleSources> idle;
    std::function<std::unique_ptr<TestSoundPlayer>()> makeSoundPlayer;
    // Starts following the machine's sleep; none: never told.
    std::function<std::unique_ptr<QObject>(std::function<void(bool sleeping)>)> watchSleep;
    // Empty: the user's default settings file.
    QString frameSettingsPath;
};

// The one application window: opens the four host channels, keeps its frame
// across launches, survives being closed (the process keeps running) and
// comes back on the next launch.
class MainWindow final : public QObject {
    Q_OBJECT
public:
    MainWindow(QWindow *window, ChannelMessenger *messenger, MainWindowServices services,
               QObject *parent = nullptr);
    ~MainWindow() override;

    // Shows the window again in front (a second launch, a reopen).
    void present();
    // Answers whether the window was in full screen before; leaving full
    // screen brings back a maximised window maximised.
    bool setFullScreen(bool wanted);

    void restoreFrame();
    void saveFrame() const;

    [[nodiscard]] QWindow *window() const { return m_window; }

Q_SIGNALS:
    // Ctrl+Q in the window.
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handleWindowCall(const MethodCall &call, const MethodReply &reply);
    TestSoundPlayer *soundPlayer();

    QPointer<QWindow> m_window;
    MainWindowServices m_services;
    std::unique_ptr<MethodChannel> m_permissionsChannel;
    std::unique_ptr<MethodChannel> m_windowChannel;
    std::unique_ptr<MethodChannel> m_audioTestChannel;
    std::unique_ptr<MethodChannel> m_systemIdleChannel;
    std::unique_ptr<TestSoundPlayer> m_audioTestSound;
    std::unique_ptr<QObject> m_sleepWatch;
    QRect m_normalFrame;
    bool m_maximizedBeforeFullScreen = false;
};

} // namespace velmorix
