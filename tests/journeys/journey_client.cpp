/*
 * Runs one person's whole app inside the test process, with its files in a temporary folder and
 * its session in memory. The constructor wires the dependencies and builds the app state; start()
 * then creates the engine, loads the root window and waits until it is exposed. The destructor
 * takes these down in a fixed order. What the process shares, namely environment, locale,
 * translator and link handlers, is set up once by the two prepare functions, so openedLinks()
 * mixes the links of all clients.
 */
#include "journey_client.h"

#include "engine_setup.h"
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/cache_database.h"
#include "velmorix_app_state.h"

#ifdef VELMORIX_JOURNEY_MEDIA_MODULE
#include "features/gazebos/call/media_client_module.h"
#endif

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlComponent>
#include <QTest>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace velmorix::journeys {
namespace {

// Takes the links the app hands to the desktop, so that nothing opens.
class LinkCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> links;
public Q_SLOTS:
    // Looked up by name through the meta-object, so it has to stay a slot called open with a
    // single QUrl parameter.
    void open(const QUrl &url) { links.append(url); }
};

// Created on first use and never deleted, so the URL handlers pointing at it stay valid until the
// process ends.
LinkCatcher *linkCatcher() {
    static auto *catcher = new LinkCatcher;
    return catcher;
}

} // namespace

void prepareJourneyProcess() {
    // The desktop's portal would show a real file chooser; without a bus the
    // app shows its own dialog.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorix-journeys");
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Qt picks its platform plugin while the application object is constructed, so this would have
    // no effect later. A platform already set in the environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void prepareJourneyApplication() {
    QCoreApplication::setApplicationName(u"velmorix-journeys"_s);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // installTranslator() does not take ownership, so the translator is static to outlive this
    // call.
    static QTranslator translator;
    if (translator.load(QLocale(QLocale::Russian), u"qt"_s, u"_"_s,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
    for (const QString &scheme : {u"http"_s, u"https"_s, u"file"_s, u"mailto"_s, u"velmorix"_s})
        QDesktopServices::setUrlHandler(scheme, linkCatcher(), "open");
}

QList<QUrl> openedLinks() {
    return linkCatcher()->links;
}

// m_settings takes its path from m_dir, so m_dir has to stay declared before it. The reverse order
// of destruction also lets the settings write their file before the folder is removed.
JourneyClient::JourneyClient(const QUrl &backend, QString name, QSize size)
    : m_name(std::move(name))
    , m_settings(m_dir.filePath(u"prefs.ini"_s), QSettings::IniFormat)
    , m_store(std::make_shared<InMemorySecureStore>())
    , m_size(size) {
    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = backend;
    dependencies.secureStore = m_store;
    dependencies.settings = &m_settings;
    const QString folder = m_dir.path();
    dependencies.openCache = [folder] {
        return CacheDatabase::open(locatorIn([folder] { return folder; }));
    };
    auto selection = std::make_shared<AudioDeviceSelection>();
#ifdef VELMORIX_JOURNEY_MEDIA_MODULE
    dependencies.gazeboRoomFactory = std::make_shared<ModuleMediaRoomFactory>(
        QStringList{QStringLiteral(VELMORIX_JOURNEY_MEDIA_MODULE)}, selection);
#endif
    dependencies.audioDeviceSelection = selection;
    m_state = std::make_unique<VelmorixAppState>(std::move(dependencies));
}

JourneyClient::~JourneyClient() {
    // As the app ends: services fall silent, then the screens go, then the
    // engine, then the services.
    QObject::disconnect(m_firstFrame);
    m_state->dispose();
    // Nothing else owns the root window, so it is deleted by hand while its engine still exists.
    // After a failed load the pointer is null and this does nothing.
    delete m_window.data();
    m_engine.reset();
    m_state.reset();
}

bool JourneyClient::start() {
    m_engine = std::make_unique<QQmlEngine>();
    configureQmlEngine(*m_engine);
    m_engine->setUiLanguage(u"ru"_s);
    m_state->attachTo(*m_engine);
    m_state->initState();
    QQmlComponent component(m_engine.get(), QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
    QObject *object = component.createWithInitialProperties(
        {{u"width"_s, m_size.width()}, {u"height"_s, m_size.height()}});
    m_window = qobject_cast<QQuickWindow *>(object);
    // Null when creation failed, but also when the root object is not a window; that object then
    // exists and has to be deleted here.
    if (!m_window) {
        delete object;
        m_error = component.errorString();
        return false;
    }
    m_window->setTitle(u"Velmorix — "_s + m_name);
    VelmorixAppState *state = m_state.get();
    // With a threaded render loop frameSwapped comes from the render thread; the queued connection
    // brings the call back to the thread of the state.
    m_firstFrame = QObject::connect(
        m_window.data(), &QQuickWindow::frameSwapped, state,
        [this, state] {
            QObject::disconnect(m_firstFrame);
            state->afterFirstFrame();
        },
        Qt::QueuedConnection);
    if (!QTest::qWaitForWindowExposed(m_window.data())) {
        m_error = u"the window was not exposed"_s;
        return false;
    }
    return true;
}

// Reads what the app has stored, not what its screens show. No entry and an entry that cannot be
// decoded both give no value.
std::optional<QString> JourneyClient::sessionToken() const {
    const auto &entries = m_store->entries();
    const auto entry = entries.find(QString::fromLatin1(SecureSessionStorage::entryKey));
    if (entry == entries.end())
        return std::nullopt;
    const auto session = SecureSessionStorage::decode(entry->second);
    if (!session)
        return std::nullopt;
    return session->token();
}

} // namespace velmorix::journeys

#include "journey_client.moc"
