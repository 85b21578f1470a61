#pragma once

#include <QString>

class QSettings;

namespace velmorix {

// The device id under which this installation registers for push.
class PreferencesPushDeviceStorage final {
public:
    static constexpr const char *deviceIdKey = "velmorix.push_device_id";

    // `settings` must outlive the storage.
    explicit PreferencesPushDeviceStorage(QSettings *settings);

    // The stored id, or a new UUID v4 stored for next time.
    [[nodiscard]] QString readOrCreateDeviceId();

private:
    QSettings *m_settings;
};

} // namespace velmorix
