/*
 * Hands a shared set of call services to C++ and QML code without passing them through each
 * screen. A scope wraps a provider function, maybeOf finds the scope for an object, and
 * GazeboCallServices exposes the result as QML properties. The lookup happens once, when QML
 * completes that element, so the scope must be in place by then.
 */
#pragma once

#include "core/channels/method_channel.h"
#include "core/screen_share/desktop_capturer.h"
#include "core/screen_share/screen_share_manager.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "features/users/data/user_directory_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <functional>

// The generated meta-object code needs the complete type behind a pointer property, and this makes
// it include that header.
Q_MOC_INCLUDE("features/users/data/user_directory_store.h")

namespace velmorix {

// The app-wide services the call screens use.
struct GazeboCallServiceSet {
    // The set does not own its services: each QPointer turns null when its object is destroyed, so
    // copies of the set can outlive them. Check a member before use.
    QPointer<GazeboCallController> call;
    QPointer<GazeboRecordingController> recording;
    QPointer<GazeboInvitationController> invitations;
    QPointer<GazeboStore> gazebos;
    QPointer<UserDirectoryStore> directory;
    QPointer<ScreenShareManager> screenShare;
    QPointer<DesktopCapturer> capturer;
    QPointer<ChannelMessenger> messenger;
};

// How the call screens find the call and its neighbours: installed on the
// engine by the composition root, which makes the services on first use.
class GazeboCallScope : public QObject {
    Q_OBJECT
public:
    using Provider = std::function<GazeboCallServiceSet()>;

    // The provider is kept for the life of the scope and may run many times, so whatever it
    // captures must stay valid that long.
    explicit GazeboCallScope(Provider provider, QObject *parent = nullptr);

    // Runs the provider on each call; keep the returned set if the same services are needed
    // repeatedly.
    [[nodiscard]] GazeboCallServiceSet services() const;
    // The services of the nearest scope among `context`, its ancestors and
    // the scopes installed on the engine that built `context`.
    [[nodiscard]] static GazeboCallServiceSet maybeOf(const QObject *context);

private:
    Provider m_provider;
};

// The scope's services for QML: `GazeboCallServices { id: services }`.
class GazeboCallServices : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(velmorix::GazeboCallController *call READ call NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboRecordingController *recording READ recording NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboInvitationController *invitations READ invitations NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboStore *gazebos READ gazebos NOTIFY changed)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory NOTIFY changed)
    Q_PROPERTY(velmorix::ScreenShareManager *screenShare READ screenShare NOTIFY changed)
    Q_PROPERTY(velmorix::DesktopCapturer *capturer READ capturer NOTIFY changed)
    Q_PROPERTY(velmorix::ChannelMessenger *messenger READ messenger NOTIFY changed)
public:
    explicit GazeboCallServices(QObject *parent = nullptr);

    // Null until componentComplete has run, and null again once the service is destroyed. The
    // destruction emits no changed here, so bindings are not told of it.
    [[nodiscard]] GazeboCallController *call() const { return m_set.call; }
    [[nodiscard]] GazeboRecordingController *recording() const { return m_set.recording; }
    [[nodiscard]] GazeboInvitationController *invitations() const { return m_set.invitations; }
    [[nodiscard]] GazeboStore *gazebos() const { return m_set.gazebos; }
    [[nodiscard]] UserDirectoryStore *directory() const { return m_set.directory; }
    [[nodiscard]] ScreenShareManager *screenShare() const { return m_set.screenShare; }
    [[nodiscard]] DesktopCapturer *capturer() const { return m_set.capturer; }
    [[nodiscard]] ChannelMessenger *messenger() const { return m_set.messenger; }

    // Nothing to do this early: the lookup needs the element's place among its parents, so it
    // waits for componentComplete.
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    // A snapshot from the one lookup; a scope installed or replaced later does not alter it.
    GazeboCallServiceSet m_set;
};

} // namespace velmorix
