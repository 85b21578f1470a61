/*
 * Answers call operations with tasks that have nothing to wait for, and carries messages from a
 * method channel to a registered handler. handle() validates an incoming action and gives
 * runAction() its own copies of what it needs; runAction() awaits the handler, sends "ackAction"
 * back over the same channel and then completes the reply. Messages that handle() turns down are
 * still replied to, so the sender is not left waiting. The handler has to be set through
 * setOnAction() before an action can lead anywhere.
 */
#include "features/gazebos/call/platform_gazebo_call_foreground_service.h"

#include "core/async.h"
#include "core/channels/channel_names.h"

#include <QVariantMap>

namespace velmorix {

namespace {
// A missing native side or a platform error is not the caller's failure.
QCoro::Task<void> sendIgnoringAbsence(std::shared_ptr<MethodChannel> channel, QString method,
                                      QVariant arguments) {
    // The call and the await share one try block, so both exception types are caught wherever they
    // arise. Other exceptions pass to the awaiting coroutine; in runAction() a std::exception
    // among them becomes the "ack_failed" reply.
    try {
        auto call = channel->invokeMethod(std::move(method), std::move(arguments));
        co_await std::move(call);
    } catch (const MissingPluginException &) {
        // No native service on this platform: the call goes on without it.
    } catch (const PlatformException &) {
        // The native side failed this request: the call goes on without it.
    }
}

// Parameters are taken by value because handle() returns while this coroutine may still be
// suspended. Owning a copy of the handler also means that a later setOnAction() does not disturb
// an action already running.
QCoro::Task<void> runAction(std::shared_ptr<MethodChannel> channel,
                            GazeboCallForegroundService::ActionHandler handler, QString gazeboId,
                            QString nonce, std::int64_t generation,
                            GazeboForegroundCallAction action, std::optional<bool> microphone,
                            QString actionId, MethodReply reply) {
    try {
        auto step = handler(std::move(gazeboId), std::move(nonce), generation, action, microphone);
        co_await std::move(step);
    } catch (...) {
        // The native side is acknowledged whatever the controller made of it.
    }
    // Reached after the handler has finished or thrown, so the acknowledgement does not overtake
    // the work. An absent native side is swallowed by sendIgnoringAbsence(), and the reply is then
    // still a success.
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("actionId"), actionId);
        auto ack = sendIgnoringAbsence(channel, QStringLiteral("ackAction"), arguments);
        co_await std::move(ack);
        reply.success();
    } catch (const std::exception &e) {
        reply.error(QStringLiteral("ack_failed"), QString::fromUtf8(e.what()));
    }
}

// Wraps a value that is already known in a task, so the overrides below can be ordinary functions
// that return it; done() does the same for those without a result.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

QCoro::Task<void> done() {
    co_return;
}
} // namespace

PlatformGazeboCallForegroundService::PlatformGazeboCallForegroundService(
    ChannelMessenger *messenger)
    : m_channel(std::make_shared<MethodChannel>(channels::gazeboCallService(), messenger)) {
    m_channel->setAppCallHandler(
        [this](const MethodCall &call, MethodReply reply) { handle(call, std::move(reply)); });
}

PlatformGazeboCallForegroundService::~PlatformGazeboCallForegroundService() = default;

QCoro::Task<bool> PlatformGazeboCallForegroundService::prepare(QString, std::int64_t, bool, QString,
                                                               GazeboForegroundCallState, QString) {
    return answer(true);
}

QCoro::Task<bool> PlatformGazeboCallForegroundService::start(QString, std::int64_t, bool, QString,
                                                             GazeboForegroundCallState, QString) {
    // False, unlike prepare(): no service is started here, and the result tells the caller so.
    return answer(false);
}

QCoro::Task<void> PlatformGazeboCallForegroundService::update(QString, std::int64_t, bool, QString,
                                                              GazeboForegroundCallState, QString) {
    return done();
}

QCoro::Task<void> PlatformGazeboCallForegroundService::stop(QString, std::int64_t, QString) {
    return done();
}

QCoro::Task<void> PlatformGazeboCallForegroundService::releasePreparedCall() {
    return done();
}

