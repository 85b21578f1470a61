#include "velmorix_app.h"

#include "core/channels/app_link_source.h"
#include "core/channels/method_channel.h"
#include "engine_setup.h"

#include <QQmlApplicationEngine>

using namespace Qt::StringLiterals;

namespace velmorix {

VelmorixApp::VelmorixApp()
    : m_messenger(std::make_unique<ChannelMessenger>())
    , m_links(std::make_unique<AppLinkSource>())
    , m_engine(std::make_unique<QQmlApplicationEngine>()) {
    configureQmlEngine(*m_engine);
}

VelmorixApp::~VelmorixApp() = default;

bool VelmorixApp::run() {
    m_engine->load(QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
    return !m_engine->rootObjects().isEmpty();
}

} // namespace velmorix
