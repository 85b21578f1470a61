/*
 * Builds the application's long-lived objects, starts the service state and shows the QML window.
 * The constructor makes the services first and attaches the state to the engine before any QML is
 * loaded. `run()` then starts the state, loads the root component and holds back the work that can
 * wait until a frame has been swapped. With tracing on, extra connections mark session changes,
 * frames and page loads along the way. Teardown goes the other way: services are disposed, then
 * the engine is destroyed, then the remaining members.
 */
#include "velmorix_app.h"

#include "config/app_config.h"
#include "core/channels/app_link_source.h"
#include "core/channels/method_channel.h"
#include "core/ui/startup_trace.h"
#include "engine_setup.h"
#include "features/auth/data/secure_store.h"
#include "features/notifications/sound_output.h"
#include "theme/system_appearance.h"
#include "velmorix_app_state.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// The raw pointers are only borrowed, so their owners must outlive the state built from the
// result. The shared pointers are moved in, and an empty `roomFactory` or `audioSelection` is
// passed on as it is.
VelmorixAppState::Dependencies
appDependencies(QSettings *settings, SystemAppearance *appearance,
                std::shared_ptr<SoundOutput> soundOutput, ChannelMessenger *messenger,
                AppLinkSource *links, std::shared_ptr<GazeboMediaRoomFactory> roomFactory,
                std::shared_ptr<AudioDeviceSelection> audioSelection) {
    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = AppConfig::apiBaseUrl();
    dependencies.secureStore = std::make_shared<KeychainSecureStore>();
    dependencies.settings = settings;
    dependencies.appearance = appearance;
    dependencies.google = GoogleSignInConfig::fromBuild();
    dependencies.soundOutput = std::move(soundOutput);
    dependencies.messenger = messenger;
    dependencies.links = links;
    dependencies.webDomain = AppConfig::webDomain();
    dependencies.gazeboRoomFactory = std::move(roomFactory);
    dependencies.audioDeviceSelection = std::move(audioSelection);
    return dependencies;
}

// "ru" is the only locale; Qt's translations cover its standard components.
std::unique_ptr<QTranslator> installRussian() {
    // Set before the load is tried, so Russian formatting stays the default even when no
    // translation is found and null is returned.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Russian), u"qt"_s, u"_"_s,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    // Qt keeps only the pointer, so the caller must hold the returned translator for as long as
    // its texts are needed.
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

} // namespace

// Members are initialised in the order the header declares them. `m_state` borrows raw pointers
// from the messenger, links, settings and appearance, so those must stay declared before it.
VelmorixApp::VelmorixApp(std::shared_ptr<SoundOutput> soundOutput,
                         std::shared_ptr<GazeboMediaRoomFactory> roomFactory,
                         std::shared_ptr<AudioDeviceSelection> audioSelection)
    : m_translator(installRussian())
    , m_soundOutput(std::move(soundOutput))
    , m_messenger(std::make_unique<ChannelMessenger>())
    , m_links(std::make_unique<AppLinkSource>())
    , m_settings(AppConfig::openPreferences())
    , m_appearance(std::make_unique<PortalAppearance>())
    , m_state(std::make_unique<VelmorixAppState>(
          appDependencies(m_settings.get(), m_appearance.get(), m_soundOutput, m_messenger.get(),
                          m_links.get(), std::move(roomFactory), std::move(audioSelection))))
    , m_engine(std::make_unique<QQmlApplicationEngine>()) {
    configureQmlEngine(*m_engine);
    m_engine->setUiLanguage(u"ru"_s);
    m_state->attachTo(*m_engine);
}

VelmorixApp::~VelmorixApp() {
    // Services fall silent before the screens that show them go away; the
    // engine goes before the services it points at.
    m_state->dispose();
    // `m_state` is still alive here, so bindings torn down with the engine can reach it. Its own
    // destructor calls `dispose()` again, which returns at once.
    m_engine.reset();
}

bool VelmorixApp::run() {
    startupMark("services made");
    // Must precede the load: the router is null until this call, and QML reads it as a CONSTANT
    // property, so a binding would not notice it appearing later.
    m_state->initState();
    startupMark("state started");
    if (startupTraceOn()) {
        // Before the window's own bindings hear it: the mark then tells when
        // the answer came, not when the page it leads to was made.
        connect(m_state.get(), &VelmorixAppState::authChanged, this, [this] {
            startupMark(
                qPrintable(u"session "_s + m_state->authStateName() +
                           (m_state->confirmingStoredSession() ? u" confirming"_s : QString())));
        });
    }
    m_engine->load(QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
    startupMark("window made");
    const QList<QObject *> roots = m_engine->rootObjects();
    if (roots.isEmpty())
        return false;
    auto *window = qobject_cast<QQuickWindow *>(roots.constFirst());
    if (window && startupTraceOn())
        traceFrames(window);
    if (!window) {
        // Without a Quick window there is no frame to wait for, so the deferred work starts now.
        m_state->afterFirstFrame();
        return true;
    }
    // Swapped on the render thread; the state hears it on its own.
    VelmorixAppState *state = m_state.get();
    // Several swaps may be queued before the first one disconnects this; `afterFirstFrame()`
    // ignores repeats.
    m_firstFrame = connect(
        window, &QQuickWindow::frameSwapped, state,
        [this, state] {
            disconnect(m_firstFrame);
            state->afterFirstFrame();
        },
        Qt::QueuedConnection);
    return true;
}

void VelmorixApp::traceFrames(QQuickWindow *window) {
    // The first frames, and each page the window's loader shows.
    connect(
        window, &QQuickWindow::frameSwapped, window,
        [frames = 0]() mutable {
            // Marks carry 0 to 39; later frames still arrive here but are ignored.
            if (frames < 40)
                startupMark("frame swapped", frames++);
        },
        Qt::DirectConnection);
    if (QObject *page = window->findChild<QObject *>(u"page"_s)) {
        m_tracedPage = page;
        // The page is known only as a QObject, hence the string-based connect. `loaded()` brings
        // no arguments, so `m_tracedPage` remembers whom to ask.
        connect(page, SIGNAL(loaded()), this, SLOT(tracePageLoaded()));
    }
}

void VelmorixApp::tracePageLoaded() {
    const QString source = m_tracedPage ? m_tracedPage->property("source").toString() : QString();
    // Keeps what follows the last slash: "qrc:/a/Main.qml" gives "Main.qml". A page already
    // destroyed gives an empty name.
    startupMark(qPrintable(u"page loaded "_s + source.section(u'/', -1)));
}

} // namespace velmorix
