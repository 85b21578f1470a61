// The gazebo part of the service graph: what the gazebo store, the call
// engine and its devices are built from, and how the call follows the store.

#include "app_gazebo_services.h"

#include "core/async.h"
#include "core/audio/livekit_audio_device_backend.h"
#include "features/gazebos/call/platform_gazebo_call_foreground_service.h"
#include "features/gazebos/call/unavailable_media_room.h"
#include "features/gazebos/data/gazebos_api_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Builds the gazebo API, store, call controller and audio and screen devices on first request,
// then links them. Callbacks given to the call controller hold a QPointer to these services and a
// copy of the token getter, so a ticket or leave request uses the token current at that moment.
// Once wired, a store change flows through syncGazeboCallPresence into the call, and a call change
// flows through followCallForUpdates to the updater. Teardown runs as stopFollowing, disposeCall,
// disposeDevicesAndStore; the objects themselves stay allocated until the destructor.
QCoro::Task<GazeboTicket> fetchGazeboTicket(QPointer<AppGazeboServices> services,
                                            AppGazeboServiceInputs::Getter token,
                                            QString gazeboId) {
    const std::optional<QString> bearer = services ? token() : std::nullopt;
    if (!bearer)
        throw GazebosSessionInvalidException::instance();
    // The request is started before the first suspension, so this coroutine does not touch
    // services again after the wait.
    auto request = services->gazebosApi()->ticket(std::move(gazeboId), *bearer);
    co_return co_await std::move(request);
}

// Parameters are taken by value because a coroutine may outlive the lambda that started it;
// references into that lambda would dangle.
QCoro::Task<void> sendGazeboLeave(QPointer<AppGazeboServices> services,
                                  AppGazeboServiceInputs::Getter token, QString gazeboId) {
    const std::optional<QString> bearer = services ? token() : std::nullopt;
    // Without a token there is nobody to leave as, so the task just finishes, whereas the ticket
    // request throws.
    if (!bearer)
        co_return;
    auto request = services->gazebosApi()->leave(std::move(gazeboId), *bearer);
    co_await std::move(request);
}

QCoro::Task<GazeboActiveRecordingState> loadActiveRecording(QPointer<AppGazeboServices> services,
                                                            AppGazeboServiceInputs::Getter token,
                                                            QString gazeboId) {
    const std::optional<QString> bearer = services ? token() : std::nullopt;
    // The exception is stored in the task and reaches whoever awaits it, not the code that merely
    // started it.
    if (!bearer)
        throw GazebosSessionInvalidException::instance();
    auto request = services->gazebosApi()->activeRecording(std::move(gazeboId), *bearer);
    co_return co_await std::move(request);
}

// A permission controller that no longer exists counts as a refusal.
QCoro::Task<bool> requestMicrophone(QPointer<MicrophonePermissionController> permission) {
    if (!permission)
        co_return false;
    auto request = permission->request();
    co_return co_await std::move(request);
}

} // namespace

// The dependencies are kept by reference, so the caller's object must outlive this one; the inputs
// are moved in and owned.
AppGazeboServices::AppGazeboServices(const AppStateDependencies &dependencies,
                                     AppGazeboServiceInputs inputs, QObject *parent)
    : QObject(parent)
    , m_dependencies(dependencies)
    , m_inputs(std::move(inputs)) {
}

AppGazeboServices::~AppGazeboServices() = default;

GazebosApi *AppGazeboServices::gazebosApi() {
    if (!m_gazebosApi)
        m_gazebosApi = std::make_unique<GazebosApi>(m_dependencies.apiBaseUrl, m_inputs.http(),
                                                    m_dependencies.clock);
    return m_gazebosApi.get();
}

GazeboStore *AppGazeboServices::gazebos() {
    if (!m_gazebos)
        m_gazebos = createGazeboStore();
    return m_gazebos.get();
}

// Making the store also asks for the realtime connection, while the token, user and workspace
// getters are passed on unevaluated so they can follow a change of account.
std::unique_ptr<GazeboStore> AppGazeboServices::createGazeboStore() {
    GazeboStoreEnvironment environment;
    environment.clock = m_dependencies.clock;
    environment.lifecycle = m_inputs.lifecycle;
    // The store does not wait for the revalidation it asks for.
    auto revalidate = [callback = m_inputs.revalidateCallback()] {
        fireAndForget(callback(), u"gazebos revalidate"_s);
    };
    return std::make_unique<GazeboStore>(gazebosApi(), m_inputs.realtime(), m_inputs.token,
                                         std::move(revalidate), m_inputs.userId,
                                         m_inputs.workspaceId, std::move(environment));
}

