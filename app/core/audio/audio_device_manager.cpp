/*
 * Keeps the list of audio devices and the selection of each direction, and asks for the microphone
 * permission. Lists arrive by two routes, a refresh that enumerates with a time limit and the
 * backend's change signal, and both pass through the same mapping, which merges duplicate labels
 * and works out which entry is selected. A generation counter decides which route wins when they
 * overlap. Coroutines here guard against their object being destroyed while they wait, and
 * disposing the manager silences it for good.
 */
#include "core/audio/audio_device_manager.h"

#include "core/bounded_wait.h"

#include <QHash>

namespace velmorix {

namespace {
QString normalised(const QString &text) {
    return text.trimmed().toLower();
}

// These two ids stand for whichever device the system currently prefers, not for a device of their
// own.
bool isAlias(const QString &deviceId) {
    const QString id = normalised(deviceId);
    return id == QLatin1String("default") || id == QLatin1String("communications");
}

// Keeps one entry per label, ignoring case and outer spaces, in the order labels first appear.
// With "default" and "hw1" both labelled "Headset", the list holds a single "Headset" with id
// "hw1".
std::vector<GazeboAudioDevice> mapKind(const MediaDeviceList &devices, const QString &kind,
                                       const std::optional<QString> &selectedId) {
    std::vector<GazeboAudioDevice> kept;
    QHash<QString, std::size_t> byKey;
    for (const auto &device : devices) {
        if (device.kind != kind || !AudioDeviceManager::isUsable(device))
            continue;
        GazeboAudioDevice candidate{device.deviceId, device.label.trimmed()};
        const QString key = normalised(device.label);
        const auto found = byKey.constFind(key);
        if (found == byKey.constEnd()) {
            byKey.insert(key, kept.size());
            kept.push_back(std::move(candidate));
            continue;
        }
        GazeboAudioDevice &existing = kept[*found];
        const bool candidateAlias = isAlias(candidate.deviceId);
        // A real device replaces an alias, and the selected real device replaces another of the
        // same label. An alias never displaces anything, even when it is the selected id. The
        // replacement takes over the old position, so the indexes in the map stay right.
        if ((isAlias(existing.deviceId) && !candidateAlias) ||
            (!candidateAlias && selectedId && candidate.deviceId == *selectedId))
            existing = std::move(candidate);
    }
    return kept;
}

// Finds the id to show as selected, which must be one present in the mapped list. It tries the
// selected id itself, then the label behind it, then a sole remaining device, and otherwise
// answers none.
std::optional<QString> effectiveSelection(const MediaDeviceList &devices, const QString &kind,
                                          const std::optional<QString> &selectedId,
                                          const std::vector<GazeboAudioDevice> &mapped) {
    if (mapped.empty())
        return std::nullopt;
    if (selectedId)
        for (const auto &device : mapped)
            if (device.deviceId == *selectedId)
                return selectedId;
    // The selected id may have been merged away by mapKind, so it is looked up in the raw list to
    // learn its label.
    const MediaDeviceInfo *source = nullptr;
    for (const auto &device : devices)
        if (device.kind == kind && AudioDeviceManager::isUsable(device) && selectedId &&
            device.deviceId == *selectedId) {
            source = &device;
            break;
        }
    // Without a usable selection, the first alias tells by its label which real device the system
    // prefers.
    if (!source)
        for (const auto &device : devices)
            if (device.kind == kind && AudioDeviceManager::isUsable(device) &&
                isAlias(device.deviceId)) {
                source = &device;
                break;
            }
    // Selected "default" labelled "Headset" is not in the mapped list, but its label leads to
    // "hw1", which is returned.
    if (source) {
        const QString label = normalised(source->label);
        for (const auto &device : mapped)
            if (normalised(device.label) == label)
                return device.deviceId;
    }
    if (mapped.size() == 1)
        return mapped.front().deviceId;
    return std::nullopt;
}

// An empty list means nothing is known yet, so any id passes; otherwise an id missing from the
// list throws before the switch is attempted.
void requireCurrentWhenKnown(const QString &deviceId, const std::vector<GazeboAudioDevice> &known) {
    if (known.empty())
        return;
    for (const auto &device : known)
        if (device.deviceId == deviceId)
            return;
    throw AudioDeviceUnavailable();
}

QString failureText(const std::exception_ptr &failure) {
    try {
        // The timeout is caught ahead of the general case so that it gets its own wording.
        std::rethrow_exception(failure);
    } catch (const BoundedWaitTimeout &) {
        return QStringLiteral("Audio discovery timed out");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Audio discovery failed");
    }
}
} // namespace

AudioDeviceManager::AudioDeviceManager(AudioDeviceBackend *backend,
                                       std::chrono::milliseconds discoveryTimeout, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_discoveryTimeout(discoveryTimeout) {
}

bool AudioDeviceManager::isUsable(const MediaDeviceInfo &device) {
    return !device.deviceId.trimmed().isEmpty() && !device.label.trimmed().isEmpty();
}

GazeboAudioDevices AudioDeviceManager::mapDevices(const MediaDeviceList &devices,
                                                  const std::optional<QString> &selectedInputId,
                                                  const std::optional<QString> &selectedOutputId) {
    const QString input = QStringLiteral("audioinput");
    const QString output = QStringLiteral("audiooutput");
    GazeboAudioDevices result;
    result.inputs = mapKind(devices, input, selectedInputId);
    result.outputs = mapKind(devices, output, selectedOutputId);
    result.selectedInputId = effectiveSelection(devices, input, selectedInputId, result.inputs);
    result.selectedOutputId = effectiveSelection(devices, output, selectedOutputId, result.outputs);
    return result;
}

void AudioDeviceManager::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> AudioDeviceManager::start() {
    // The stored connection doubles as the "already started" mark, so a second call neither
    // connects twice nor refreshes again.
    if (m_disposed || capabilities.systemManaged || !m_backend || m_changes)
        co_return;
    // Connected before the first enumeration, so a change that happens during it is not missed.
    m_changes =
        connect(m_backend, &AudioDeviceBackend::changes, this, &AudioDeviceManager::onChanges);
    m_changeFailures = connect(m_backend, &AudioDeviceBackend::changeFailed, this,
                               &AudioDeviceManager::onChangeFailed);
    co_await refresh();
}

QCoro::Task<void> AudioDeviceManager::refresh() {
    QPointer self(this);
    if (m_disposed || !m_backend)
        co_return;
    // Each refresh takes a new number, and only the holder of the latest may publish its result.
    const std::uint64_t generation = ++m_refreshGeneration;
    m_loading = true;
    m_error.reset();
    notify();
    std::optional<MediaDeviceList> list;
    std::exception_ptr failure;
    try {
        // Called inside the try, so a backend that throws at once is reported like one that fails
        // later.
        auto enumeration = m_backend->enumerate();
        list = co_await boundedWait(std::move(enumeration), m_discoveryTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested first because the members are gone if the manager was destroyed
    // meanwhile. If refresh 1 is still waiting when refresh 2 starts, 1 no longer matches and
    // leaves the devices, error and loading flag to 2.
    if (!self || m_disposed || generation != m_refreshGeneration)
        co_return;
    if (failure)
        m_error = failureText(failure);
    else
        accept(*list);
    m_loading = false;
    notify();
}

void AudioDeviceManager::accept(const MediaDeviceList &list) {
    if (m_disposed)
        return;
    m_error.reset();
    // What the backend reports as selected wins; when it reports nothing, the previous selection
    // is carried over. Mapping then drops or replaces it if that device has gone: with "hw1"
    // unplugged and only "hw2" left, "hw2" becomes selected.
    const auto input = m_backend && m_backend->selectedInputId() ? m_backend->selectedInputId()
                                                                 : m_devices.selectedInputId;
    const auto output = m_backend && m_backend->selectedOutputId() ? m_backend->selectedOutputId()
                                                                   : m_devices.selectedOutputId;
    m_devices = mapDevices(list, input, output);
}

void AudioDeviceManager::onChanges(const MediaDeviceList &list) {
    if (m_disposed)
        return;
    // The signal brings a complete list newer than any enumeration still running, so that one is
    // made stale and loading ends here.
    ++m_refreshGeneration;
    m_loading = false;
    accept(list);
    notify();
}

void AudioDeviceManager::onChangeFailed(const QString &error) {
    if (m_disposed)
        return;
    // The devices already known stay in place; only the error and the loading flag change.
    m_error = error;
    m_loading = false;
    notify();
}

void AudioDeviceManager::installSessionSnapshot(GazeboAudioDevices devices) {
    if (m_disposed)
        return;
    m_error.reset();
    m_devices = std::move(devices);
    notify();
}

// The device and the callback are taken by value, so they live in the coroutine while it is
// suspended.
QCoro::Task<void> AudioDeviceManager::selectInput(GazeboAudioDevice device, Apply apply) {
    QPointer self(this);
    requireCurrentWhenKnown(device.deviceId, m_devices.inputs);
    // The selection is recorded only after the switch succeeded; an exception passes to the caller
    // and leaves the old one standing.
    co_await apply(device);
    if (self)
        markSelected(device.deviceId, std::nullopt);
}

QCoro::Task<void> AudioDeviceManager::selectOutput(GazeboAudioDevice device, Apply apply) {
    QPointer self(this);
    requireCurrentWhenKnown(device.deviceId, m_devices.outputs);
    co_await apply(device);
    if (self)
        markSelected(std::nullopt, device.deviceId);
}

// An absent id means "leave that direction alone", so this can change a selection but not clear
// it.
void AudioDeviceManager::markSelected(std::optional<QString> inputId,
                                      std::optional<QString> outputId) {
    if (m_disposed)
        return;
    if (inputId)
        m_devices.selectedInputId = std::move(inputId);
    if (outputId)
        m_devices.selectedOutputId = std::move(outputId);
    notify();
}

// Not a coroutine itself: a missing backend throws at the call, before there is a task to await.
QCoro::Task<void> AudioDeviceManager::playTest(QString deviceId, double volume) {
    if (!m_backend)
        throw std::logic_error("no audio backend");
    return m_backend->playTest(std::move(deviceId), volume);
}

QCoro::Task<void> AudioDeviceManager::openMicrophoneSettings() {
    if (!m_backend)
        throw std::logic_error("no audio backend");
    return m_backend->openMicrophoneSettings();
}

void AudioDeviceManager::dispose() {
    if (m_disposed)
        return;
    // Set before disconnecting; a refresh still waiting sees it on resuming and publishes nothing.
    m_disposed = true;
    disconnect(m_changes);
    disconnect(m_changeFailures);
}

MicrophonePermissionController::MicrophonePermissionController(AudioDeviceBackend *backend,
                                                               QObject *parent)
    : QObject(parent)
    , m_backend(backend) {
}

QCoro::Task<bool> MicrophonePermissionController::request() {
    QPointer self(this);
    if (!m_backend)
        throw std::logic_error("no audio backend");
    const MicrophonePermissionStatus status = co_await m_backend->requestMicrophonePermission();
    // With the controller destroyed during the prompt, the caller still gets the answer, but no
    // member is touched and no signal sent.
    if (!self)
        co_return status == MicrophonePermissionStatus::granted;
    m_status = status;
    Q_EMIT changed();
    co_return status == MicrophonePermissionStatus::granted;
}

} // namespace velmorix
