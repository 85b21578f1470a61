#pragma once

#include "core/channels/method_channel.h"
#include "core/ui/root_pages.h"
#include "core/ui/store_binding.h"
#include "features/gazebos/call/gazebo_call_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>

#include <functional>

Q_MOC_INCLUDE("features/gazebos/call/gazebo_call_controller.h")
Q_MOC_INCLUDE("core/channels/method_channel.h")

namespace velmorix {

// The screen-share stage's full presentation: over the application window,
// or over the whole display through the host's window channel, whose mode it
// restores afterwards when it was the one that changed it. The page closes
// when the share ends or the stage goes away.
class ScreenShareStageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboCallController *controller READ controller WRITE setController NOTIFY
                   changed)
    Q_PROPERTY(
        velmorix::ChannelMessenger *messenger READ messenger WRITE setMessenger NOTIFY changed)
    Q_PROPERTY(bool presenting READ presenting NOTIFY changed)
public:
    // Opens the page; answers its route, or null when it could not.
    using PagePusher = std::function<RootPageRoute *(QObject *context, QVariantMap properties,
                                                     std::function<void()> onClosed)>;

    explicit ScreenShareStageState(QObject *parent = nullptr);
    ~ScreenShareStageState() override;

    [[nodiscard]] GazeboCallController *controller() const { return m_controller; }
    void setController(GazeboCallController *controller);
    [[nodiscard]] ChannelMessenger *messenger() const { return m_messenger; }
    void setMessenger(ChannelMessenger *messenger);
    [[nodiscard]] bool presenting() const { return m_presenting; }
    // Tests open pages without a window.
    void setPagePusher(PagePusher pusher) { m_pushPage = std::move(pusher); }
    [[nodiscard]] RootPageRoute *route() const { return m_route; }

    Q_INVOKABLE void showFullscreen(bool fillDisplay);
    QCoro::Task<void> present(bool fillDisplay);
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> run(QPointer<ScreenShareStageState> self,
                                 QPointer<ChannelMessenger> messenger, bool fillDisplay);
    static QCoro::Task<void> restoreWindow(QPointer<ChannelMessenger> messenger);
    void follow();
    void setPresenting(bool presenting);

    StoreBinding<GazeboCallController> m_controller;
    QPointer<ChannelMessenger> m_messenger;
    PagePusher m_pushPage;
    QPointer<RootPageRoute> m_route;
    bool m_presenting = false;
    // A presentation is being opened: a second press does nothing meanwhile.
    bool m_opening = false;
    bool m_disposed = false;
};

} // namespace velmorix