AudioDeviceBackend *AppGazeboServices::audioBackend() {
    // A selection from the dependencies is shared with its other holders; without one, the backend
    // gets a new selection of its own.
    if (!m_audioBackend)
        m_audioBackend = std::make_unique<LiveKitAudioDeviceBackend>(
            m_dependencies.messenger, m_dependencies.audioDeviceSelection
                                          ? m_dependencies.audioDeviceSelection
                                          : std::make_shared<AudioDeviceSelection>());
    return m_audioBackend.get();
}

AudioDeviceManager *AppGazeboServices::audioDevices() {
    if (!m_audioDevices)
        m_audioDevices = std::make_unique<AudioDeviceManager>(audioBackend());
    return m_audioDevices.get();
}

// Uses the same backend object as audioDevices(), so whichever is asked for first creates it for
// both.
MicrophonePermissionController *AppGazeboServices::microphonePermission() {
    if (!m_microphonePermission)
        m_microphonePermission = std::make_unique<MicrophonePermissionController>(audioBackend());
    return m_microphonePermission.get();
}

ScreenShareManager *AppGazeboServices::screenShare() {
    if (!m_screenShare)
        m_screenShare =
            std::make_unique<ScreenShareManager>(std::make_unique<MethodChannelScreenShareBackend>(
                m_dependencies.messenger, MethodChannelScreenShareBackend::runningOnWayland()));
    return m_screenShare.get();
}

DesktopCapturer *AppGazeboServices::desktopCapturer() {
    if (!m_desktopCapturer)
        m_desktopCapturer = std::make_unique<X11DesktopCapturer>();
    return m_desktopCapturer.get();
}

GazeboCallController *AppGazeboServices::gazeboCall() {
    if (m_gazeboCall)
        return m_gazeboCall.get();
    // The results are dropped on purpose: the calls make sure both managers exist before the
    // controller does.
    audioDevices();
    screenShare();
    GazeboCallDependencies deps;
    const QPointer<AppGazeboServices> self(this);
    deps.fetchTicket = [self, token = m_inputs.token](QString gazeboId) {
        return fetchGazeboTicket(self, token, std::move(gazeboId));
    };
    deps.leaveSignal = [self, token = m_inputs.token](QString gazeboId) {
        return sendGazeboLeave(self, token, std::move(gazeboId));
    };
    // Reads m_gazebos directly so that a departure does not create a store. Being signed in is not
    // enough: with no user id known yet, nothing is marked.
    deps.onLocalParticipantLeft = [self](const QString &gazeboId) {
        if (!self || !self->m_gazebos || !self->m_inputs.signedIn())
            return;
        if (const auto userId = self->m_inputs.userId())
            self->m_gazebos->markLocalParticipantLeft(gazeboId, *userId);
    };
    // The permission controller is built here, not at the first request, and the lambda watches it
    // rather than these services.
    deps.requestMicrophonePermission = [permission = QPointer(microphonePermission())] {
        return requestMicrophone(permission);
    };
    deps.roomFactory = m_dependencies.gazeboRoomFactory
                           ? m_dependencies.gazeboRoomFactory
                           : std::make_shared<UnavailableMediaRoomFactory>();
    deps.audioDeviceManager = audioDevices();
    deps.foregroundService =
        std::make_shared<PlatformGazeboCallForegroundService>(m_dependencies.messenger);
    deps.clock = m_dependencies.clock;
    deps.timings = m_dependencies.gazeboCallTimings;
    m_gazeboCall = std::make_unique<GazeboCallController>(std::move(deps));
    return m_gazeboCall.get();
}

GazeboInvitationController *AppGazeboServices::gazeboInvitations() {
    if (!m_gazeboInvitations) {
        // Asking for invitations builds the call controller too, since an admission is handed
        // straight to it as a staged ticket.
        const QPointer<GazeboCallController> call(gazeboCall());
        m_gazeboInvitations = std::make_unique<GazeboInvitationController>(
            gazebosApi(), m_inputs.token, call, [call](GazeboInvitationAdmission admission) {
                if (call)
                    call->stageInvitationTicket(std::move(admission));
            });
    }
    return m_gazeboInvitations.get();
}

