/*
 * Folds a raw audio device list into the one shown to the person, then maps the selected id onto
 * it. Both steps compare labels in the same normalised form, because the selected entry may have
 * been folded into another with the same label.
 */
#include "features/gazebos/call/gazebo_audio_device_lists.h"

#include <QHash>

namespace velmorix {

namespace {
QString normalised(const QString &text) {
    return text.trimmed().toLower();
}

bool isDefaultAudioAlias(const GazeboAudioDevice &device) {
    const QString id = normalised(device.deviceId);
    return id == QLatin1String("default") || id == QLatin1String("communications");
}

// Equal labels mean one device, whatever the ids. Without a label the exact id is the key; the
// prefixes keep an id from colliding with a label of the same text.
QString deviceKey(const GazeboAudioDevice &device) {
    const QString label = normalised(device.label);
    return label.isEmpty() ? QStringLiteral("id:") + device.deviceId
                           : QStringLiteral("label:") + label;
}
} // namespace

std::vector<GazeboAudioDevice> uniqueAudioDevices(const std::vector<GazeboAudioDevice> &devices,
                                                  const std::optional<QString> &selectedId) {
    std::vector<GazeboAudioDevice> kept;
    QHash<QString, std::size_t> byKey;
    for (const auto &device : devices) {
        const QString key = deviceKey(device);
        const auto found = byKey.constFind(key);
        if (found == byKey.constEnd()) {
            // An index, not a pointer, because push_back may move the elements.
            byKey.insert(key, kept.size());
            kept.push_back(device);
            continue;
        }
        GazeboAudioDevice &existing = kept[*found];
        const bool isSelected = selectedId && device.deviceId == *selectedId;
        const bool existingSelected = selectedId && existing.deviceId == *selectedId;
        // With "Speakers" listed as hw1, hw2 and default, and hw2 selected, hw1 is kept first, hw2
        // replaces it in the same slot, and default replaces neither.
        if (!isDefaultAudioAlias(device) &&
            (isDefaultAudioAlias(existing) || (isSelected && !existingSelected)))
            existing = device;
    }
    return kept;
}

std::optional<QString> resolveSelectedAudioDeviceId(const std::vector<GazeboAudioDevice> &all,
                                                    const std::vector<GazeboAudioDevice> &unique,
                                                    const std::optional<QString> &selectedId) {
    if (selectedId) {
        for (const auto &device : unique)
            if (device.deviceId == *selectedId)
                return selectedId;
        for (const auto &device : all) {
            if (device.deviceId != *selectedId)
                continue;
            // The selected entry was folded away, so its label leads to the one kept: a selected
            // "default" labelled "Speakers" resolves to hw1 if that took its place.
            const QString label = normalised(device.label);
            for (const auto &candidate : unique)
                if (normalised(candidate.label) == label)
                    return candidate.deviceId;
            break;
        }
    }
    // A lone device is taken even when nothing is selected or the selected id is unknown.
    if (unique.size() == 1)
        return unique.front().deviceId;
    return std::nullopt;
}

} // namespace velmorix
