#pragma once

#include "features/gazebos/data/gazebo_recording_controller.h"
#include "features/gazebos/data/gazebo_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace velmorix {

class AuthRepository;

// What a screen placed by another feature needs of the app-wide gazebo
// services, found through the composition root of the engine it lives in:
// the store, the recording controller, and whether the signed-in user is
// an owner or administrator of the workspace. All stay null or false
// without a root (screen tests set their own).
class GazeboRootServices : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboStore *store READ store NOTIFY changed)
    Q_PROPERTY(velmorix::GazeboRecordingController *recording READ recording NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
public:
    explicit GazeboRootServices(QObject *parent = nullptr);

    [[nodiscard]] GazeboStore *store() const { return m_store; }
    [[nodiscard]] GazeboRecordingController *recording() const { return m_recording; }
    [[nodiscard]] bool canManage() const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QPointer<GazeboStore> m_store;
    QPointer<GazeboRecordingController> m_recording;
    QPointer<AuthRepository> m_auth;
};

} // namespace velmorix
