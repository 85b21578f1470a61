/*
 * Looks up call and invitation texts by key in the language chosen from a locale. The compile-time
 * arrays are turned once into a hash per language, and each GazeboPresentationStrings object holds
 * only a language code that selects one of them. Every text goes through get(), which falls back
 * to Russian, so Kazakh and Uzbek need only the texts that differ. The message methods sit on top:
 * they fill placeholders, or map a Russian error text or a platform to a key.
 */
#include "gazebo_presentation_strings.h"

#include <QHash>
#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// The pointers refer to string literals, which live as long as the program. The array size is
// written out: a surplus row fails to compile, but a size larger than the rows leaves null entries
// that would end up as an empty key.
struct Entry {
    const char16_t *key;
    const char16_t *ru;
    const char16_t *en;
};

// Russian and English side by side; every key has both.
constexpr std::array<Entry, 54> entries{{
    {u"enableSound", u"Включить звук", u"Enable sound"},
    {u"audioBlockedMessage", u"Браузер подключил вас, но заблокировал воспроизведение звука.",
     u"Your browser connected you but blocked audio playback."},
    {u"audioEnabled", u"Звук включён", u"Sound enabled"},
    {u"audioEnableFailed", u"Не удалось включить звук. Попробуйте ещё раз.",
     u"Could not enable sound. Try again."},
    {u"callActionFailed", u"Не удалось выполнить действие звонка",
     u"The call action could not be completed"},
    {u"microphoneSettings", u"Настройки", u"Settings"},
    {u"microphoneRetry", u"Повторить", u"Retry"},
    {u"microphoneUnavailable", u"Микрофон не найден. Подключите устройство и попробуйте снова.",
     u"No microphone was found. Connect a device and try again."},
    {u"microphoneRetryFailed", u"Не удалось включить микрофон", u"Could not enable the microphone"},
    {u"microphoneSettingsFailed", u"Не удалось открыть настройки микрофона",
     u"Could not open microphone settings"},
    {u"microphoneMacOS",
     u"Разрешите Velmorix доступ к микрофону в системных настройках macOS, затем нажмите "
     u"«Повторить».",
     u"Allow Velmorix to use the microphone in macOS System Settings, then select “Retry”."},
    {u"microphoneIOS",
     u"Разрешите Velmorix доступ к микрофону в настройках iPhone, затем нажмите «Повторить».",
     u"Allow Velmorix to use the microphone in iPhone Settings, then select “Retry”."},
    {u"microphoneAndroid",
     u"Разрешите Velmorix доступ к микрофону в настройках Android, затем нажмите «Повторить».",
     u"Allow Velmorix to use the microphone in Android Settings, then select “Retry”."},
    {u"microphoneWindows",
     u"Разрешите доступ к микрофону в настройках конфиденциальности Windows, затем нажмите "
     u"«Повторить».",
     u"Allow microphone access in Windows privacy settings, then select “Retry”."},
    {u"microphoneLinux",
     u"Разрешите доступ к микрофону в настройках системы, затем нажмите «Повторить».",
     u"Allow microphone access in your system settings, then select “Retry”."},
    {u"microphoneGeneric",
     u"Разрешите Velmorix доступ к микрофону в настройках системы, затем нажмите «Повторить».",
     u"Allow Velmorix to use the microphone in system settings, then select “Retry”."},
    {u"inputDevices", u"Микрофон", u"Microphone"},
    {u"outputDevices", u"Устройство вывода", u"Output device"},
    {u"noInputDevices", u"Нет устройств ввода", u"No input devices"},
    {u"noOutputDevices", u"Устройство вывода не найдено", u"No output device found"},
    {u"audioDeviceListFailed", u"Не удалось получить список устройств",
     u"Could not load the device list"},
    {u"microphoneSwitchFailed", u"Не удалось переключить микрофон", u"Could not switch microphone"},
    {u"outputSwitchFailed", u"Не удалось переключить устройство вывода",
     u"Could not switch output device"},
    {u"outputTestFailed", u"Не удалось воспроизвести тестовый звук",
     u"Could not play the test sound"},
    {u"audioDevicesTitle", u"Аудиоустройства", u"Audio devices"},
    {u"outputTest", u"Тест", u"Test"},
    {u"reconnecting", u"Восстанавливаем соединение…", u"Restoring connection…"},
    {u"cancelScreenShare", u"Отменить демонстрацию", u"Cancel screen sharing"},
    {u"stopScreenShare", u"Остановить демонстрацию", u"Stop screen sharing"},
    {u"startScreenShare", u"Демонстрация экрана", u"Screen sharing"},
    {u"screenSharePermissionTitle", u"Разрешите запись экрана", u"Allow screen recording"},
    {u"screenSharePermissionBody",
     u"Velmorix пока не видит разрешение на запись экрана. Откройте «Конфиденциальность и "
     u"безопасность → Запись экрана» и включите Velmorix. Если доступ уже включён, перезапустите "
     u"приложение.",
     u"Velmorix cannot see screen-recording permission. Open “Privacy & Security → Screen "
     u"Recording” and enable Velmorix. If access is already enabled, restart the app."},
    {u"screenShareLater", u"Позже", u"Later"},
    {u"screenShareRelaunch", u"Перезапустить Velmorix", u"Restart Velmorix"},
    {u"screenShareSettings", u"Открыть настройки", u"Open settings"},
    {u"invitationJoined", u"Вы вошли в беседку", u"You joined the gazebo"},
    {u"invitationAccepted", u"Приглашение принято", u"Invitation accepted"},
    {u"invitationExpired", u"Приглашение больше не действует",
     u"This invitation is no longer active"},
    {u"invitationRevoked", u"Приглашение отозвано", u"Invitation revoked"},
    {u"invitationJoin", u"Подключиться", u"Join"},
    {u"invitationReturnToCall", u"Вернуться в звонок", u"Return to call"},
    {u"invitationBusy", u"Подключаем…", u"Joining…"},
    {u"invitationRetry", u"Повторить", u"Retry"},
    {u"invitationFailed", u"Не удалось подключиться к беседке", u"Could not join the gazebo"},
    {u"invitationSessionExpired", u"Сессия истекла", u"Your session has expired"},
    {u"invitationCapacityReached", u"В беседке нет свободных мест",
     u"There is no room in this gazebo"},
    {u"invitationLeaveAndJoinTitle", u"Сменить звонок?", u"Switch calls?"},
    {u"invitationLeaveAndJoinBody",
     u"Вы сейчас в «{current}». Завершить его и подключиться к «{target}»?",
     u"You are in “{current}”. End it and join “{target}”?"},
    {u"invitationLeaveAndJoin", u"Выйти и подключиться", u"Leave and join"},
    {u"invitationCancel", u"Отмена", u"Cancel"},
    {u"invitationCurrentCallChanged", u"Текущий звонок изменился. Нажмите «{target}» ещё раз.",
     u"The current call changed. Select “{target}” again."},
    {u"terminalDisconnected", u"Соединение с беседкой завершено", u"The gazebo connection ended"},
    {u"terminalDeleted", u"Беседка удалена", u"The gazebo was deleted"},
    {u"terminalRevoked", u"Доступ к беседке отозван", u"Access to the gazebo was revoked"},
}};

