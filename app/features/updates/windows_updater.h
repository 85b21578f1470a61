#pragma once

#include "updater_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace velmorix {

// The application side of a native automatic updater of Windows builds: it
// hands the native side its feed and key, reports calls in progress, asks
// for checks, and stops the application's work before an install. Created
// disabled on this platform, where it never sends anything.
class WindowsUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
public:
    // Stops the application's work for an install; true when it may be shut
    // down.
    using StopForUpdate = std::function<QCoro::Task<bool>()>;

    WindowsUpdater(std::shared_ptr<UpdaterChannel> channel, QUrl feedUrl, QString publicKey,
                   bool enabled, QObject *parent = nullptr);

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] bool enabled() const { return m_enabled; }

    QCoro::Task<void> start(StopForUpdate stopForUpdate);
    // `busy`: the user is in a call.
    QCoro::Task<void> setBusy(bool busy);
    QCoro::Task<void> checkNow();

Q_SIGNALS:
    void startedChanged();

private:
    QCoro::Task<QVariant> handleNativeCall(QString method, StopForUpdate stopForUpdate);
    static QCoro::Task<bool> prepared(StopForUpdate stopForUpdate);
    static QCoro::Task<bool> invoke(std::shared_ptr<UpdaterChannel> channel, QString method,
                                    QVariant arguments);

    std::shared_ptr<UpdaterChannel> m_channel;
    QUrl m_feedUrl;
    QString m_publicKey;
    bool m_enabled;
    bool m_started = false;
};

} // namespace velmorix
