#pragma once

#include <QObject>
#include <QQmlEngine>

namespace velmorix {

// The invite-a-guest sheet's rules for QML: `GuestInviteRules.ready(text)`.
class GuestInviteRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // A blank address makes a link for anyone; else it must look like one.
    Q_INVOKABLE [[nodiscard]] static bool ready(const QString &email);
    Q_INVOKABLE [[nodiscard]] static QString kindHint(const QString &email);
};

} // namespace velmorix
