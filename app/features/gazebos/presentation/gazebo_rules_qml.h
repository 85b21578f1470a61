#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>

namespace velmorix {

// The gazebo screens' small rules for QML: `GazeboRules.duration(startedAt)`.
class GazeboRulesQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(GazeboRules)
    QML_SINGLETON
public:
    using QObject::QObject;

    // The recording time since `startedAt` as of now.
    Q_INVOKABLE static QString duration(const QDateTime &startedAt);
    Q_INVOKABLE static QString initials(const QString &displayName);
    // The editor is a dialog from 600 px of window width, else a page.
    Q_INVOKABLE static bool editorAsDialog(double windowWidth);
};

} // namespace velmorix
