#pragma once

#include "server_config.h"

#include <QPointer>
#include <QSettings>

#include <optional>

namespace velmorix {

// One preference per backend origin under "velmorix.server_config.<origin>".
class PreferencesServerConfigStorage {
public:
    explicit PreferencesServerConfigStorage(QSettings *settings);
    virtual ~PreferencesServerConfigStorage() = default;

    [[nodiscard]] static QString keyFor(const QString &origin);

    // None when missing, empty, unreadable or not a usable stored copy.
    [[nodiscard]] virtual std::optional<StoredServerConfig> read(const QString &origin) const;
    // Failures of the preferences are ignored: the next refresh writes again.
    virtual void write(const QString &origin, const StoredServerConfig &config);

private:
    QPointer<QSettings> m_settings;
};

} // namespace velmorix
