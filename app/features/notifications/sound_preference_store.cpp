/*
 * Reads and writes one boolean per user in QSettings; failures leave through the returned task as
 * exceptions, and a key that was never written reads as no value.
 */
#include "sound_preference_store.h"

#include "core/errors.h"

#include <stdexcept>

#include <QSettings>

using namespace Qt::StringLiterals;

namespace velmorix {

SharedPreferencesSoundStore::SharedPreferencesSoundStore(QSettings *settings)
    : m_settings(settings) {
}

QString SharedPreferencesSoundStore::keyFor(const QString &userId) {
    return u"sounds.inApp."_s + userId;
}

QCoro::Task<std::optional<bool>> SharedPreferencesSoundStore::read(QString userId) {
    if (m_settings->status() == QSettings::AccessError)
        throw std::runtime_error("the preferences cannot be read");
    const QVariant value = m_settings->value(keyFor(userId));
    if (!value.isValid())
        co_return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        co_return value.toBool();
    // INI files hand booleans back as text.
    const QString text = value.toString();
    // Only these exact spellings count; other text, such as "1", ends in the FormatException
    // below.
    if (text == u"true")
        co_return true;
    if (text == u"false")
        co_return false;
    throw FormatException("the stored sound preference is not a boolean");
}

QCoro::Task<void> SharedPreferencesSoundStore::write(QString userId, bool enabled) {
    m_settings->setValue(keyFor(userId), enabled);
    // setValue may leave the value in memory for a while; sync writes it out now, so that status
    // can report a failed write.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw std::runtime_error("the preferences cannot be written");
    co_return;
}

} // namespace velmorix
