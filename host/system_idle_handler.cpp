#include "system_idle_handler.h"

#include "core/async.h"
#include "core/channels/channel_names.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QCoro::Task<std::optional<bool>> lockedOrNone(std::shared_ptr<IdleSources> sources) {
    try {
        if (sources->sessionLocked)
            co_return co_await sources->sessionLocked();
    } catch (...) {
        // A source that fails answers as unknown.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> idleOrNone(std::shared_ptr<IdleSources> sources) {
    try {
        if (sources->inputIdleMilliseconds)
            co_return co_await sources->inputIdleMilliseconds();
    } catch (...) {
        // A source that fails answers as unknown.
    }
    co_return std::nullopt;
}

QCoro::Task<void> answerIdle(std::shared_ptr<IdleSources> sources, MethodReply reply) {
    if (co_await lockedOrNone(sources) == std::optional<bool>(true)) {
        reply.success(QVariant::fromValue<qint64>(kLockedIdleMilliseconds));
        co_return;
    }
    const auto idle = co_await idleOrNone(sources);
    reply.success(QVariant::fromValue<qint64>(std::max<qint64>(0, idle.value_or(0))));
}

} // namespace

MethodCallHandler makeSystemIdleHandler(std::shared_ptr<IdleSources> sources) {
    return [sources = std::move(sources)](const MethodCall &call, const MethodReply &reply) {
        if (call.method != u"idleMilliseconds") {
            reply.notImplemented();
            return;
        }
        fireAndForget(answerIdle(sources, reply), u"system idle"_s);
    };
}

QCoro::Task<void> announcePower(QPointer<ChannelMessenger> messenger, bool sleeping) {
    if (!messenger)
        co_return;
    try {
        auto call = messenger->invokeAppMethod(channels::systemIdle(),
                                               sleeping ? u"systemSuspend"_s : u"systemResume"_s);
        (void)co_await std::move(call);
    } catch (const MissingPluginException &) {
        // Nobody in the app listens yet (before sign-in).
    } catch (const PlatformException &) {
        // The app failed on the notice: nothing on this side to undo, and the
        // next change of power state is announced anew.
    }
}

} // namespace velmorix
