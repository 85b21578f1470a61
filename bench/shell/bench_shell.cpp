// A signed-in start from a cache of 10 000 chats to a drawn chat list, in one
// process, offscreen: the session and the stored account are in place, the
// fake backend confirms the session at once. Timed from building the
// composition root to the first frame that shows chat rows, phase by phase;
// median and maximum of 10 runs. The root hydrates its chat list store from
// the cache; the home screen's chat list pane draws its rows.

#include "engine_setup.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "run_task.h"
#include "support/fake_realtime_backend.h"
#include "velmorix_app_state.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::bench::runTask;

namespace {

constexpr int chatCount = 10'000;
constexpr int runs = 10;

// Milliseconds since the run's timer started. Zero stands for "not reached": runOnce uses it to
// keep only the first occurrence of a phase and to detect a run without a frame.
struct Marks {
    qint64 rootAndQml = 0;
    qint64 confirmed = 0;
    qint64 cacheOpened = 0;
    qint64 hydrated = 0;
    qint64 frame = 0;
};

// The folder is taken by value so that the coroutine owns it across the suspension. The timer and
// the marks are plain pointers and must outlive the open.
QCoro::Task<std::shared_ptr<CacheDatabase>> timedOpen(QString folder, QElapsedTimer *timer,
                                                      Marks *marks) {
    // Named before the await: g++ 12 destroys a lambda temporary of a
    // co_await expression twice.
    CacheLocator locator = locatorIn([folder] { return folder; });
    auto database = co_await CacheDatabase::open(std::move(locator));
    // Reached only when the open has completed, so the mark includes any time the coroutine spent
    // waiting for its turn.
    marks->cacheOpened = timer->elapsed();
    co_return database;
}

// The rows of the hydrated store, drawn by the pane (its model follows the
// store on its own).
void show(QQuickWindow *window, QEventLoop *loop, QElapsedTimer *timer, Marks *marks) {
    // Marked before the grab, so the rendering falls between this mark and the frame mark.
    marks->hydrated = timer->elapsed();
    // Offscreen there is no display to pace frames: the first frame with the
    // rows is rendered on demand.
    const QImage frame = window->grabWindow();
    // A grabbed image alone proves nothing about rows, so the list's own count is checked too. If
    // either fails, the frame mark stays zero and runOnce reports it.
    auto *list = window->findChild<QQuickItem *>(u"chat-list"_s);
    if (!frame.isNull() && list && list->property("count").toInt() > 0)
        marks->frame = timer->elapsed();

    // Quits on failure as well, so a run without rows ends at once instead of at the timeout.
    loop->quit();
}

// Runs once, before the first measured start, and closes the database so that each run opens the
// files afresh. The key must belong to the same user and workspace that the account is registered
// with.
void writeChats(const QString &folder, const QString &userId, const QString &key) {
    auto database = runTask(CacheDatabase::open(locatorIn([folder] { return folder; })));
    runTask(database->registerAccount(userId, u"ws-demo"_s));
    std::vector<ChatListItem> rows;
    rows.reserve(chatCount);
    const Instant start = systemNow();
    for (int i = 0; i < chatCount; ++i) {
        // Padded to five digits, chat-00000 to chat-09999, so that ids sort in the order of their
        // numbers.
        const QString id = u"chat-%1"_s.arg(i, 5, 10, QChar(u'0'));
        // Each chat is one minute older than the one before: chat 0 is the newest and chat 9999 is
        // almost seven days back. Types of access and unread counts vary with the index, so the
        // rows are not all alike.
        Json json{{"id", toStd(id)},
                  {"title", toStd(u"Чат номер %1"_s.arg(i))},
                  {"type", "group"},
                  {"accessType", i % 3 ? "private" : "public"},
                  {"unreadCount", i % 7},
                  {"lastActivityAt", toStd(formatIso8601(start - std::chrono::minutes(i)))}};
        rows.push_back(ChatListItem::fromJson(std::move(json)));
    }
    ChatListCache cache(database, key);
    runTask(cache.writeSnapshot(std::move(rows), u"cursor-1"_s, systemNow(), 1));
    database->close();
}

// A window of just the list pane over the root's own store. It refers to AppState, so it can be
// created only in an engine the state has been attached to.
const char *listQml = R"(
import QtQuick
import QtQuick.Window
import Velmorix.Shell
import Velmorix.Home
Window {
    id: root
    width: 420; height: 900; visible: true
    HomeListModel { id: rows; store: AppState.chatList }
    ChatListPane { anchors.fill: parent; model: rows }
}
)";

