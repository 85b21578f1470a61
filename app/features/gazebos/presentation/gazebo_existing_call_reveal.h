#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace velmorix {

// The home screen's way to bring the running call to the front, offered to
// every screen of its engine while the home screen lives. QML:
// `GazeboExistingCallRevealScope { onRevealRequested: … }`.
class GazeboExistingCallRevealScope : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
public:
    explicit GazeboExistingCallRevealScope(QObject *parent = nullptr);
    ~GazeboExistingCallRevealScope() override;

    // The scope of the engine that built `context`, or null.
    [[nodiscard]] static GazeboExistingCallRevealScope *maybeOf(const QObject *context);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void revealRequested();
};

// Brings the running call forward: the home's action when there is one,
// else back to the first page of the window.
class GazeboCallReveal : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static void revealExistingGazeboCall(QObject *context);
};

} // namespace velmorix
