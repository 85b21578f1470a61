// An open chat left alone: the whole app window (the shell's Main.qml) on the
// platform and renderer the app takes (shipped_path.h), signed in against the
// loopback fakes, a group chat with a screenful of messages open and its
// composer focused. Nothing happens after that; the process's CPU time per
// wall second and the frames rendered are what an idle window costs, soon
// after the chat opened and once it has been left alone. The same for the
// chat list alone, and first for the sign-in screen of someone not signed in,
// its e-mail field focused and the pointer away.

#include "engine_setup.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/cache_database.h"
#include "shipped_path.h"
#include "velmorix_app_state.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

constexpr int idleMs = 10'000;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Runs the event loop alone for `ms` (QTest::qWait wakes every 10 ms, which
// is no idle process).
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU time per wall second and frames per second over `ms` of doing
// nothing, after `settleMs`.
void measureIdle(const char *what, QQuickWindow *window, int settleMs, int ms) {
    idle(settleMs);
    int frames = 0;
    const auto counting = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    idle(ms);
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    QObject::disconnect(counting);
    std::printf("%-34s CPU %5.2f %% of a core   %5.2f frames/s   (%d frames in %.1f s)\n", what,
                100.0 * cpu / seconds, frames / seconds, frames, seconds);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The app's whole window over the app state attached to `engine`, 1280×800.
std::unique_ptr<QQuickWindow> openWindow(QQmlEngine &engine) {
    QQmlComponent component(&engine, QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
    QObject *object =
        component.createWithInitialProperties({{u"width"_s, 1280}, {u"height"_s, 800}});
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(object));
    if (!window)
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return window;
}

// Nobody signed in: the sign-in screen, left alone once its pattern is in.
void measureSignIn(const QUrl &apiBaseUrl) {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = apiBaseUrl;
    dependencies.secureStore = std::make_shared<InMemorySecureStore>();
    dependencies.settings = &settings;
    const QString folder = dir.path();
    dependencies.openCache = [folder] {
        return CacheDatabase::open(locatorIn([folder] { return folder; }));
    };
    auto state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    auto engine = std::make_unique<QQmlEngine>();
    configureQmlEngine(*engine);
    engine->setUiLanguage(u"ru"_s);
    state->attachTo(*engine);
    state->initState();
    std::unique_ptr<QQuickWindow> window = openWindow(*engine);
    if (!window)
        fail("the window was not made");
    if (!QTest::qWaitForWindowExposed(window.get()))
        fail("the window was not exposed");
    // The window a person has just started is the active one: only there
    // does a focused field show its cursor.
    window->requestActivate();
    if (!QTest::qWaitForWindowActive(window.get()))
        fail("the window did not become active");
    QQuickItem *field = nullptr;
    if (!waitFor(
            [&] {
                field = findItem(window->contentItem(), u"auth-email"_s);
                return field && field->hasActiveFocus() &&
                       findItem(window->contentItem(), u"auth-brand-canvas"_s);
            },
            20'000))
        fail("the sign-in screen did not show its focused e-mail field over the pattern");
    measureIdle("sign-in screen, e-mail focused", window.get(), 3000, idleMs);
    state->dispose();
    window.reset();
    engine.reset();
    state.reset();
}

} // namespace

int main(int argc, char *argv[]) {
    if (!bench::useShippedPath())
        return 2;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorix-bench");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    test::FakeBackend backend;
    backend.keepRequests = false;
    test::FakeAuthBackend auth(backend);
    test::FakeWorkspacesBackend workspaces(backend, auth);
    test::FakeChatsBackend chats(backend, auth);
    test::FakeSocketHub hub(backend, auth);
    test::ChatsLiveRelay relay(chats, hub);
    test::ChatsMembership membership(chats);
    test::FakeMessagesBackend messages(backend, auth, membership, &hub);
    // The home screen asks for the workspace's gazebos: without them it keeps
    // retrying, which is no idle window.
    test::FakeGazebosBackend gazebos(backend, auth, hub);
    gazebos.setChats(&chats);

    std::printf(
        "platform %s, scene graph %s, 1280x800\n", qPrintable(QGuiApplication::platformName()),
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? "default (OpenGL)"
                                                        : qgetenv("QT_QUICK_BACKEND").constData());
    measureSignIn(backend.baseUrl());

    const QString email = u"demo@velmorix.local"_s;
    auth.addDemoAccount(email, u"demo-password"_s, u"Демо Пользователь"_s, u"ws-demo"_s);
    const QString me = auth.account(email).userId;
    const QString colleague = auth.addDemoAccount(u"colleague@velmorix.local"_s, u"pw"_s,
                                                  u"Демо Коллега"_s, u"ws-demo"_s);
    const QString group = chats.createGroup(u"ws-demo"_s, me, u"Команда"_s, {colleague});
    for (int i = 0; i < 40; ++i)
        messages.post(group, i % 3 ? colleague : me,
                      u"Сообщение номер %1: посмотри, пожалуйста, последний макет"_s.arg(i));

    auto store = std::make_shared<InMemorySecureStore>();
    const QString token = auth.issueSession(email);
    store->put(QString::fromLatin1(SecureSessionStorage::entryKey),
               SecureSessionStorage::encode(
                   Session(token, systemNow() + std::chrono::hours(24), systemNow())));
    QSettings settings(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
    PreferencesSessionStorage(&settings).writeAccount(StoredAccount{u"ws-demo"_s, me});

    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = backend.baseUrl();
    dependencies.secureStore = store;
    dependencies.settings = &settings;
    const QString folder = dir.path();
    dependencies.openCache = [folder] {
        return CacheDatabase::open(locatorIn([folder] { return folder; }));
    };
    auto state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    auto engine = std::make_unique<QQmlEngine>();
    configureQmlEngine(*engine);
    engine->setUiLanguage(u"ru"_s);
    state->attachTo(*engine);
    state->initState();
    std::unique_ptr<QQuickWindow> window = openWindow(*engine);
    if (!window)
        return 1;
    VelmorixAppState *root = state.get();
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, root, [root] { root->afterFirstFrame(); },
        Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
    if (!QTest::qWaitForWindowExposed(window.get()))
        fail("the window was not exposed");

    const QString rowName = u"chat-row-"_s + group;
    if (!waitFor([&] { return findItem(window->contentItem(), rowName) != nullptr; }, 20'000))
        fail("the chat list did not show the chat");
    measureIdle("chat list, no chat open", window.get(), 3000, idleMs);

    QQuickItem *row = findItem(window->contentItem(), rowName);
    const QPointF centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QQuickItem *field = nullptr;
    if (!waitFor(
            [&] {
                field = findItem(window->contentItem(), u"composer-field"_s);
                return field && field->hasActiveFocus();
            },
            20'000))
        fail("the chat's composer did not take the focus");
    // Right after the chat opened, while the cursor may still blink, and
    // once the window has been left alone for a while.
    measureIdle("chat open, focused, 1-6 s", window.get(), 1000, 5000);
    measureIdle("chat open, focused, 15-25 s", window.get(), 9000, idleMs);

    state->dispose();
    window.reset();
    engine.reset();
    state.reset();
    return 0;
}
