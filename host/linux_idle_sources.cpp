/*
 * Answers whether the session is locked and how long the user has been idle, by asking desktop
 * services over D-Bus and, for the idle time, an X11 probe as the last resort. Both answers are
 * optionals whose empty state means unknown, so a missing service moves the search on to the next
 * source instead of failing. The queries are coroutines that suspend while a reply is pending.
 * Apart from them, a small QObject turns logind's sleep signal into a plain callback.
 */
#include "linux_idle_sources.h"

#include "x11_idle_probe.h"

#include <QCoroDBusPendingCall>
#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The poll runs every second; a silent service must not hold it up.
constexpr int kDbusTimeoutMs = 300;

QCoro::Task<std::optional<QVariant>> callDbus(QDBusConnection bus, QString service, QString path,
                                              QString interface, QString method,
                                              QVariantList arguments) {
    if (!bus.isConnected())
        co_return std::nullopt;
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = bus.asyncCall(message, kDbusTimeoutMs);
    co_await pending;
    const QDBusMessage answer = pending.reply();
    // An error reply, which a timeout also produces, and a reply without arguments both count as
    // unknown.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return std::nullopt;
    QVariant value = answer.arguments().constFirst();
    // Properties.Get wraps its result in a variant, while GetActive and GetIdletime return plain
    // values. Unwrapping here lets the callers check the real type.
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    co_return value;
}

QCoro::Task<std::optional<bool>> boolFrom(QCoro::Task<std::optional<QVariant>> call) {
    const auto value = co_await std::move(call);
    // The type must match exactly: toBool() would turn a number or a string into an answer too.
    if (!value || value->typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return value->toBool();
}

// `service` is passed twice because both screen savers asked here use their bus name as the
// interface name.
QCoro::Task<std::optional<bool>> screenSaverActive(QString service, QString path) {
    return boolFrom(callDbus(QDBusConnection::sessionBus(), service, path, service, u"GetActive"_s,
                             QVariantList()));
}

QCoro::Task<std::optional<bool>> sessionLocked() {
    // g++ 12 cannot keep braced lists alive across a co_await: built first.
    QVariantList lockedHint;
    lockedHint << u"org.freedesktop.login1.Session"_s << u"LockedHint"_s;
    const auto hint =
        co_await boolFrom(callDbus(QDBusConnection::systemBus(), u"org.freedesktop.login1"_s,
                                   u"/org/freedesktop/login1/session/auto"_s,
                                   u"org.freedesktop.DBus.Properties"_s, u"Get"_s, lockedHint));
    // Only an empty answer falls through. A false from logind is final and is not overruled by a
    // screen saver.
    if (hint)
        co_return hint;
    const auto freedesktop = co_await screenSaverActive(u"org.freedesktop.ScreenSaver"_s,
                                                        u"/org/freedesktop/ScreenSaver"_s);
    if (freedesktop)
        co_return freedesktop;
    co_return co_await screenSaverActive(u"org.gnome.ScreenSaver"_s, u"/org/gnome/ScreenSaver"_s);
}

// Either sign is enough: a client running through XWayland reports the xcb platform while the
// session type still says wayland.
bool onWayland() {
    return QGuiApplication::platformName().startsWith(u"wayland"_s) ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland";
}

QCoro::Task<std::optional<qint64>> inputIdle(std::shared_ptr<X11IdleProbe> probe) {
    if (onWayland()) {
        const auto value =
            co_await callDbus(QDBusConnection::sessionBus(), u"org.gnome.Mutter.IdleMonitor"_s,
                              u"/org/gnome/Mutter/IdleMonitor/Core"_s,
                              u"org.gnome.Mutter.IdleMonitor"_s, u"GetIdletime"_s, QVariantList());
        // The service counts in unsigned 64 bits; without the cap, a value above INT64_MAX would
        // turn negative in the cast.
        if (value && value->typeId() == QMetaType::ULongLong)
            co_return qint64(std::min<qulonglong>(value->toULongLong(), qulonglong(INT64_MAX)));
    }
    // Reached on X11, and on Wayland when Mutter gave no usable answer. An empty DISPLAY leaves no
    // X server to ask.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        co_return std::nullopt;
    co_return co_await probe->query();
}

} // namespace

namespace {

class LogindSleepWatcher final : public QObject {
    Q_OBJECT
public:
    explicit LogindSleepWatcher(std::function<void(bool)> onSleep)
        : m_onSleep(std::move(onSleep)) {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        // Matched by logind's bus name, so another peer cannot fake a sleep.
        bus.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                    u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s, this,
                    SLOT(prepareForSleep(bool)));
    }

private Q_SLOTS:
    // The connection is made by string at run time, so a changed name or parameter list here would
    // still compile but no longer receive the signal.
    void prepareForSleep(bool sleeping) {
        if (m_onSleep)
            m_onSleep(sleeping);
    }

private:
    std::function<void(bool)> m_onSleep;
};

} // namespace

std::unique_ptr<QObject> watchLogindSleep(std::function<void(bool sleeping)> onSleep) {
    return std::make_unique<LogindSleepWatcher>(std::move(onSleep));
}

std::shared_ptr<IdleSources> makeLinuxIdleSources() {
    auto probe = std::make_shared<X11IdleProbe>();
    auto sources = std::make_shared<IdleSources>();
    sources->sessionLocked = [] { return sessionLocked(); };
    // The captured pointer keeps one probe for all queries, and each running query holds its own
    // share of it.
    sources->inputIdleMilliseconds = [probe] { return inputIdle(probe); };
    return sources;
}

} // namespace velmorix

#include "linux_idle_sources.moc"