// A row here counts as found even when its text is empty, so leave a key out to get the Russian
// fallback.
struct Partial {
    const char16_t *key;
    const char16_t *text;
};

// Kazakh and Uzbek carry only these texts; the others fall back to Russian.
constexpr std::array<Partial, 2> kazakh{{
    {u"invitationLeaveAndJoinBody",
     u"Қазір «{current}» қоңырауындасыз. Оны аяқтап, «{target}» қоңырауына қосыласыз ба?"},
    {u"invitationCurrentCallChanged",
     u"Ағымдағы қоңырау өзгерді. «{target}» түймесін қайта басыңыз."},
}};
// The placeholders must stay spelled exactly as in the other languages, since they are replaced by
// literal match. Case endings follow the closing quote or sit on the next noun, so a title is
// inserted unchanged.
constexpr std::array<Partial, 2> uzbek{{
    {u"invitationLeaveAndJoinBody",
     u"Siz hozir «{current}» qo‘ng‘irog‘idasiz. Uni tugatib, «{target}»ga qo‘shilasizmi?"},
    {u"invitationCurrentCallChanged", u"Joriy qo‘ng‘iroq o‘zgardi. «{target}»ni yana bosing."},
}};

using Table = QHash<QString, QString>;

// Built on the first call, and only once even if several threads make that call together;
// afterwards the tables are only read.
const QHash<QString, Table> &tables() {
    static const QHash<QString, Table> all = [] {
        QHash<QString, Table> result;
        Table &ru = result[u"ru"_s];
        Table &en = result[u"en"_s];
        // Each row feeds both full tables, which keeps their key sets equal. Inserting a repeated
        // key would overwrite the earlier text.
        for (const Entry &entry : entries) {
            ru.insert(QString::fromUtf16(entry.key), QString::fromUtf16(entry.ru));
            en.insert(QString::fromUtf16(entry.key), QString::fromUtf16(entry.en));
        }
        Table &kk = result[u"kk"_s];
        // Only the listed keys go in; a missing key is what makes get() turn to Russian.
        for (const Partial &entry : kazakh)
            kk.insert(QString::fromUtf16(entry.key), QString::fromUtf16(entry.text));
        Table &uz = result[u"uz"_s];
        for (const Partial &entry : uzbek)
            uz.insert(QString::fromUtf16(entry.key), QString::fromUtf16(entry.text));
        return result;
    }();
    return all;
}

// Language subtags the registry deprecated, by their preferred values.
QString preferredLanguage(const QString &code) {
    static const QHash<QString, QString> replaced{{u"iw"_s, u"he"_s},
                                                  {u"in"_s, u"id"_s},
                                                  {u"ji"_s, u"yi"_s},
                                                  {u"jw"_s, u"jv"_s},
                                                  {u"mo"_s, u"ro"_s}};
    // The code doubles as the default value, so "iw" becomes "he" while "en" comes back unchanged.
    return replaced.value(code, code);
}

} // namespace

