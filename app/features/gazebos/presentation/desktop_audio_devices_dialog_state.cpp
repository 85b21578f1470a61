/*
 * Holds what an audio device dialog shows: device lists, selection, microphone notice and level,
 * and the outcome of switches and sound tests. Lists arrive two ways, from an explicit refresh
 * through the call controller and from the device manager's change signal, and both end in
 * m_devices. The actions are static coroutines that take a QPointer to the dialog, since it can be
 * closed while they wait; after waiting they test the pointer and mounted() before touching it.
 * m_pending and m_testing keep switches and tests from overlapping, and changed() tells the view
 * to read everything again.
 */
#include "desktop_audio_devices_dialog_state.h"

#include "core/async.h"
#include "core/bounded_wait.h"
#include "gazebo_call_rules.h"
#include "gazebo_presentation_strings.h"

#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {
QString text(const QString &key) {
    return GazeboPresentationStrings::forLocale().get(key);
}
// Turns devices into maps with the keys "id" and "label"; the id is what select() later expects
// back.
QVariantList rows(const std::vector<GazeboAudioDevice> &devices) {
    QVariantList list;
    for (const GazeboAudioDevice &device : devices)
        list.append(QVariantMap{{u"id"_s, device.deviceId}, {u"label"_s, device.label}});
    return list;
}
} // namespace

DesktopAudioDevicesDialogState::DesktopAudioDevicesDialogState(QObject *parent)
    : QObject(parent) {
}

DesktopAudioDevicesDialogState::~DesktopAudioDevicesDialogState() {
    dispose();
}

void DesktopAudioDevicesDialogState::setController(GazeboCallController *controller) {
    // The callback returns the connections made to the new controller so that they can be dropped
    // together later. The manager is followed only if the controller has one at this moment.
    if (!m_controller.rebind(controller, [this](GazeboCallController *next) {
            std::vector<QMetaObject::Connection> follows{
                connect(next, &GazeboCallStatus::changed, this,
                        &DesktopAudioDevicesDialogState::changed),
                connect(next, &GazeboCallController::audioLevelChanged, this,
                        &DesktopAudioDevicesDialogState::levelChanged)};
            if (AudioDeviceManager *manager = next->audioDeviceManager())
                follows.push_back(connect(manager, &AudioDeviceManager::changed, this,
                                          &DesktopAudioDevicesDialogState::takeManagerDevices));
            return follows;
        }))
        return;
    // Devices the manager already knows are taken over now, without waiting for its next change
    // signal.
    if (m_controller)
        takeManagerDevices();
    Q_EMIT controllerChanged();
    Q_EMIT changed();
}

void DesktopAudioDevicesDialogState::takeManagerDevices() {
    AudioDeviceManager *manager = m_controller ? m_controller->audioDeviceManager() : nullptr;
    // A manager with both lists empty does not overwrite m_devices, so a list fetched by refresh()
    // stays visible. One non-empty list is enough to replace the whole set, selection included.
    if (manager && (!manager->devices().inputs.empty() || !manager->devices().outputs.empty()))
        m_devices = manager->devices();
    Q_EMIT changed();
}

void DesktopAudioDevicesDialogState::start() {
    refresh();
}

// Also run by the destructor, so the flag makes the second call harmless after an explicit
// dispose.
void DesktopAudioDevicesDialogState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_controller.unfollow();
}

// Known devices win over everything else: with one output listed, a running or failed refresh
// still gives "lists". With nothing listed, loading is tested before failure, so a retry hides the
// earlier error while it runs.
QString DesktopAudioDevicesDialogState::body() const {
    const bool empty = m_devices.inputs.empty() && m_devices.outputs.empty();
    AudioDeviceManager *manager = m_controller ? m_controller->audioDeviceManager() : nullptr;
    if (empty && (m_refreshing || (manager && manager->loading())))
        return u"loading"_s;
    if (empty && (m_listFailed || (manager && manager->error())))
        return u"failed"_s;
    return u"lists"_s;
}

QVariantList DesktopAudioDevicesDialogState::inputs() const {
    return rows(m_devices.inputs);
}

QVariantList DesktopAudioDevicesDialogState::outputs() const {
    return rows(m_devices.outputs);
}

QString DesktopAudioDevicesDialogState::selectedInputId() const {
    return m_devices.selectedInputId.value_or(QString());
}

QString DesktopAudioDevicesDialogState::selectedOutputId() const {
    return m_devices.selectedOutputId.value_or(QString());
}

