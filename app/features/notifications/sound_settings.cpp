/*
 * Holds the current user's sound switch in memory and keeps it in step with the store. Both reload
 * and setEnabled raise the shared generation, and a read whose number is no longer the current one
 * is dropped. A store error is logged and leaves the value in memory as it stands.
 */
#include "sound_settings.h"

#include "core/async.h"

#include <QDebug>
#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace velmorix {

SoundSettings::SoundSettings(UserIdGetter userId, std::shared_ptr<SoundPreferenceStore> store,
                             QObject *parent)
    : QObject(parent)
    , m_userId(std::move(userId))
    , m_store(std::move(store)) {
    fireAndForget(reload(), u"sound settings reload"_s);
}

void SoundSettings::apply(bool enabled) {
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT changed();
}

QCoro::Task<void> SoundSettings::reload() {
    const QString userId = m_userId ? m_userId() : QString();
    if (userId.isEmpty() || userId == m_lastUserId)
        co_return;
    m_lastUserId = userId;
    const quint64 generation = ++m_generation;
    // The default goes in before the read suspends, so the previous user's switch does not apply
    // to the new one meanwhile.
    apply(true);

    QPointer<SoundSettings> guard(this);
    const std::shared_ptr<SoundPreferenceStore> store = m_store;
    std::optional<bool> stored;
    QString failure;
    try {
        stored = co_await store->read(userId);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        stored.reset();
    }
    if (!failure.isNull())
        qInfo().noquote() << u"[sounds] preference unreadable, using the default: "_s + failure;
    if (!guard)
        co_return;
    // If reload took number 1 and setEnabled raised it to 2 during the read, the stored value is
    // ignored.
    if (generation == m_generation && stored)
        apply(*stored);
}

QCoro::Task<void> SoundSettings::setEnabled(bool enabled) {
    ++m_generation;
    if (m_enabled == enabled)
        co_return;
    apply(enabled);

    const QString userId = m_userId ? m_userId() : QString();
    if (userId.isEmpty())
        co_return;
    // Marks this user as known, so a later reload for the same id does not reset the switch.
    m_lastUserId = userId;
    const std::shared_ptr<SoundPreferenceStore> store = m_store;
    QString failure;
    try {
        co_await store->write(userId, enabled);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qInfo().noquote() << u"[sounds] preference not saved: "_s + failure;
}

} // namespace velmorix
