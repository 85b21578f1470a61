#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <cstdint>
#include <optional>

namespace velmorix {

// The texts and the typed-name check of the workspace delete dialog.
class WorkspaceDeleteRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr int graceDays = 30;

    using QObject::QObject;

    // Who loses access; `memberCount` none when the backend did not say.
    [[nodiscard]] static QString audience(std::optional<std::int64_t> memberCount);
    [[nodiscard]] static QString grace(int days);
    // Trimmed and lower-cased, the typed text equals the name.
    [[nodiscard]] static bool confirmed(const QString &typed, const QString &name);

    // For QML: a negative count is unknown.
    Q_INVOKABLE static QString audienceFor(double memberCount);
    Q_INVOKABLE static QString graceFor(int days) { return grace(days); }
    Q_INVOKABLE static bool matches(const QString &typed, const QString &name) {
        return confirmed(typed, name);
    }
};

} // namespace velmorix