void DesktopAudioDevicesDialogState::setTestVolume(double volume) {
    // Clamping comes before the comparison, so 1.4 at a current volume of 1.0 counts as unchanged
    // and emits nothing.
    volume = std::clamp(volume, 0.0, 1.0);
    if (qFuzzyCompare(volume, m_testVolume))
        return;
    m_testVolume = volume;
    Q_EMIT changed();
}

// A switch in progress disables both sections, inputs and outputs alike, because m_pending is
// shared by the two.
bool DesktopAudioDevicesDialogState::sectionsEnabled() const {
    return !m_pending && m_controller && m_controller->phase() == GazeboCallPhase::connected;
}

// Prefers the selected output. If the selection is missing or names a device no longer listed, a
// single output is still unambiguous and is used; with two or more the result is empty and the
// test stays disabled.
std::optional<GazeboAudioDevice> DesktopAudioDevicesDialogState::testDevice() const {
    for (const GazeboAudioDevice &device : m_devices.outputs)
        if (device.deviceId == m_devices.selectedOutputId)
            return device;
    if (m_devices.outputs.size() == 1)
        return m_devices.outputs.front();
    return std::nullopt;
}

bool DesktopAudioDevicesDialogState::testEnabled() const {
    return testDevice().has_value() && sectionsEnabled() && !m_testing;
}

// A denied permission hides the unavailable notice when both flags are set, so only one notice
// shows at a time.
QString DesktopAudioDevicesDialogState::microphoneNotice() const {
    if (!m_controller)
        return {};
    const GazeboCallState &state = m_controller->state();
    if (state.microphonePermissionDenied)
        return u"permission"_s;
    if (state.microphoneUnavailable)
        return u"unavailable"_s;
    return {};
}

QString DesktopAudioDevicesDialogState::microphoneNoticeText() const {
    const QString notice = microphoneNotice();
    const auto strings = GazeboPresentationStrings::forLocale();
    if (notice == u"permission"_s)
        return strings.microphonePermissionMessage(GazeboPresentationPlatform::current());
    if (notice == u"unavailable"_s)
        return strings.get(u"microphoneUnavailable"_s);
    return {};
}

bool DesktopAudioDevicesDialogState::microphoneRetryEnabled() const {
    return m_controller && !m_controller->state().microphoneBusy;
}

// A disabled microphone reads as 0 whatever level the controller last reported, and levelDanger()
// follows the same rule.
double DesktopAudioDevicesDialogState::level() const {
    if (!m_controller || !m_controller->state().microphoneEnabled)
        return 0;
    return GazeboLevelMeter::shown(m_controller->audioLevel());
}

bool DesktopAudioDevicesDialogState::levelDanger() const {
    return m_controller && m_controller->state().microphoneEnabled &&
           GazeboLevelMeter::danger(m_controller->audioLevel());
}

void DesktopAudioDevicesDialogState::refresh() {
    if (m_controller && mounted())
        fireAndForget(runRefresh(this), u"audio devices"_s);
}

QCoro::Task<void>
DesktopAudioDevicesDialogState::runRefresh(QPointer<DesktopAudioDevicesDialogState> self) {
    // The controller is used without a null check because refresh() has just made one and a QCoro
    // task runs immediately up to its first suspension.
    QPointer<GazeboCallController> controller = self->m_controller;
    self->m_refreshing = true;
    self->m_listFailed = false;
    Q_EMIT self->changed();
    auto listing = controller->audioDevices();
    const auto devices = co_await std::move(listing);
    if (!self || !self->mounted())
        co_return;
    self->m_refreshing = false;
    // A failed listing keeps the old devices; body() reports the failure only while both lists are
    // empty.
    if (devices)
        self->m_devices = *devices;
    else
        self->m_listFailed = true;
    Q_EMIT self->changed();
}

// The id is looked up in the list of its own direction, and an id that is not there is ignored.
// The device is passed on by value, so a list replaced during the switch does not affect it.
void DesktopAudioDevicesDialogState::select(const QString &deviceId, bool input) {
    const auto &list = input ? m_devices.inputs : m_devices.outputs;
    for (const GazeboAudioDevice &device : list)
        if (device.deviceId == deviceId) {
            fireAndForget(selectDevice(device, input), u"audio device switch"_s);
            return;
        }
}

// Not a coroutine itself: it converts `this` to a QPointer that lives in the coroutine's frame, so
// the running task can notice that the dialog is gone.
QCoro::Task<void> DesktopAudioDevicesDialogState::selectDevice(GazeboAudioDevice device,
                                                               bool input) {
    return runSelect(this, std::move(device), input);
}