QCoro::Task<bool> PlatformGazeboCallForegroundService::prepareScreenCapture() {
    return answer(true);
}

QCoro::Task<void> PlatformGazeboCallForegroundService::stopScreenCapture() {
    return done();
}

void PlatformGazeboCallForegroundService::setOnAction(ActionHandler handler) {
    // An empty function is stored as a null pointer, so handle() needs a single test of m_onAction
    // to know whether there is something to call.
    m_onAction = handler ? std::make_shared<ActionHandler>(std::move(handler)) : nullptr;
}

void PlatformGazeboCallForegroundService::handle(const MethodCall &call, MethodReply reply) {
    // "ready" goes out only while a handler is registered, but the request itself is answered with
    // success in both cases.
    if (call.method == u"requestReady") {
        if (m_onAction)
            fireAndForget(sendIgnoringAbsence(m_channel, QStringLiteral("ready"), {}),
                          QStringLiteral("call service ready"));
        reply.success();
        return;
    }
    if (call.method == u"audioActivationChanged") {
        reply.success(false);
        return;
    }
    if (call.method != u"action") {
        reply.success();
        return;
    }
    // toMap() gives an empty map for a value it cannot convert, so the lookups below merely yield
    // invalid variants; the type of the arguments themselves is checked further down.
    const QVariantMap args = call.arguments.toMap();
    const QVariant gazeboId = args.value(QStringLiteral("gazeboId"));
    const QVariant nonce = args.value(QStringLiteral("sessionNonce"));
    const QVariant generation = args.value(QStringLiteral("generation"));
    const QVariant actionId = args.value(QStringLiteral("actionId"));
    const QVariant action = args.value(QStringLiteral("action"));
    const QVariant microphone = args.value(QStringLiteral("microphoneEnabled"));
    const auto isText = [](const QVariant &v) { return v.typeId() == QMetaType::QString; };
    // The stored type is compared because toLongLong() would also convert text: a generation sent
    // as the string "12" is refused, while the integer 12 is accepted.
    const bool integral =
        generation.typeId() == QMetaType::Int || generation.typeId() == QMetaType::LongLong ||
        generation.typeId() == QMetaType::UInt || generation.typeId() == QMetaType::ULongLong;
    // The generation must be positive, so 0 is refused and 1 passes. The action id must not be
    // empty, because it is what "ackAction" sends back; the gazebo id and nonce need only be text
    // and reach the handler even when empty.
    if (call.arguments.typeId() != QMetaType::QVariantMap || !isText(gazeboId) || !isText(nonce) ||
        !integral || generation.toLongLong() <= 0 || !isText(actionId) ||
        actionId.toString().isEmpty() || !isText(action)) {
        // A malformed action is dropped with a plain success: the handler does not run and no
        // "ackAction" is sent.
        reply.success();
        return;
    }
    GazeboForegroundCallAction kind;
    if (action.toString() == u"setMicrophoneEnabled")
        kind = GazeboForegroundCallAction::setMicrophoneEnabled;
    else if (action.toString() == u"hangUp")
        kind = GazeboForegroundCallAction::hangUp;
    else {
        reply.success();
        return;
    }
    if (!m_onAction) {
        reply.success();
        return;
    }
    // Anything but a real bool counts as no flag. A hang-up carrying the text "true" therefore
    // goes ahead with nullopt, whereas setMicrophoneEnabled with the same value is dropped, since
    // it would not know which state to set.
    const bool hasFlag = microphone.typeId() == QMetaType::Bool;
    if (kind == GazeboForegroundCallAction::setMicrophoneEnabled && !hasFlag) {
        reply.success();
        return;
    }
    // The reply moves into the coroutine, which completes it after the handler and the
    // acknowledgement; handle() must not touch it after this point.
    fireAndForget(runAction(m_channel, *m_onAction, gazeboId.toString(), nonce.toString(),
                            generation.toLongLong(), kind,
                            hasFlag ? std::optional<bool>(microphone.toBool()) : std::nullopt,
                            actionId.toString(), std::move(reply)),
                  QStringLiteral("call service action"));
}

} // namespace velmorix