// One complete start and teardown. The timer starts before the dependencies are put together, and
// the state, the engine and the window are new each time; only the cache folder, the backend and
// the secure store's contents come from outside.
Marks runOnce(const QString &folder, test::FakeBackend &backend,
              const std::shared_ptr<InMemorySecureStore> &store, QSettings &settings) {
    Marks marks;
    QElapsedTimer timer;
    timer.start();

    VelmorixAppState::Dependencies dependencies;
    dependencies.apiBaseUrl = backend.baseUrl();
    dependencies.secureStore = store;
    dependencies.settings = &settings;
    QElapsedTimer *clock = &timer;
    Marks *into = &marks;
    // The callback captures pointers to locals of this function. They stay valid because the state
    // that holds the callback is destroyed before the return.
    dependencies.openCache = [folder, clock, into] { return timedOpen(folder, clock, into); };
    auto state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    auto engine = std::make_unique<QQmlEngine>();
    configureQmlEngine(*engine);
    state->attachTo(*engine);
    std::unique_ptr<QQuickWindow> window;
    {
        // Scoped so that the component is gone well before the engine is; the window it created
        // lives on in the unique_ptr.
        QQmlComponent component(engine.get());
        component.setData(listQml, QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
    }
    state->initState();
    // Covers building the root, the engine and the window, and the synchronous part of initState.
    marks.rootAndQml = timer.elapsed();

    QEventLoop loop;
    // Connected after initState, so only signals emitted from here on are marked. The test for
    // zero keeps the first confirmation if the signal comes again.
    QObject::connect(state.get(), &VelmorixAppState::authChanged, &loop, [&] {
        if (!marks.confirmed && state->authStatus() == AuthStatus::authenticated)
            marks.confirmed = timer.elapsed();
    });
    // Changes that leave the store empty are passed over. show sets the hydrated mark, so later
    // changes do not render a second time.
    QObject::connect(state->chatList(), &ChatListStore::changed, &loop, [&] {
        if (!marks.hydrated && state->chatList()->count() > 0)
            show(window.get(), &loop, &timer, &marks);
    });
    // A start that never produces rows would otherwise wait forever; after 20 seconds the loop
    // ends and the check below fails the run.
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    loop.exec();
    // Catches both the timeout and a grab without rows. The marks printed show which phase was the
    // last one reached.
    if (!marks.frame) {
        std::fprintf(stderr,
                     "no chat rows were drawn (state %s, confirmed %lld, opened %lld, "
                     "hydrated %lld, rows %d)\n",
                     qPrintable(state->authStateName()), static_cast<long long>(marks.confirmed),
                     static_cast<long long>(marks.cacheOpened),
                     static_cast<long long>(marks.hydrated), state->chatList()->count());
        // The list was cleared before this run, so it holds only this start's requests.
        for (const auto &request : backend.requests())
            std::fprintf(stderr, "  %s %s\n", request.method.constData(), qPrintable(request.path));
        std::exit(1);
    }
    // The window goes before the engine that made it, and the state goes last, because the QML
    // reads the state's store for as long as it exists.
    state->dispose();
    window.reset();
    engine.reset();
    state.reset();
    return marks;
}

// Taken by value, so sorting leaves the caller's order alone. With ten runs the median is the mean
// of elements 5 and 4, in whole milliseconds: 41 and 44 give 42. With an odd count both indexes
// meet on the middle element. The values must not be empty.
void report(const char *phase, std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    const qint64 median = (values[values.size() / 2] + values[(values.size() - 1) / 2]) / 2;
    std::printf("%-26s median %5lld ms   max %5lld ms\n", phase, static_cast<long long>(median),
                static_cast<long long>(values.back()));
}

} // namespace

int main(int argc, char *argv[]) {
    // Must be set before QGuiApplication is constructed, which is when the platform plugin is
    // chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    test::FakeBackend backend;
    test::FakeAuthBackend auth(backend);
    test::FakeRealtimeBackend realtime(backend);
    const QString email = u"demo@velmorix.local"_s;
    auth.addDemoAccount(email, u"demo-password"_s, u"Демо Пользователь"_s, u"ws-demo"_s);
    const QString userId = auth.account(email).userId;
    // The same user id and workspace go into the stored account below, so each start looks for its
    // cache under the key that was filled here.
    const QString key = *CacheDatabase::accountKey(userId, u"ws-demo"_s);
    writeChats(dir.path(), userId, key);

    std::vector<qint64> root, confirmed, opened, hydrated, frame;
    for (int i = 0; i < runs; ++i) {
        // Each run starts from a session and stored account as a previous
        // run of the app leaves them.
        auto store = std::make_shared<InMemorySecureStore>();
        // Every run gets its own session, secure store and settings file, so nothing one start
        // writes there reaches the next. The cache folder is shared by all of them.
        const QString token = auth.issueSession(email);
        store->put(QString::fromLatin1(SecureSessionStorage::entryKey),
                   SecureSessionStorage::encode(
                       Session(token, systemNow() + std::chrono::hours(24), systemNow())));
        QSettings settings(dir.filePath(u"prefs-%1.ini"_s.arg(i)), QSettings::IniFormat);
        PreferencesSessionStorage(&settings).writeAccount(StoredAccount{u"ws-demo"_s, userId});
        // Done last before the start, so a failed run prints only its own requests.
        backend.clearRequests();
        const Marks marks = runOnce(dir.path(), backend, store, settings);
        root.push_back(marks.rootAndQml);
        confirmed.push_back(marks.confirmed);
        opened.push_back(marks.cacheOpened);
        hydrated.push_back(marks.hydrated);
        frame.push_back(marks.frame);
    }
    std::printf("signed-in start from %d cached chats, %d runs (times since the root was "
                "built)\n",
                chatCount, runs);
    // All phases are measured from the same zero, so the figures are cumulative: a phase's own
    // length is the difference between two marks, not the printed value.
    report("root and QML", root);
    report("session confirmed", confirmed);
    report("cache open", opened);
    report("hydrated store", hydrated);
    report("first frame with rows", frame);
    return 0;
}