QCoro::Task<void>
DesktopAudioDevicesDialogState::runSelect(QPointer<DesktopAudioDevicesDialogState> self,
                                          GazeboAudioDevice device, bool input) {
    // One switch at a time: a request made while another is pending is dropped, not queued.
    // Choosing the device already selected ends below without a call to the controller.
    if (!self || !self->m_controller || self->m_pending)
        co_return;
    const auto &selected =
        input ? self->m_devices.selectedInputId : self->m_devices.selectedOutputId;
    if (selected == device.deviceId)
        co_return;
    // The prefix keeps directions apart when ids coincide: "default" becomes "in:default" for an
    // input and "out:default" for an output.
    self->m_pending = (input ? u"in:"_s : u"out:"_s) + device.deviceId;
    self->m_error.reset();
    Q_EMIT self->changed();
    QPointer<GazeboCallController> controller = self->m_controller;
    auto switching =
        input ? controller->setAudioInputDevice(device) : controller->setAudioOutputDevice(device);
    const bool switched = co_await std::move(switching);
    if (!self || !self->mounted())
        co_return;
    // Cleared on success and failure alike, since sectionsEnabled() stays false as long as it
    // holds a value.
    self->m_pending.reset();
    if (switched) {
        // The manager's selection follows; without one the dialog keeps it.
        (input ? self->m_devices.selectedInputId : self->m_devices.selectedOutputId) =
            device.deviceId;
        self->takeManagerDevices();
    } else {
        // On failure the old selection is untouched, so the view goes on showing the previous
        // device beside the error.
        self->m_error = text(input ? u"microphoneSwitchFailed"_s : u"outputSwitchFailed"_s);
    }
    Q_EMIT self->changed();
}

void DesktopAudioDevicesDialogState::testOutput() {
    fireAndForget(runTest(), u"output test"_s);
}

QCoro::Task<void> DesktopAudioDevicesDialogState::runTest() {
    return runTestOutput(this);
}

QCoro::Task<void>
DesktopAudioDevicesDialogState::runTestOutput(QPointer<DesktopAudioDevicesDialogState> self) {
    // A test and a switch exclude each other in one direction here: a pending switch blocks the
    // test. Device and volume are then read once, so moving the slider during playback does not
    // alter the running test.
    if (!self || self->m_testing || self->m_pending)
        co_return;
    const auto device = self->testDevice();
    if (!device)
        co_return;
    self->m_testing = true;
    self->m_error.reset();
    Q_EMIT self->changed();
    QPointer<AudioDeviceManager> manager =
        self->m_controller ? self->m_controller->audioDeviceManager() : nullptr;
    bool failed = false;
    try {
        // A missing manager is thrown into the same handler as a playback error, so both produce
        // the one failure message below.
        if (!manager)
            throw std::runtime_error("no audio device manager");
        // m_testLimit bounds the wait, so that playback which does not finish cannot hold
        // m_testing and leave the test button disabled.
        auto playing =
            boundedWait(manager->playTest(device->deviceId, self->m_testVolume), self->m_testLimit);
        co_await std::move(playing);
    } catch (...) {
        failed = true;
    }
    if (!self || !self->mounted())
        co_return;
    if (failed)
        self->m_error = text(u"outputTestFailed"_s);
    // Reset before the signal, so a view reading testEnabled() from changed() sees the test as
    // finished.
    self->m_testing = false;
    Q_EMIT self->changed();
}

void DesktopAudioDevicesDialogState::openMicrophoneSettings() {
    fireAndForget(runOpenSettings(this), u"microphone settings"_s);
}

QCoro::Task<void>
DesktopAudioDevicesDialogState::runOpenSettings(QPointer<DesktopAudioDevicesDialogState> self) {
    // Works without a connected call, but needs a controller for its manager; lacking either one
    // ends in the error text.
    QPointer<AudioDeviceManager> manager =
        self->m_controller ? self->m_controller->audioDeviceManager() : nullptr;
    bool failed = false;
    try {
        if (!manager)
            throw std::runtime_error("no audio device manager");
        auto opening = manager->openMicrophoneSettings();
        co_await std::move(opening);
    } catch (...) {
        failed = true;
    }
    // Success changes nothing in the dialog, so only a failure stores a text and signals.
    if (failed && self && self->mounted()) {
        self->m_error = text(u"microphoneSettingsFailed"_s);
        Q_EMIT self->changed();
    }
}

// The result is not awaited here. The notice and the retry button are read from the call state, so
// they update through the controller's changed signal.
void DesktopAudioDevicesDialogState::retryMicrophone() {
    if (m_controller)
        fireAndForget(m_controller->setMicrophoneEnabled(true), u"microphone retry"_s);
}

} // namespace velmorix
