#pragma once

#include "app_state_dependencies.h"
#include "core/audio/audio_device_manager.h"
#include "core/net/workspace_scoped_client.h"
#include "core/screen_share/desktop_capturer.h"
#include "core/screen_share/screen_share_manager.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/call/gazebo_call_session_binding.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/invitations/gazebo_invitation_controller.h"
#include "features/realtime/app_lifecycle.h"
#include "features/realtime/realtime_connection.h"
#include "features/updates/windows_updater.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix {

// What the gazebo services take from the rest of the service graph. The
// getters are evaluated at every call; the services they answer are built
// on first use there.
struct AppGazeboServiceInputs {
    using Getter = std::function<std::optional<QString>()>;

    std::function<WorkspaceScopedClient *()> http;
    std::function<RealtimeConnection *()> realtime;
    Getter token;
    Getter userId;
    Getter workspaceId;
    // Answers the session's revalidation callback (making the session's
    // repository if needed).
    std::function<std::function<QCoro::Task<void>()>()> revalidateCallback;
    // A person is signed in.
    std::function<bool()> signedIn;
    AppLifecycleSource *lifecycle = nullptr;
    QPointer<WindowsUpdater> updater;
};

// The gazebo and call part of the service graph: the gazebo store and its
// interface, the call engine with its audio and screen-share devices, the
// invitations and the recording controller, and the wiring between the
// call, the store and the updater. Each service is built on first use and
// never replaced; the graph disposes them in its fixed order through the
// three steps below.
class AppGazeboServices : public QObject {
    Q_OBJECT
public:
    AppGazeboServices(const AppStateDependencies &dependencies, AppGazeboServiceInputs inputs,
                      QObject *parent = nullptr);
    ~AppGazeboServices() override;

    GazebosApi *gazebosApi();
    GazeboStore *gazebos();
    GazeboCallController *gazeboCall();
    GazeboInvitationController *gazeboInvitations();
    GazeboRecordingController *gazeboRecording();
    AudioDeviceBackend *audioBackend();
    AudioDeviceManager *audioDevices();
    MicrophonePermissionController *microphonePermission();
    ScreenShareManager *screenShare();
    DesktopCapturer *desktopCapturer();

    // The services made so far, for steps that only touch what exists.
    [[nodiscard]] GazeboStore *madeGazebos() const { return m_gazebos.get(); }
    [[nodiscard]] GazeboCallController *madeGazeboCall() const { return m_gazeboCall.get(); }
    [[nodiscard]] GazeboInvitationController *madeGazeboInvitations() const {
        return m_gazeboInvitations.get();
    }
    [[nodiscard]] GazeboRecordingController *madeGazeboRecording() const {
        return m_gazeboRecording.get();
    }

    // The first wiring of the call: forced exits leave, and the participant
    // list follows the gazebo store.
    void wireCall();
    // The updater learns whether a call is in progress.
    void followCallFromUpdater();

    // Disposal, in the graph's order: first nothing follows the call any
    // more; then the call's bindings, invitations and controller; last the
    // audio devices, the recording controller and the store.
    void stopFollowing();
    void disposeCall();
    void disposeDevicesAndStore();

private:
    std::unique_ptr<GazeboStore> createGazeboStore();
    // The store's records of the call's gazebos replace the call's copies, and the
    // shown gazebo's presence hints become the call's participants.
    void syncGazeboCallPresence();
    // The updater holds off while a call runs.
    void followCallForUpdates();

    const AppStateDependencies &m_dependencies;
    AppGazeboServiceInputs m_inputs;
    bool m_disposed = false;
    QMetaObject::Connection m_gazeboPresenceConnection;
    QMetaObject::Connection m_callUpdatesConnection;

    // Declared in the order of the service graph, so they are freed in reverse.
    std::unique_ptr<GazebosApi> m_gazebosApi;
    std::unique_ptr<GazeboStore> m_gazebos;
    std::unique_ptr<AudioDeviceBackend> m_audioBackend;
    std::unique_ptr<AudioDeviceManager> m_audioDevices;
    std::unique_ptr<MicrophonePermissionController> m_microphonePermission;
    std::unique_ptr<ScreenShareManager> m_screenShare;
    std::unique_ptr<DesktopCapturer> m_desktopCapturer;
    std::unique_ptr<GazeboCallController> m_gazeboCall;
    std::unique_ptr<GazeboCallSessionBinding> m_gazeboCallSession;
    std::unique_ptr<GazeboInvitationController> m_gazeboInvitations;
    std::unique_ptr<GazeboRecordingController> m_gazeboRecording;
};

} // namespace velmorix
