/*
 * Drives the native updater over a channel in both directions. start() registers a handler for
 * calls from the native side, then sends the feed and key, and the object counts as started once
 * that call answers true. Until then setBusy() and checkNow() send nothing. A prepareForUpdate
 * call runs the stop callback captured at start and, if that returns true, sends confirmShutdown
 * before it is answered.
 */
#include "windows_updater.h"

#include "core/diagnostics/diagnostic_record.h"

#include <QPointer>
#include <QVariantMap>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// "StateError" for velmorix::StateError: the failure's type, for the log.
QString typeNameOf(const std::type_info &type) {
    int status = 0;
    // __cxa_demangle returns a malloc buffer, hence std::free as the deleter. If demangling fails,
    // the raw name is used.
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    const qsizetype scope = name.lastIndexOf(u"::"_s);
    return scope < 0 ? name : name.mid(scope + 2);
}

QCoro::Task<QVariant> noAnswer() {
    co_return QVariant();
}

} // namespace

WindowsUpdater::WindowsUpdater(std::shared_ptr<UpdaterChannel> channel, QUrl feedUrl,
                               QString publicKey, bool enabled, QObject *parent)
    : QObject(parent)
    , m_channel(std::move(channel))
    , m_feedUrl(std::move(feedUrl))
    , m_publicKey(std::move(publicKey))
    , m_enabled(enabled) {
}

QCoro::Task<void> WindowsUpdater::start(StopForUpdate stopForUpdate) {
    if (!m_enabled || m_started)
        co_return;
    QPointer<WindowsUpdater> guard(this);
    // The shared channel can outlive this object, so the handler holds a QPointer and gives an
    // empty answer once the updater is gone. It is installed before "start" is sent, so an early
    // native call already finds it.
    m_channel->setCallHandler([guard, stopForUpdate](QString method, QVariant) {
        return guard ? guard->handleNativeCall(std::move(method), stopForUpdate) : noAnswer();
    });
    const QVariantMap arguments{{u"feedUrl"_s, m_feedUrl.toString()},
                                {u"publicKey"_s, m_publicKey}};
    const bool running = co_await invoke(m_channel, u"start"_s, arguments);
    // During the await the object may have been destroyed or another start() may have finished;
    // startedChanged must fire only once.
    if (!guard || !running || m_started)
        co_return;
    m_started = true;
    Q_EMIT startedChanged();
}

QCoro::Task<void> WindowsUpdater::setBusy(bool busy) {
    if (m_started)
        co_await invoke(m_channel, u"setBusy"_s, busy);
}

QCoro::Task<void> WindowsUpdater::checkNow() {
    if (m_started)
        co_await invoke(m_channel, u"checkForUpdates"_s, {});
}

QCoro::Task<QVariant> WindowsUpdater::handleNativeCall(QString method,
                                                       StopForUpdate stopForUpdate) {
    if (method != u"prepareForUpdate")
        co_return QVariant();
    // A local copy keeps the channel alive if this object is destroyed while the stop is awaited;
    // nothing after that await touches a member.
    const std::shared_ptr<UpdaterChannel> channel = m_channel;
    // The native side is answered only once the work has stopped and the
    // shutdown was confirmed, or once the stop was refused.
    if (co_await prepared(std::move(stopForUpdate)))
        co_await invoke(channel, u"confirmShutdown"_s, {});
    co_return QVariant();
}

QCoro::Task<bool> WindowsUpdater::prepared(StopForUpdate stopForUpdate) {
    // co_await is not allowed inside a catch handler, so the handlers only note the reason and the
    // record is written after them. A throwing callback counts as a refusal.
    QString reason;
    try {
        co_return co_await stopForUpdate();
    } catch (const std::exception &e) {
        reason = typeNameOf(typeid(e));
    } catch (...) {
        reason = u"unknown"_s;
    }
    DiagnosticFacts facts{{u"reason"_s, reason}};
    co_await DiagnosticRecord::write(u"update.shutdown_failed"_s, std::move(facts));
    co_return false;
}

QCoro::Task<bool> WindowsUpdater::invoke(std::shared_ptr<UpdaterChannel> channel, QString method,
                                         QVariant arguments) {
    const ChannelReply reply = co_await channel->invoke(std::move(method), std::move(arguments));
    // An error answer or a missing native updater reads as false.
    co_return reply.kind == ChannelReply::Kind::value &&reply.value.typeId() ==
        QMetaType::Bool &&reply.value.toBool();
}

} // namespace velmorix