// The only way to obtain an object from outside, as the constructor is private. It admits only
// codes that have a table, and get() relies on that.
GazeboPresentationStrings GazeboPresentationStrings::forLocale(const QString &locale) {
    // The language is the subtag before the first separator ("en_US", "kk-KZ").
    const qsizetype end = locale.indexOf(QRegularExpression(u"[-_.@]"_s));
    // Lower-casing comes before the lookups because their keys are lower case; toLower() ignores
    // the system locale, so "IN" becomes "in" under Turkish settings too. "EN_us" gives "en", and
    // "iw-IL" gives "he", which has no table and ends as Russian. An empty locale has no
    // separator, gives an empty code and ends as Russian as well.
    const QString code = preferredLanguage((end < 0 ? locale : locale.left(end)).toLower());
    return GazeboPresentationStrings(tables().contains(code) ? code : u"ru"_s);
}

// Reads the array and not a hash, so the keys come in the order they are written above.
QStringList GazeboPresentationStrings::keys() {
    QStringList result;
    for (const Entry &entry : entries)
        result.append(QString::fromUtf16(entry.key));
    return result;
}

// Written by hand: a new language has to be added both here and in tables(), or the list and the
// lookups disagree.
QStringList GazeboPresentationStrings::languages() {
    return {u"ru"_s, u"kk"_s, u"en"_s, u"uz"_s};
}

QString GazeboPresentationStrings::get(const QString &key) const {
    // Lookup on a const hash returns the table by value. Binding it to a reference keeps that
    // shared copy alive, so the iterator below stays valid.
    const Table &table = tables()[m_language];
    const auto found = table.constFind(key);
    // With Uzbek, "invitationJoin" is not in the table and the Russian "Подключиться" is returned.
    return found != table.cend() ? *found : tables()[u"ru"_s].value(key);
}

// get() returns a copy, so the replacement leaves the stored template untouched for the next call.
QString GazeboPresentationStrings::invitationCurrentCallChanged(const QString &targetTitle) const {
    return get(u"invitationCurrentCallChanged"_s).replace(u"{target}"_s, targetTitle);
}

QString GazeboPresentationStrings::invitationLeaveAndJoinBody(const QString &currentTitle,
                                                              const QString &targetTitle) const {
    // "{current}" first: a current title holding "{target}" takes the target
    // title too, while a target title is inserted as it is.
    QString text = get(u"invitationLeaveAndJoinBody"_s).replace(u"{current}"_s, currentTitle);
    // In English, the titles "A" and "B" give: You are in “A”. End it and join “B”?
    return text.replace(u"{target}"_s, targetTitle);
}

// Recognises an error by its exact Russian wording and returns it in the current language. The
// literals repeat the Russian column of the matching keys, so a changed wording must be changed in
// both places, and wherever the incoming text is produced. Any other text, including an empty one,
// becomes the general failure message and is not itself shown.
QString GazeboPresentationStrings::invitationError(const QString &errorText) const {
    if (errorText == u"Сессия истекла"_s)
        return get(u"invitationSessionExpired"_s);
    if (errorText == u"Приглашение больше не действует"_s)
        return get(u"invitationExpired"_s);
    if (errorText == u"В беседке нет свободных мест"_s)
        return get(u"invitationCapacityReached"_s);
    return get(u"invitationFailed"_s);
}

// Matches whole Russian texts in the same way as invitationError(). An unknown or empty reason
// reads as a plain end of the connection, so the user is told of a deletion or a revoked access
// only on an exact match.
QString GazeboPresentationStrings::terminalDisconnectMessage(const QString &finalText) const {
    if (finalText == u"Беседка удалена"_s)
        return get(u"terminalDeleted"_s);
    if (finalText == u"Доступ к беседке отозван"_s)
        return get(u"terminalRevoked"_s);
    return get(u"terminalDisconnected"_s);
}

QString
GazeboPresentationStrings::microphonePermissionMessage(GazeboPresentationPlatform platform) const {
    // There is no default label, so compilers that check enum switches can warn when a platform is
    // added without a text.
    switch (platform.platform) {
    case GazeboTargetPlatform::android:
        return get(u"microphoneAndroid"_s);
    case GazeboTargetPlatform::fuchsia:
        // Fuchsia has no text of its own and shares the general one.
        return get(u"microphoneGeneric"_s);
    case GazeboTargetPlatform::iOS:
        return get(u"microphoneIOS"_s);
    case GazeboTargetPlatform::linuxOS:
        return get(u"microphoneLinux"_s);
    case GazeboTargetPlatform::macOS:
        return get(u"microphoneMacOS"_s);
    case GazeboTargetPlatform::windows:
        return get(u"microphoneWindows"_s);
    }
    // Reached only by a value outside the named platforms, which a cast can produce; the general
    // wording fits whatever the system is.
    return get(u"microphoneGeneric"_s);
}

} // namespace velmorix
