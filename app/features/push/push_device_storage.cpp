/*
 * Keeps one device id per settings store, so that registrations made after a restart reuse it.
 */
#include "push_device_storage.h"

#include <QSettings>
#include <QUuid>

namespace velmorix {

PreferencesPushDeviceStorage::PreferencesPushDeviceStorage(QSettings *settings)
    : m_settings(settings) {
}

QString PreferencesPushDeviceStorage::readOrCreateDeviceId() {
    const QString key = QString::fromLatin1(deviceIdKey);
    const QVariant stored = m_settings->value(key);
    // A missing, empty or non-text value counts as no id and is overwritten.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_settings->setValue(key, created);
    // Written out at once rather than at some later flush.
    m_settings->sync();
    return created;
}

} // namespace velmorix
