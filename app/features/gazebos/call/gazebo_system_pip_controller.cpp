/*
 * Keeps the picture-in-picture surface in step with the native side over a method channel. An
 * owner attaches a session of gazebo id, nonce and generation; requests carry it, and incoming
 * calls must match it. Two counters guard the waits: one makes an older attach stale, the other an
 * enter request whose session or surface has since changed. After each wait the code first checks
 * that the controller still exists. dispose() silences the signals and then detaches.
 */
#include "features/gazebos/call/gazebo_system_pip_controller.h"

#include "core/channels/channel_names.h"

#include <stdexcept>

namespace velmorix {

namespace {
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

QCoro::Task<bool> awaitShared(SharedResult<bool> result) {
    co_return co_await result;
}

// The shared pointer keeps the handler alive if the controller is destroyed while the action is
// still running. The reply is sent after the handler ends, also when it throws.
QCoro::Task<void> runHandler(std::shared_ptr<GazeboSystemPipController::ActionHandler> handler,
                             GazeboPipNativeAction action, MethodReply reply) {
    try {
        auto step = (*handler)(action);
        co_await std::move(step);
    } catch (...) {
        // The native side is acknowledged whatever the handler made of the
        // action.
    }
    reply.success();
}

QCoro::Task<void> detachQuietly(QPointer<GazeboSystemPipController> controller) {
    if (!controller)
        co_return;
    try {
        auto step = controller->detach();
        co_await std::move(step);
    } catch (...) {
        // Detaching is best effort: the controller is on its way out.
    }
}
} // namespace

GazeboSystemPipController::GazeboSystemPipController(ChannelMessenger *messenger,
                                                     ActionHandler onAction, QObject *parent)
    : QObject(parent)
    , m_channel(std::make_unique<MethodChannel>(channels::gazeboPip(), messenger))
    , m_onAction(std::make_shared<ActionHandler>(std::move(onAction))) {
    m_channel->setAppCallHandler(
        [this](const MethodCall &call, MethodReply reply) { handleNativeCall(call, reply); });
}

GazeboSystemPipController::~GazeboSystemPipController() = default;

// The gazebo id decides whether there is a session at all; a missing nonce or generation is sent
// as a null value.
std::optional<QVariantMap> GazeboSystemPipController::identity() const {
    if (!m_gazeboId)
        return std::nullopt;
    QVariantMap map;
    map.insert(QStringLiteral("gazeboId"), *m_gazeboId);
    map.insert(QStringLiteral("sessionNonce"),
               m_sessionNonce ? QVariant(*m_sessionNonce) : QVariant());
    map.insert(QStringLiteral("generation"),
               m_generation ? QVariant(qint64(*m_generation)) : QVariant());
    return map;
}

QVariantMap GazeboSystemPipController::arguments() const {
    QVariantMap map = identity().value_or(QVariantMap{});
    map.insert(QStringLiteral("hasRealVideoTrack"), m_hasRealVideoTrack);
    map.insert(QStringLiteral("microphoneEnabled"), m_microphoneEnabled);
    return map;
}

void GazeboSystemPipController::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

// Returns early on an unchanged surface, so listeners hear of real changes only. A caller that
// notifies later itself passes false.
void GazeboSystemPipController::setSurface(GazeboPipSurface surface, bool notifyChange) {
    if (m_surface == surface)
        return;
    m_surface = surface;
    if (notifyChange)
        notify();
}

// A missing plugin or a platform refusal becomes false; any other exception reaches the caller.
QCoro::Task<bool> GazeboSystemPipController::send(QString method, QVariant arguments) {
    try {
        auto call = m_channel->invokeMethod(std::move(method), std::move(arguments));
        co_await std::move(call);
        co_return true;
    } catch (const MissingPluginException &) {
        co_return false;
    } catch (const PlatformException &) {
        co_return false;
    }
}

QCoro::Task<void> GazeboSystemPipController::attachExistingRenderer(QString gazeboId,
                                                                    std::int64_t generation,
                                                                    bool microphoneEnabled,
                                                                    const void *owner,
                                                                    QString sessionNonce) {
    QPointer self(this);
    if (m_disposed)
        co_return;
    // Another owner must wait for detach(). The same owner may attach again, with the same session
    // or a new one.
    if (m_owner && m_owner != owner)
        throw std::logic_error("A Gazebo PiP renderer owner is already attached");
    if (gazeboId.isEmpty() || sessionNonce.isEmpty() || generation < 1)
        throw std::invalid_argument("PiP requires a complete generation-scoped session");
    // A later attach or detach raises the counter, so this attach can tell after its wait that it
    // has been overtaken.
    const std::uint64_t attach = ++m_attachGeneration;
    // The owner moves to another session: the native side must stop the old one first, under the
    // old identity, before the fields change.
    if (m_owner &&
        (m_gazeboId != gazeboId || m_sessionNonce != sessionNonce || m_generation != generation)) {
        // Makes an enter still in flight for the old session stale, so its answer cannot set the
        // surface.
        ++m_nativeRequestGeneration;
        auto stop = send(QStringLiteral("stop"), identity().value_or(QVariantMap{}));
        const bool stopped = co_await std::move(stop);
        // If the stop failed, the old session stays attached and the new one is not taken up.
        if (!self || !stopped || attach != m_attachGeneration || m_disposed)
            co_return;
        // Silent, because the notify() at the end announces the surface together with the new
        // session.
        setSurface(GazeboPipSurface::full, false);
    }
    m_owner = owner;
    m_gazeboId = gazeboId;
    m_sessionNonce = sessionNonce;
    m_generation = generation;
    m_hasRealVideoTrack = true;
    m_microphoneEnabled = microphoneEnabled;
    notify();
}

QCoro::Task<bool> GazeboSystemPipController::enterSystemPip() {
    if (m_disposed || !m_owner || !m_hasRealVideoTrack || !m_gazeboId)
        return answer(false);
    if (m_surface == GazeboPipSurface::system)
        return answer(true);
    // Callers that arrive while a request is open share its result instead of asking for a second
    // window.
    if (m_entering)
        return awaitShared(*m_entering);
    auto flight = SharedResult<bool>::start(runEnter(m_nativeRequestGeneration));
    // The request may finish before start() returns, and runEnter() has then already cleared
    // m_entering. Storing the finished result would make later calls return that old answer.
    if (!flight.isFinished())
        m_entering = flight;
    return awaitShared(std::move(flight));
}

QCoro::Task<bool> GazeboSystemPipController::runEnter(std::uint64_t generation) {
    QPointer self(this);
    bool opened = false;
    try {
        auto call = m_channel->invokeMethod(QStringLiteral("enter"), arguments());
        const QVariant reply = co_await std::move(call);
        // Only a reply of bool type that is true counts as opened; a null or a reply of another
        // type does not.
        opened = reply.typeId() == QMetaType::Bool && reply.toBool();
    } catch (const MissingPluginException &) {
        // No native window on this platform: reported as not opened.
    } catch (const PlatformException &) {
        // The platform refused the window: reported as not opened.
    }
    if (!self)
        co_return false;
    // Cleared before the stale check, so that an outdated answer also makes room for the next
    // request.
    m_entering.reset();
    // Started at generation 3 and followed by a detach, the request finds 4 here and reports false
    // even if the window opened.
    if (m_disposed || m_nativeRequestGeneration != generation || !m_owner || !m_hasRealVideoTrack ||
        !m_gazeboId)
        co_return false;
    if (opened)
        setSurface(GazeboPipSurface::system);
    co_return opened;
}

QCoro::Task<void> GazeboSystemPipController::setInAppMini() {
    QPointer self(this);
    if (m_disposed)
        co_return;
    // An enter in flight counts as well, since its window may yet open. Raising the generation
    // makes its answer stale before the exit is sent.
    if (m_surface == GazeboPipSurface::system || m_entering) {
        ++m_nativeRequestGeneration;
        auto exit = send(QStringLiteral("exit"), identity() ? QVariant(*identity()) : QVariant());
        const bool exited = co_await std::move(exit);
        // A failed exit leaves the surface as it was, because the native window may still be
        // showing.
        if (!self || !exited)
            co_return;
    }
    setSurface(GazeboPipSurface::full);
}

QCoro::Task<void> GazeboSystemPipController::updateMicrophone(bool enabled) {
    if (m_disposed)
        co_return;
    // Kept even when nothing is attached, so the next arguments() carry it; the native side hears
    // of it only during a session.
    m_microphoneEnabled = enabled;
    if (m_owner && m_hasRealVideoTrack && m_gazeboId) {
        auto update = send(QStringLiteral("update"), arguments());
        (void)co_await std::move(update);
    }
}

// Clears the session before the native stop is awaited, so a new attach during the wait starts
// from an empty state and native calls for the old session no longer match. The identity is copied
// first because the stop has to name it.
QCoro::Task<void> GazeboSystemPipController::detach() {
    QPointer self(this);
    ++m_attachGeneration;
    ++m_nativeRequestGeneration;
    const std::optional<QVariantMap> taken = identity();
    m_owner = nullptr;
    m_gazeboId.reset();
    m_sessionNonce.reset();
    m_generation.reset();
    m_hasRealVideoTrack = false;
    // Set directly, without a signal; the notify() after the stop covers the whole change.
    m_surface = GazeboPipSurface::full;
    if (taken) {
        auto stop = send(QStringLiteral("stop"), *taken);
        (void)co_await std::move(stop);
        if (!self)
            co_return;
    }
    notify();
}

void GazeboSystemPipController::handleNativeCall(const MethodCall &call, MethodReply reply) {
    if (m_disposed) {
        reply.success();
        return;
    }
    const QVariantMap args = call.arguments.toMap();
    // A missing or null value becomes nullopt, which equals an unset field. An empty string stays
    // a value and does not.
    const auto optionalText = [&](const QString &key) -> std::optional<QString> {
        const QVariant v = args.value(key);
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toString();
    };
    const auto optionalInt = [&](const QString &key) -> std::optional<std::int64_t> {
        const QVariant v = args.value(key);
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (!v.isValid() || v.isNull() || !ok)
            return std::nullopt;
        return n;
    };
    const bool isMap = call.arguments.typeId() == QMetaType::QVariantMap;
    // Calls about another session, such as a late button press from an earlier one, are
    // acknowledged and otherwise ignored, so the native side always gets its reply.
    if (!isMap || optionalText(QStringLiteral("gazeboId")) != m_gazeboId ||
        optionalText(QStringLiteral("sessionNonce")) != m_sessionNonce ||
        optionalInt(QStringLiteral("generation")) != m_generation) {
        reply.success();
        return;
    }
    GazeboPipNativeAction action;
    if (call.method == u"entered")
        action = GazeboPipNativeAction::entered;
    else if (call.method == u"exited")
        action = GazeboPipNativeAction::exited;
    else if (call.method == u"hangUp")
        action = GazeboPipNativeAction::hangUp;
    else if (call.method == u"toggleMicrophone")
        action = GazeboPipNativeAction::toggleMicrophone;
    else {
        reply.success();
        return;
    }
    // The surface changes before the handler runs, so the handler already sees the new one. The
    // other two actions leave it alone.
    if (action == GazeboPipNativeAction::entered)
        setSurface(GazeboPipSurface::system);
    else if (action == GazeboPipNativeAction::exited)
        setSurface(GazeboPipSurface::full);
    fireAndForget(runHandler(m_onAction, action, std::move(reply)), QStringLiteral("pip action"));
}

void GazeboSystemPipController::dispose() {
    if (m_disposed)
        return;
    // Set before detaching, so the notify() in detach() emits nothing, while the native stop is
    // still sent for an attached session.
    m_disposed = true;
    // With the handler removed, the channel no longer calls into this object while the detach is
    // pending.
    m_channel->setAppCallHandler({});
    fireAndForget(detachQuietly(this), QStringLiteral("pip detach"));
}

} // namespace velmorix
