#include "gazebo_root_services.h"

#include "features/auth/data/auth_repository.h"

namespace velmorix {

namespace {

// The composition root publishes itself on the engine under this name; its
// services are read through their properties, so that this module needs
// nothing of the root's own library.
constexpr const char *rootProperty = "velmorixAppState";

template<typename T> T *serviceOf(const QObject *root, const char *name) {
    return qobject_cast<T *>(root->property(name).value<QObject *>());
}

} // namespace

GazeboRootServices::GazeboRootServices(QObject *parent)
    : QObject(parent) {
}

void GazeboRootServices::componentComplete() {
    QQmlEngine *engine = qmlEngine(this);
    const QObject *root = engine ? engine->property(rootProperty).value<QObject *>() : nullptr;
    if (!root)
        return;
    m_store = serviceOf<GazeboStore>(root, "gazebos");
    m_recording = serviceOf<GazeboRecordingController>(root, "gazeboRecording");
    m_auth = serviceOf<AuthRepository>(root, "auth");
    if (m_auth)
        connect(m_auth, &AuthRepository::changed, this, &GazeboRootServices::changed);
    Q_EMIT changed();
}

bool GazeboRootServices::canManage() const {
    if (!m_auth)
        return false;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context &&
           (signedIn->context->role == u"owner" || signedIn->context->role == u"admin");
}

} // namespace velmorix