GazeboRecordingController *AppGazeboServices::gazeboRecording() {
    if (!m_gazeboRecording) {
        const QPointer<AppGazeboServices> self(this);
        m_gazeboRecording = std::make_unique<GazeboRecordingController>(
            gazeboCall(), [self, token = m_inputs.token](QString gazeboId) {
                return loadActiveRecording(self, token, std::move(gazeboId));
            });
    }
    return m_gazeboRecording.get();
}

// Checks the members instead of calling the accessors, so a store change cannot build a call.
void AppGazeboServices::syncGazeboCallPresence() {
    if (m_disposed || !m_gazeboCall || !m_gazebos)
        return;
    // The records go in before shownGazebo() is read, so the participants below are matched to the
    // refreshed state.
    for (const Gazebo &gazebo : m_gazebos->gazebos())
        m_gazeboCall->refreshGazebo(gazebo);
    const auto &shown = m_gazeboCall->state().shownGazebo();
    if (!shown)
        return;
    const std::optional<QString> userId = m_inputs.userId();
    GazeboCallParticipants participants;
    for (const auto &hint : m_gazebos->activityFor(shown->id())) {
        // A missing name and a name of three spaces both end up empty here and get the
        // placeholder; " ab " becomes "ab".
        const QString name = hint.displayName ? hint.displayName->trimmed() : QString();
        participants.push_back(GazeboCallParticipant{
            hint.userId, name.isEmpty() ? u"Участник"_s : name, false,
            userId && *userId == hint.userId, hint.mutedSources.contains(u"microphone"_s), false});
    }
    // Sent even when there are no hints, so an empty list clears people who have left.
    m_gazeboCall->updatePresenceParticipants(shown->id(), std::move(participants));
}

void AppGazeboServices::followCallForUpdates() {
    if (m_disposed || !m_gazeboCall || !m_inputs.updater)
        return;
    const GazeboCallPhase phase = m_gazeboCall->phase();
    // Failed counts as free, so a broken call does not hold back the updater. A phase added later
    // counts as busy unless it is excluded here.
    const bool busy = phase != GazeboCallPhase::idle && phase != GazeboCallPhase::failed;
    fireAndForget(m_inputs.updater->setBusy(busy), u"updater busy"_s);
}

// Builds the store and the call if needed. Call it once: a second run would add another
// connection, and the member keeps just the newest handle.
void AppGazeboServices::wireCall() {
    // Every forced exit makes the call controller leave that gazebo.
    m_gazeboCallSession = std::make_unique<GazeboCallSessionBinding>(gazebos(), gazeboCall());
    // The call's participant list follows the gazebo store.
    m_gazeboPresenceConnection =
        connect(gazebos(), &GazeboStore::changed, this, &AppGazeboServices::syncGazeboCallPresence);
}

// Reports from the next change onwards; the phase at the time of connecting is not sent.
void AppGazeboServices::followCallFromUpdater() {
    m_callUpdatesConnection = connect(gazeboCall(), &GazeboCallStatus::changed, this,
                                      &AppGazeboServices::followCallForUpdates);
}

// The flag also silences syncGazeboCallPresence, whose connection stays in place until
// disposeCall. Disconnecting a handle that was never connected does nothing.
void AppGazeboServices::stopFollowing() {
    m_disposed = true;
    disconnect(m_callUpdatesConnection);
}

// What acts on the call goes before the call controller itself. Members are tested directly so
// that teardown does not build a service.
void AppGazeboServices::disposeCall() {
    // The forced-exit binding and the call presence.
    if (m_gazeboCallSession)
        m_gazeboCallSession->dispose();
    disconnect(m_gazeboPresenceConnection);
    if (m_gazeboInvitations)
        m_gazeboInvitations->dispose();
    if (m_gazeboCall)
        m_gazeboCall->dispose();
}

void AppGazeboServices::disposeDevicesAndStore() {
    if (m_audioDevices)
        m_audioDevices->dispose();
    if (m_gazeboRecording)
        m_gazeboRecording->dispose();
    if (m_gazebos)
        m_gazebos->dispose();
}

} // namespace velmorix
