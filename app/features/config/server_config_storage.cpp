/*
 * Keeps one configuration per backend as JSON text in the application's settings and reads it back
 * as an optional. Reading turns the problems it checks for into an empty result, so the caller
 * simply starts without a stored copy.
 */
#include "server_config_storage.h"

#include "core/errors.h"

namespace velmorix {

PreferencesServerConfigStorage::PreferencesServerConfigStorage(QSettings *settings)
    : m_settings(settings) {
}

QString PreferencesServerConfigStorage::keyFor(const QString &origin) {
    return QStringLiteral("velmorix.server_config.") + origin;
}

std::optional<StoredServerConfig>
PreferencesServerConfigStorage::read(const QString &origin) const {
    if (!m_settings || m_settings->status() != QSettings::NoError)
        return std::nullopt;
    const QVariant value = m_settings->value(keyFor(origin));
    // Only a value held as a string is parsed; another type under the key counts as no copy.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    try {
        return StoredServerConfig::fromJson(parseJson(text.toUtf8()));
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

void PreferencesServerConfigStorage::write(const QString &origin,
                                           const StoredServerConfig &config) {
    if (!m_settings)
        return;
    m_settings->setValue(keyFor(origin), QString::fromUtf8(dumpJson(config.toJson())));
    // setValue may only cache the change; sync writes it out now.
    m_settings->sync();
}

} // namespace velmorix
