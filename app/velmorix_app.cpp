#include "velmorix_app.h"

#include "engine_setup.h"

#include <QQmlApplicationEngine>


using namespace Qt::StringLiterals;

namespace velmorix {

VelmorixApp::VelmorixApp() : m_engine(std::make_unique<QQmlApplicationEngine>()) {
    configureQmlEngine(*m_engine);
}

VelmorixApp::~VelmorixApp() = default;

bool VelmorixApp::run() {
    m_engine->load(QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
    return !m_engine->rootObjects().isEmpty();
}

} // namespace velmorix
