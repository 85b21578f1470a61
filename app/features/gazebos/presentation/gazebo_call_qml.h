#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>

namespace velmorix {

// The call screens' rules for QML: `GazeboCallRules.grid(width, height, n)`.
class GazeboCallRulesQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(GazeboCallRules)
    QML_SINGLETON
public:
    using QObject::QObject;

    // {tileWidth, tileHeight, contentHeight, xs: [..], ys: [..]}
    Q_INVOKABLE static QVariantMap grid(double width, double height, int count);
    Q_INVOKABLE static double levelShown(double level);
    Q_INVOKABLE static bool levelDanger(double level);
};

// The Russian call texts for QML: `GazeboTexts.get("reconnecting")`.
class GazeboTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QString get(const QString &key);
    Q_INVOKABLE static QString microphonePermissionMessage();
};

} // namespace velmorix
