#pragma once

#include <QString>
#include <QStringList>

namespace velmorix {

// `linuxOS`: moc predefines `linux` as a macro.
enum class GazeboTargetPlatform { android, fuchsia, iOS, linuxOS, macOS, windows };

// The platform facts that choose platform texts.
struct GazeboPresentationPlatform {
    bool isWeb = false;
    GazeboTargetPlatform platform = GazeboTargetPlatform::linuxOS;

    // The running system: this build runs on Linux.
    [[nodiscard]] static GazeboPresentationPlatform current() { return {}; }
};

// The call and invitation texts by key, in one language; Russian is the
// default and answers every key another language lacks.
class GazeboPresentationStrings {
public:
    // The table of the locale's language; the Russian one without a locale
    // or when the language has none.
    [[nodiscard]] static GazeboPresentationStrings
    forLocale(const QString &locale = QStringLiteral("ru"));

    [[nodiscard]] static QStringList keys();
    [[nodiscard]] static QStringList languages();

    [[nodiscard]] QString language() const { return m_language; }
    // The text of a key, else the Russian text; empty for an unknown key.
    [[nodiscard]] QString get(const QString &key) const;

    [[nodiscard]] QString invitationCurrentCallChanged(const QString &targetTitle) const;
    [[nodiscard]] QString invitationLeaveAndJoinBody(const QString &currentTitle,
                                                     const QString &targetTitle) const;
    [[nodiscard]] QString invitationError(const QString &errorText) const;
    [[nodiscard]] QString terminalDisconnectMessage(const QString &finalText) const;
    [[nodiscard]] QString microphonePermissionMessage(GazeboPresentationPlatform platform) const;

private:
    explicit GazeboPresentationStrings(QString language)
        : m_language(std::move(language)) {}
    QString m_language;
};

} // namespace velmorix
