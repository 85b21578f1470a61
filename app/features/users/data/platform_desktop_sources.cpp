/*
 * Uses the system-idle channel in both directions: one class asks the host for the idle time, the
 * other turns the host's calls into powerEvent signals.
 */
#include "platform_desktop_sources.h"

#include "core/channels/channel_names.h"

#include <QPointer>

namespace velmorix {

PlatformDesktopIdleSource::PlatformDesktopIdleSource(ChannelMessenger *messenger)
    : m_channel(std::make_unique<MethodChannel>(channels::systemIdle(), messenger)) {
}

PlatformDesktopIdleSource::~PlatformDesktopIdleSource() = default;

QCoro::Task<std::chrono::milliseconds> PlatformDesktopIdleSource::idleTime() {
    auto call = m_channel->invokeMethod(QStringLiteral("idleMilliseconds"));
    const QVariant answer = co_await std::move(call);
    bool ok = false;
    // A missing, non-numeric or negative answer becomes 0 ms, the same as input just now: 1200
    // gives 1200, -5 gives 0. Channel exceptions pass through to the caller.
    const qint64 millis = answer.isValid() ? answer.toLongLong(&ok) : 0;
    co_return std::chrono::milliseconds(ok ? std::max<qint64>(millis, 0) : 0);
}

PlatformDesktopPowerSource::PlatformDesktopPowerSource(ChannelMessenger *messenger, QObject *parent)
    : QObject(parent)
    , m_channel(std::make_unique<MethodChannel>(channels::systemIdle(), messenger)) {
    // The QPointer keeps a call that arrives after destruction from emitting. Unknown methods are
    // answered with success too.
    const QPointer<PlatformDesktopPowerSource> self(this);
    m_channel->setAppCallHandler([self](const MethodCall &call, MethodReply reply) {
        if (self && call.method == u"systemSuspend")
            Q_EMIT self->powerEvent(DesktopPowerEvent::suspend);
        else if (self && call.method == u"systemResume")
            Q_EMIT self->powerEvent(DesktopPowerEvent::resume);
        reply.success();
    });
}

PlatformDesktopPowerSource::~PlatformDesktopPowerSource() = default;

} // namespace velmorix
