// Scrolling up a long transcript, as a person with a mouse does: the
// shipped conversation view with its real delegates and model, in a real
// window on the platform and renderer the app takes (shipped_path.h: xcb and
// Qt's OpenGL scene graph with its threaded render loop; BENCH_RENDERER=software
// for the offscreen software variant beside it), over a
// group chat of 10 000 messages. The newest 100 come from the account's
// SQLite cache, the rest from the messages fake (on a thread of its own)
// over loopback HTTP as the view pages older history in. The pointer rests
// over the transcript, so every row that moves under it is a hover target.
//
// The hand moves on its own clock, as a person's does: a thread of its own
// sends the window its input at a steady beat for six seconds, whether or
// not the app has shown the frame of the input before. Each event reaches
// the window through the GUI thread's event queue, stamped with the time it
// was made, so a busy GUI thread finds them waiting, as it would find the
// window system's. Cases (gesture): 0, a wheel turned steadily, a notch every
// 16 ms; 1, the list flung with the mouse again and again, running at its
// top speed.
//
// Counters (milliseconds):
// - gui_interval_*: between consecutive frames of the GUI thread, each
//   marked as the thread hands it to the render thread (its afterAnimating,
//   after polish, before sync), what a person sees as smoothness;
//   frames_over_100ms counts the long ones;
// - render_interval_*: between consecutive frames put on screen by the
//   render thread (its frameSwapped) that carry a frame of the GUI thread:
//   the same frames as gui_interval_*, so that the two compare; the goal is
//   a GUI thread that keeps up: gui_interval_p95 at or below
//   render_interval_p95. The render thread also draws frames of its own,
//   with nothing new from the GUI thread (the older-history spinner turns
//   there while a page loads): render_only_frames counts them, and they are
//   left out of render_interval_*, where they would shorten the intervals
//   with frames the GUI thread had no part in;
// - gui_cpu_*: the GUI thread's CPU time per frame interval: its own work,
//   apart from waits for the render thread and for other processes on a
//   shared machine;
// - paint_*: the render thread's own drawing of a frame, from the end of
//   sync to the end of rendering, without the swap's wait for the next beat;
// - input_wait_*: how long an input event waited in the queue for the GUI
//   thread, from when it was made to when the window took it; its maximum is
//   the GUI thread's longest block while the hand moved;
// - delegates_per_s: transcript rows made (not reused) per second of scroll;
// - older_page_max_ms, older_page_cpu_max_ms: the longest GUI-thread block
//   (wall and CPU) that brought an older page into the list; older_pages
//   counts them; scrolled_px_per_s: how fast the list went;
// - gui_cpu_per_1000px_ms: the GUI thread's CPU time over the whole scroll
//   per 1000 px scrolled: its work for the rows the list went past, whatever
//   the frame rate a loaded machine allowed.
// BENCH_RUN_MS changes how long each case moves the list; BENCH_TRACE prints
// the frames over 60 ms and the items that each frame's hover check and each
// move of the list walk, and saves the opened chat as
// transcript_scroll_open.png in the temporary folder. For comparisons only:
// BENCH_CACHE_BUFFER sets the list's cacheBuffer, BENCH_NO_LAYER draws the
// list without its faded edges (what that layer costs the render thread).

#include "chat_cache.h"
#include "core/net/workspace_scoped_client.h"
#include "engine_setup.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_messages_backend.h"
#include "features/cache/cache_database.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/presentation/compact_width.h"
#include "features/messages/presentation/message_content_qml.h"
#include "features/realtime/realtime_connection.h"
#include "run_task.h"
#include "server_thread.h"
#include "shipped_path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <malloc.h>
#include <map>
#include <time.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::bench::runTask;

// Qt's hook table (qhooks_p.h): with BENCH_TRACE, the objects made while the
// list scrolls are counted by kind, to tell what a reused row makes anew.
extern Q_CORE_EXPORT quintptr qtHookData[];

namespace {

// Objects made on the GUI thread since the last look, and whether the count
// runs. An object made there may end on another thread (moved to it): the
// ends of every thread are noted, under the lock that the look holds.
std::mutex madeLock;
std::vector<QObject *> madeObjects;
std::atomic<bool> countingMade{false};
std::thread::id guiThread;
void noteMade(QObject *object) {
    if (countingMade && std::this_thread::get_id() == guiThread) {
        std::lock_guard guard(madeLock);
        madeObjects.push_back(object);
    }
}
void noteGone(QObject *object) {
    std::lock_guard guard(madeLock);
    std::replace(madeObjects.begin(), madeObjects.end(), object, static_cast<QObject *>(nullptr));
}

constexpr int messageCount = 10'000;
constexpr int cachedCount = TimelineCache::defaultWindow;
const QString chat = u"c1"_s;
const QString workspace = u"ws-1"_s;

const char *windowQml = R"(
import QtQuick
import QtQuick.Window
import Velmorix.Messages
Window {
    width: 760; height: 980; visible: true
    property alias view: conversation
    ConversationView {
        id: conversation
        anchors.fill: parent
        chatId: "c1"
        chatKind: "group"
        chatTitle: "Команда"
    }
}
)";

using SteadyClock = std::chrono::steady_clock;

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// CPU time of the calling thread: the GUI thread's work apart from its
// waits for the render thread and for other processes on a shared machine.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The time input events carry, in milliseconds: one clock for the whole run,
// as the window system's, since the pointing device keeps the times of the
// events it saw and reads a flick's speed from them across benchmarks.
ulong eventTime() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return ulong(clock.elapsed());
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

// Texts of the lengths a team chat has: short answers, sentences, a few
// paragraphs long enough to fold, links.
QString textOf(int i) {
    switch ((i * 7919) % 11) {
    case 0:
        return u"Ок"_s;
    case 1:
    case 2:
        return u"Посмотрел макет %1, выглядит хорошо."_s.arg(i);
    case 3:
        return u"Ссылка на задачу: https://tracker.example.com/issues/%1 — там же обсуждение."_s
            .arg(i);
    case 4:
        return u"Давайте соберёмся завтра в 11:00 и пройдём по списку.\nЕсли кто-то не может, "
               u"напишите, перенесём."_s;
    case 5: {
        QString long_;
        for (int s = 0; s < 12; ++s)
            long_ +=
                u"Подробное объяснение, почему решение %1 лучше прежнего, пункт %2. "_s.arg(i).arg(
                    s);
        return long_;
    }
    case 6:
        return u"Спасибо!"_s;
    default:
        return u"Сообщение %1: проверил сборку, тесты прошли, можно выкладывать на стенд."_s.arg(i);
    }
}

// The messages fake with the chat's whole history, on a thread of its own
// as a real server would be: its work is not the app's GUI thread's.
class Server {
public:
    struct Seeded {
        QUrl baseUrl;
        QString me;
        std::optional<QString> token;
        std::vector<Json> newest;
        std::int64_t sequence = 0;
    };

    Server()
        : m_thread([this](const bench::ServerThread<Seeded>::Serve &serve) { run(serve); }) {}

    [[nodiscard]] const Seeded &seeded() const { return m_thread.seeded(); }

private:
    void run(const bench::ServerThread<Seeded>::Serve &serve) {
        test::FakeBackend backend;
        backend.keepRequests = false;
        test::FakeAuthBackend auth{backend};
        test::StaticMembership membership;
        Instant now = systemNow() - std::chrono::hours(24 * 40);
        auth.addDemoAccount(u"ann@velmorix.local"_s, u"pw"_s, u"Анна Смирнова"_s, workspace);
        auth.addDemoAccount(u"bob@velmorix.local"_s, u"pw"_s, u"Борис Петров"_s, workspace);
        auth.addDemoAccount(u"eve@velmorix.local"_s, u"pw"_s, u"Ева Орлова"_s, workspace);
        Seeded seeded;
        seeded.baseUrl = backend.baseUrl();
        seeded.me = auth.account(u"ann@velmorix.local"_s).userId;
        const QString bob = auth.account(u"bob@velmorix.local"_s).userId;
        const QString eve = auth.account(u"eve@velmorix.local"_s).userId;
        seeded.token = auth.issueSession(u"ann@velmorix.local"_s);
        membership.setChat(chat, {seeded.me, bob, eve}, false);
        // About 300 messages a day, so day labels come by as the list pages.
        test::FakeMessagesBackend messages(backend, auth, membership, nullptr,
                                           [&now] { return now; });
        const QString senders[] = {bob, bob, eve, seeded.me, eve};
        QString previous;
        for (int i = 0; i < messageCount; ++i) {
            now = now + std::chrono::minutes(5);
            const QString sender = senders[(i / 3 + i) % 5];
            std::optional<QString> replyTo;
            if (i % 13 == 12)
                replyTo = previous;
            Json posted = messages.post(chat, sender, textOf(i), replyTo);
            previous = fromStd(posted["id"].get<std::string>());
            if (i % 7 == 3)
                messages.react(chat, previous, bob, u"👍"_s);
            if (i >= messageCount - cachedCount)
                seeded.newest.push_back(std::move(posted));
        }
        seeded.sequence = messages.chatSequence(chat);
        serve(std::move(seeded));
    }

    bench::ServerThread<Seeded> m_thread;
};

// The client: the account's cache file with the chat's newest window, as a
// client that had the chat open before, and the messages interface.
struct World {
    Server server;
    std::unique_ptr<WorkspaceScopedClient> client;
    std::unique_ptr<MessagesApi> api;
    std::unique_ptr<RealtimeConnection> realtime;
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> cache;
    QString me = server.seeded().me;
    std::optional<QString> token = server.seeded().token;

    World() {
        const QUrl base = server.seeded().baseUrl;
        client = std::make_unique<WorkspaceScopedClient>(
            base, [] { return std::optional<QString>(workspace); });
        api = std::make_unique<MessagesApi>(base, client.get());
        QUrl socketUrl = base;
        socketUrl.setScheme(u"ws"_s);
        socketUrl.setPath(u"/ws"_s);
        // Never started: the scroll is measured, not live events.
        realtime = std::make_unique<RealtimeConnection>(
            [this] { return token; }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(base, client.get()), false);

        auto opened = bench::openChatCache(dir.path(), me, workspace, chat);
        database = std::move(opened.database);
        cache = std::move(opened.timeline);
        std::vector<Message> window;
        for (const Json &message : server.seeded().newest)
            window.push_back(Message::fromJson(message));
        runTask(cache->remember(chat, std::move(window), std::nullopt, systemNow(),
                                server.seeded().sequence));
    }

    ~World() { realtime->dispose(); }

    std::unique_ptr<TimelineStore> store() {
        TimelineStore::Inputs inputs;
        inputs.api = api.get();
        inputs.cache = cache;
        inputs.chatId = chat;
        inputs.currentUserId = [this] { return me; };
        inputs.realtime = realtime.get();
        inputs.sessionToken = [this] { return token; };
        // As the app pages back; BENCH_BOUNDED_BACK=0 keeps every message
        // paged in, =1 lets the newest go while paging back.
        TimelineStoreEnvironment environment;
        if (qEnvironmentVariableIsSet("BENCH_BOUNDED_BACK"))
            environment.boundedPagingBack = qEnvironmentVariableIntValue("BENCH_BOUNDED_BACK") != 0;
        return std::make_unique<TimelineStore>(std::move(inputs), std::move(environment));
    }
};

// What both threads tell of each frame.
struct FrameMarks {
    std::mutex lock;
    std::vector<SteadyClock::time_point> started; // GUI thread: before polish
    std::vector<double> guiCpu;                   // GUI thread CPU time at each start
    std::vector<SteadyClock::time_point> synced;  // end of sync, per frame
    std::vector<double> paint;                    // end of sync to end of rendering
    std::vector<SteadyClock::time_point> swapped; // per frame on screen
    std::vector<bool> swappedSynced;              // whether it followed a sync
    bool syncedSinceSwap = false;
    // With BENCH_TRACE, each step of each frame on both threads in order:
    // a frame starts (GUI), w wheel taken, b sync begins, s sync ends,
    // r rendering ends, f swapped.
    bool logged = false;
    std::vector<std::pair<char, SteadyClock::time_point>> log;

    void note(char kind) {
        if (logged)
            log.emplace_back(kind, SteadyClock::now());
    }
};

// Runs the loop until `done` holds or `ms` passed; answers whether it held.
// Waits without spinning, so the GUI thread's time is the app's: the render
// thread wakes it at each swap, and a timer re-checks the limit.
bool spinUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Trace: how many items lie under `root`, which of them take hover (each
// is walked by the hover check of every frame), and which watch the viewport
// (each is walked at every move of the list).
void reportWalkedItems(QQuickItem *root) {
    int items = 0;
    QHash<QString, int> hovering;
    QHash<QString, int> observers;
    const auto nameOf = [](QQuickItem *item) {
        const QQmlContext *context = qmlContext(item);
        return QString::fromLatin1(item->metaObject()->className()) + u' ' +
               (context ? context->baseUrl().fileName() : QString()) + u' ' + item->objectName();
    };
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        ++items;
        if (item->isVisible()) {
            if (item->acceptHoverEvents())
                hovering[nameOf(item)] += 1;
            for (QObject *child : item->children())
                if (child->inherits("QQuickHoverHandler"))
                    hovering[u"HoverHandler of "_s + nameOf(item)] += 1;
        }
        if (item->flags().testFlag(QQuickItem::ItemObservesViewport))
            observers[nameOf(item) + u" text length "_s +
                      QString::number(item->property("text").toString().size())] += 1;
        const QList<QQuickItem *> children = item->childItems();
        for (QQuickItem *child : children)
            walk(child);
    };
    walk(root);
    std::fprintf(stderr, "%d items under the list\n", items);
    for (auto it = hovering.cbegin(); it != hovering.cend(); ++it)
        std::fprintf(stderr, "takes hover: %s x%d\n", qPrintable(it.key()), it.value());
    for (auto it = observers.cbegin(); it != observers.cend(); ++it)
        std::fprintf(stderr, "watches the viewport: %s x%d\n", qPrintable(it.key()), it.value());
}

// A hand on the mouse: a thread of its own ticks every `every` for
// `length` and, at each tick, queues its step to the GUI thread, stamped with
// the time it was made; the GUI thread hands it to the window when it gets
// to it, as it would the window system's input.
class Hand {
public:
    using Step = std::function<void(int tick, ulong stamp, SteadyClock::time_point made)>;

    Hand(QObject *receiver, std::chrono::microseconds every, std::chrono::milliseconds length,
         Step step)
        : m_thread([this, receiver, every, length, step = std::move(step)] {
            const auto start = SteadyClock::now();
            const auto end = start + length;
            int tick = 0;
            for (auto next = start; next < end && !m_stop; next += every, ++tick) {
                std::this_thread::sleep_until(next);
                const auto made = SteadyClock::now();
                const auto stamp = eventTime();
                QMetaObject::invokeMethod(
                    receiver, [step, tick, stamp, made] { step(tick, stamp, made); },
                    Qt::QueuedConnection);
                ++m_ticks;
            }
            m_done = true;
        }) {}

    ~Hand() {
        m_stop = true;
        m_thread.join();
    }

    Hand(const Hand &) = delete;
    Hand &operator=(const Hand &) = delete;

    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] int ticks() const { return m_ticks; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_ticks{0};
    std::thread m_thread;
};

// Counts the rows the list makes: a pooled row stays a child of the
// list's content, so only a row never seen before is new.
class RowsMade {
public:
    explicit RowsMade(QQuickItem *content)
        : m_content(content) {
        for (QQuickItem *child : content->childItems())
            m_seen.insert(child);
        QObject::connect(content, &QQuickItem::childrenChanged, &m_context, [this] {
            for (QQuickItem *child : m_content->childItems()) {
                if (m_seen.contains(child))
                    continue;
                m_seen.insert(child);
                ++m_made;
                QObject::connect(child, &QObject::destroyed, &m_context,
                                 [this, child] { m_seen.remove(child); });
            }
        });
    }

    [[nodiscard]] int made() const { return m_made; }

private:
    QQuickItem *m_content;
    QSet<QQuickItem *> m_seen;
    // Ends the counting with the counter.
    QObject m_context;
    int m_made = 0;
};

// Trace: what each row that takes a message as the list scrolls shows
// (made anew or reused for another message), by the frame it entered in, to
// tell which rows make a frame of the GUI thread expensive. Looked at as
// each frame is handed over, after the frame's polish.
class RowsEntering {
public:
    explicit RowsEntering(QQuickItem *content)
        : m_content(content) {}

    void look(std::size_t frame) {
        for (QQuickItem *child : m_content->childItems()) {
            const QString id = child->property("messageId").toString() + u'/' +
                               child->property("kind").toString() + u'/' +
                               child->property("rowRevision").toString();
            auto known = m_shown.find(child);
            if (known != m_shown.end() && known.value() == id)
                continue;
            m_shown.insert(child, id);
            enter(child, frame);
        }
    }

    // Rows entering per frame index, each told in a few letters.
    [[nodiscard]] const std::map<std::size_t, QStringList> &byFrame() const { return m_byFrame; }

private:
    void enter(QQuickItem *row, std::size_t frame) {
        const QString kind = row->property("kind").toString();
        if (kind.isEmpty())
            return;
        QString told = kind.left(3);
        if (kind == u"message"_s) {
            const QVariantMap content = row->property("content").toMap();
            const QString body = content.value(u"body"_s).toString();
            told += u':' + body.left(4) +
                    QString::number(
                        content.value(u"runs"_s).toMap().value(u"text"_s).toString().size());
            if (row->property("reacted").toBool())
                told += u"+R"_s;
            if (row->property("quoted").toBool())
                told += u"+Q"_s;
            if (row->property("avatarShown").toBool())
                told += u"+A"_s;
            if (!row->property("senderName").toString().isEmpty())
                told += u"+N"_s;
        }
        m_byFrame[frame].append(told);
    }

    QQuickItem *m_content;
    QHash<QQuickItem *, QString> m_shown;
    std::map<std::size_t, QStringList> m_byFrame;
};

// How the hand moves the list.
enum class Gesture {
    // A wheel turned steadily: a notch every 16 ms.
    wheel,
    // A list flung again and again: every 400 ms the mouse presses in the
    // list's margin, drags 600 px down in 80 ms and lets go, so the list
    // runs at its top speed towards older messages.
    fling,
};

void BM_ScrollOnItsOwnClock(benchmark::State &state) {
    const auto gesture = Gesture(state.range(0));
    constexpr auto every = std::chrono::milliseconds(16);
    constexpr int flingTicks = 25;
    const auto length = std::chrono::milliseconds(qEnvironmentVariableIntValue("BENCH_RUN_MS") > 0
                                                      ? qEnvironmentVariableIntValue("BENCH_RUN_MS")
                                                      : 6'000);
    World world;
    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    auto *view = window->property("view").value<QQuickItem *>();
    auto *list = window->findChild<QQuickItem *>(u"message-timeline"_s);
    if (qEnvironmentVariableIsSet("BENCH_CACHE_BUFFER"))
        list->setProperty("cacheBuffer", qEnvironmentVariableIntValue("BENCH_CACHE_BUFFER"));
    if (qEnvironmentVariableIsSet("BENCH_NO_LAYER"))
        QQmlProperty::write(list, u"layer.enabled"_s, false);

    // Marks on both threads; the GUI thread's mark opens each frame.
    FrameMarks marks;
    QObject::connect(
        window.get(), &QQuickWindow::afterAnimating, window.get(),
        [&marks] {
            std::lock_guard guard(marks.lock);
            marks.started.push_back(SteadyClock::now());
            marks.guiCpu.push_back(threadCpuMs());
            marks.note('a');
        },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::beforeSynchronizing, window.get(),
        [&marks] {
            std::lock_guard guard(marks.lock);
            marks.note('b');
        },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::afterSynchronizing, window.get(),
        [&marks] {
            std::lock_guard guard(marks.lock);
            marks.synced.push_back(SteadyClock::now());
            marks.syncedSinceSwap = true;
            marks.note('s');
        },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::afterRendering, window.get(),
        [&marks] {
            std::lock_guard guard(marks.lock);
            if (!marks.synced.empty())
                marks.paint.push_back(msBetween(marks.synced.back(), SteadyClock::now()));
            marks.note('r');
        },
        Qt::DirectConnection);
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(),
        [&marks] {
            std::lock_guard guard(marks.lock);
            marks.swapped.push_back(SteadyClock::now());
            marks.swappedSynced.push_back(marks.syncedSinceSwap);
            marks.syncedSinceSwap = false;
            marks.note('f');
        },
        Qt::DirectConnection);

    auto store = world.store();
    // The time a change of the store holds the GUI thread: from before the
    // view's own handlers to after them.
    SteadyClock::time_point changeStarted;
    double changeCpuStarted = 0;
    QObject::connect(store.get(), &TimelineStore::changed, store.get(), [&] {
        changeStarted = SteadyClock::now();
        changeCpuStarted = threadCpuMs();
    });
    view->setProperty("selfId", world.me);
    view->setProperty("timeline", QVariant::fromValue(store.get()));
    std::vector<double> pageBlocks;
    std::vector<double> pageCpu;
    bool wasLoadingOlder = false;
    std::size_t rowsBefore = 0;
    QObject::connect(store.get(), &TimelineStore::changed, store.get(), [&] {
        const bool loading = store->loadingOlder();
        if (wasLoadingOlder && !loading && store->messages().size() > rowsBefore) {
            pageBlocks.push_back(msBetween(changeStarted, SteadyClock::now()));
            pageCpu.push_back(threadCpuMs() - changeCpuStarted);
        }
        if (loading && !wasLoadingOlder)
            rowsBefore = store->messages().size();
        wasLoadingOlder = loading;
    });

    // Open: the cached window, then the newest page from the server.
    if (!spinUntil(
            [&] {
                return store->phase() == TimelinePhase::ready &&
                       list->property("count").toInt() > 0;
            },
            30'000)) {
        std::fprintf(stderr, "phase %d, %zu messages, %d rows, error %s\n", int(store->phase()),
                     store->messages().size(), list->property("count").toInt(),
                     qPrintable(store->error().value_or(QString())));
        state.SkipWithError("the chat did not open");
        return;
    }
    // The newest page from the server lands.
    spinUntil([] { return false; }, 1'500);

    // The pointer rests over the incoming bubbles, halfway down.
    const QPointF pointer(180, window->height() / 2.0);
    {
        QMouseEvent move(QEvent::MouseMove, pointer, window->mapToGlobal(pointer), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        move.setTimestamp(1);
        QCoreApplication::sendEvent(window.get(), &move);
    }
    spinUntil([] { return false; }, 300);

    const bool trace = qEnvironmentVariableIsSet("BENCH_TRACE");
    // BENCH_TRACE=<ms> sets which frames are long enough to be told.
    const double traceMs = qEnvironmentVariableIntValue("BENCH_TRACE") > 0
                               ? qEnvironmentVariableIntValue("BENCH_TRACE")
                               : 60;
    if (trace) {
        // What fitting a bubble's width to a text and telling whether it
        // folds cost for texts not seen before, by the fixture's kinds.
        QFont font = QGuiApplication::font();
        font.setPixelSize(14);
        for (const int kind : {0, 1, 3, 4, 5, 7}) {
            double fitting = 0;
            double folding = 0;
            constexpr int tries = 40;
            for (int t = 0; t < tries; ++t) {
                int i = 20'000 + t * 11;
                while ((i * 7919) % 11 != kind)
                    ++i;
                const QString text = textOf(i);
                double before = threadCpuMs();
                benchmark::DoNotOptimize(MessageTextFitting::fittedWidth(text, font, 404));
                fitting += threadCpuMs() - before;
                before = threadCpuMs();
                benchmark::DoNotOptimize(MessageContentRules::foldOverflows(text, 1, 696));
                folding += threadCpuMs() - before;
            }
            std::fprintf(stderr, "text kind %d: fitting %.3f ms, fold check %.3f ms\n", kind,
                         fitting / tries, folding / tries);
        }
        window->grabWindow().save(QDir::temp().filePath(u"transcript_scroll_open.png"_s));
        reportWalkedItems(list);
    }
    const auto *device = QPointingDevice::primaryPointingDevice();
    auto *content = list->property("contentItem").value<QQuickItem *>();
    for (auto _ : state) {
        std::size_t firstFrame = 0;
        std::size_t firstPaint = 0;
        std::size_t firstSwap = 0;
        {
            std::lock_guard guard(marks.lock);
            firstFrame = marks.started.size();
            firstPaint = marks.paint.size();
            firstSwap = marks.swapped.size();
            marks.logged = trace;
            marks.log.clear();
            pageBlocks.clear();
            pageCpu.clear();
        }
        const RowsMade rows(content);
        std::optional<RowsEntering> entering;
        QObject tracing;
        QHash<QString, int> madeByKind;
        if (trace) {
            guiThread = std::this_thread::get_id();
            qtHookData[3] = reinterpret_cast<quintptr>(&noteMade);
            qtHookData[4] = reinterpret_cast<quintptr>(&noteGone);
            madeObjects.clear();
            countingMade = true;
            entering.emplace(content);
            entering->look(0);
            QObject::connect(
                window.get(), &QQuickWindow::afterAnimating, &tracing,
                [&] {
                    std::size_t frame = 0;
                    {
                        std::lock_guard guard(marks.lock);
                        frame = marks.started.size() - 1;
                    }
                    entering->look(frame);
                    // The hooks are off once the hand stopped: nothing more
                    // is counted, nor is any object looked at again.
                    if (qtHookData[3] == 0)
                        return;
                    countingMade = false;
                    std::lock_guard guard(madeLock);
                    for (QObject *object : madeObjects) {
                        if (!object)
                            continue;
                        const QQmlContext *context = qmlContext(object);
                        madeByKind[QString::fromLatin1(object->metaObject()->className()).left(40) +
                                   u' ' + (context ? context->baseUrl().fileName() : QString())] +=
                            1;
                    }
                    madeObjects.clear();
                    countingMade = true;
                },
                Qt::DirectConnection);
        }
        std::vector<double> inputWait;
        const double startY = list->property("contentY").toDouble();
        const auto began = SteadyClock::now();
        const double cpuBefore = threadCpuMs();
        // The margin left of the rows, where a press takes no row.
        const QPointF margin(10, 240);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
                              ulong stamp) {
            QMouseEvent event(type, at, window->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier, device);
            event.setTimestamp(stamp);
            QCoreApplication::sendEvent(window.get(), &event);
        };
        Hand hand(window.get(), every, length,
                  [&](int tick, ulong stamp, SteadyClock::time_point made) {
                      inputWait.push_back(msBetween(made, SteadyClock::now()));
                      {
                          std::lock_guard guard(marks.lock);
                          marks.note('w');
                      }
                      if (gesture == Gesture::wheel) {
                          QWheelEvent wheel(pointer, window->mapToGlobal(pointer), QPoint(),
                                            QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                            Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                                            device);
                          // Flickable reads its velocity from the events' times.
                          wheel.setTimestamp(stamp);
                          QCoreApplication::sendEvent(window.get(), &wheel);
                          return;
                      }
                      const int step = tick % flingTicks;
                      const QPointF at = margin + QPointF(0, 120.0 * std::min(step, 5));
                      if (step == 0)
                          send(QEvent::MouseButtonPress, at, Qt::LeftButton, stamp);
                      else if (step <= 5)
                          send(QEvent::MouseMove, at, Qt::LeftButton, stamp);
                      // Let go while still moving.
                      if (step == 5)
                          send(QEvent::MouseButtonRelease, at, Qt::NoButton, stamp);
                  });
        spinUntil([&] { return hand.done(); }, int(length.count()) + 5'000);
        if (trace) {
            countingMade = false;
            qtHookData[3] = 0;
            qtHookData[4] = 0;
            {
                std::lock_guard guard(madeLock);
                madeObjects.clear();
            }
            std::vector<std::pair<int, QString>> kinds;
            for (auto it = madeByKind.cbegin(); it != madeByKind.cend(); ++it)
                kinds.emplace_back(it.value(), it.key());
            std::sort(kinds.rbegin(), kinds.rend());
            for (const auto &[count, kind] : kinds)
                std::fprintf(stderr, "made while scrolling: %d %s\n", count, qPrintable(kind));
        }
        // The events still queued are taken, then the frames stop.
        spinUntil([] { return false; }, 50);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
        const double endY = list->property("contentY").toDouble();
        const double cpuSpent = threadCpuMs() - cpuBefore;
        const int made = rows.made();
        {
            std::lock_guard guard(marks.lock);
            marks.logged = false;
        }
        spinUntil([] { return false; }, 1'000);
        if (trace) {
            reportWalkedItems(list);
            std::lock_guard guard(marks.lock);
            // Each long frame with what happened in it, in ms from its start.
            for (std::size_t i = 0; i < marks.log.size(); ++i) {
                if (marks.log[i].first != 'a')
                    continue;
                std::size_t next = i + 1;
                while (next < marks.log.size() && marks.log[next].first != 'a')
                    ++next;
                if (next == marks.log.size() ||
                    msBetween(marks.log[i].second, marks.log[next].second) <= traceMs)
                    continue;
                QString steps;
                for (std::size_t k = i + 1; k <= next; ++k)
                    steps +=
                        u" %1 %2"_s.arg(QChar::fromLatin1(marks.log[k].first))
                            .arg(msBetween(marks.log[i].second, marks.log[k].second), 0, 'f', 1);
                std::fprintf(stderr, "long frame:%s\n", qPrintable(steps));
            }
        }

        // Only the frames made while the hand moved.
        const auto turning = [&](SteadyClock::time_point at) {
            return at >= began && at <= began + length;
        };
        std::vector<double> intervals;
        std::vector<double> guiCpu;
        std::vector<double> swaps;
        std::vector<double> paint;
        int renderOnly = 0;
        {
            std::lock_guard guard(marks.lock);
            for (std::size_t i = firstFrame + 1; i < marks.started.size(); ++i) {
                if (!turning(marks.started[i]))
                    continue;
                intervals.push_back(msBetween(marks.started[i - 1], marks.started[i]));
                guiCpu.push_back(marks.guiCpu[i] - marks.guiCpu[i - 1]);
                if (trace && intervals.back() > traceMs)
                    std::fprintf(stderr, "frame %zu: %.1f ms, GUI CPU %.1f ms\n", i - firstFrame,
                                 intervals.back(), guiCpu.back());
                // Every frame with the rows that entered in it (they enter
                // before the frame's mark, so under the mark's index).
                if (trace && entering) {
                    const auto found = entering->byFrame().find(i);
                    std::fprintf(stderr, "frame-rows %zu %.2f %.2f %s\n", i - firstFrame,
                                 intervals.back(), guiCpu.back(),
                                 found == entering->byFrame().end()
                                     ? ""
                                     : qPrintable(found->second.join(u' ')));
                }
            }
            std::optional<SteadyClock::time_point> lastSynced;
            for (std::size_t i = firstSwap; i < marks.swapped.size(); ++i) {
                const bool inRun = turning(marks.swapped[i]);
                if (!marks.swappedSynced[i]) {
                    renderOnly += inRun ? 1 : 0;
                    continue;
                }
                if (inRun && lastSynced)
                    swaps.push_back(msBetween(*lastSynced, marks.swapped[i]));
                lastSynced = marks.swapped[i];
            }
            paint.assign(marks.paint.begin() + std::ptrdiff_t(firstPaint), marks.paint.end());
        }
        state.counters["gui_interval_p50_ms"] = percentile(intervals, 0.5);
        state.counters["gui_interval_p95_ms"] = percentile(intervals, 0.95);
        state.counters["gui_interval_max_ms"] = percentile(intervals, 1);
        state.counters["render_interval_p50_ms"] = percentile(swaps, 0.5);
        state.counters["render_interval_p95_ms"] = percentile(swaps, 0.95);
        state.counters["render_interval_max_ms"] = percentile(swaps, 1);
        state.counters["frames_over_100ms"] = double(
            std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > 100; }));
        state.counters["frames"] = double(intervals.size());
        state.counters["render_frames"] = double(swaps.size());
        state.counters["render_only_frames"] = double(renderOnly);
        state.counters["gui_cpu_p50_ms"] = percentile(guiCpu, 0.5);
        state.counters["gui_cpu_p95_ms"] = percentile(guiCpu, 0.95);
        state.counters["gui_cpu_max_ms"] = percentile(guiCpu, 1);
        state.counters["paint_p50_ms"] = percentile(paint, 0.5);
        state.counters["paint_p95_ms"] = percentile(paint, 0.95);
        state.counters["paint_max_ms"] = percentile(paint, 1);
        state.counters["input_wait_p95_ms"] = percentile(inputWait, 0.95);
        state.counters["input_wait_max_ms"] = percentile(inputWait, 1);
        state.counters["input_events"] = double(hand.ticks());
        state.counters["delegates_made"] = double(made);
        state.counters["delegates_per_s"] = double(made) / seconds;
        state.counters["older_pages"] = double(pageBlocks.size());
        state.counters["older_page_max_ms"] = percentile(pageBlocks, 1);
        state.counters["older_page_cpu_max_ms"] = percentile(pageCpu, 1);
        state.counters["scrolled_px_per_s"] = (startY - endY) / seconds;
        state.counters["gui_cpu_per_1000px_ms"] = cpuSpent * 1000 / std::max(1.0, startY - endY);
        state.counters["rows"] = list->property("count").toDouble();
    }

    view->setProperty("timeline", QVariant());
    store->dispose();
    window.reset();
}
BENCHMARK(BM_ScrollOnItsOwnClock)
    ->ArgName("gesture")
    ->Arg(int(Gesture::wheel))
    ->Arg(int(Gesture::fling))
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Bytes the C++ heap hands out now: beside RssAnon, it tells memory in use
// from memory freed but kept by the allocator.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// Anonymous resident memory of the process, in bytes.
double anonBytes() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toDouble() * 1024;
    return 0;
}

// Paging the whole 10 000-message history in and back out, as a person who
// spins the mouse wheel to the chat's first message and then back to the
// newest: the shipped view with its delegates in the window, the store and
// the model. The store keeps a window of messages around where the person
// reads (its `windowLimit`, 500 messages) and lets the far side go.
// BENCH_NO_LAYER draws the list without its faded edges, as above.
// Counters: anonymous memory (RssAnon) and the C++ heap in use (mallinfo2)
// at the top and once back at the newest end, each from before the chat
// opened; the most messages the store held on the way; what each message
// held at the top costs, delegates included (the growth since the chat
// opened over the messages held beyond the opening ones). Once back: the heap
// after a script collection, the anonymous memory after malloc_trim, and the
// heap once the window has released the scene graph's cached resources.
// BENCH_HEAP_EXIT=open, =top or =return ends the process there, without unwinding,
// so a heap profiler's report of what was never freed is what was held then.
void BM_PageWholeHistory(benchmark::State &state) {
    World world;
    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    const double floor = anonBytes();
    const double heapFloor = heapInUse();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    auto *view = window->property("view").value<QQuickItem *>();
    auto *list = window->findChild<QQuickItem *>(u"message-timeline"_s);
    if (qEnvironmentVariableIsSet("BENCH_NO_LAYER"))
        QQmlProperty::write(list, u"layer.enabled"_s, false);
    std::atomic<int> swaps{0};
    QObject::connect(
        window.get(), &QQuickWindow::frameSwapped, window.get(),
        [&swaps] {
            ++swaps;
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    auto store = world.store();
    view->setProperty("selfId", world.me);
    view->setProperty("timeline", QVariant::fromValue(store.get()));
    if (!spinUntil([&] { return store->phase() == TimelinePhase::ready; }, 30'000)) {
        state.SkipWithError("the chat did not open");
        return;
    }
    spinUntil([] { return false; }, 1'500);
    const QPointF pointer(180, window->height() / 2.0);
    const auto *device = QPointingDevice::primaryPointingDevice();
    // One turn of a free-spinning wheel (fifty notches), then its frame.
    const auto spin = [&](int notches) {
        const int before = swaps.load();
        QWheelEvent wheel(pointer, window->mapToGlobal(pointer), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false,
                          Qt::MouseEventNotSynthesized, device);
        wheel.setTimestamp(eventTime());
        QCoreApplication::sendEvent(window.get(), &wheel);
        window->update();
        spinUntil([&] { return swaps.load() > before; }, 2'000);
    };
    const double opened = anonBytes();
    const QByteArray heapExitAt = qgetenv("BENCH_HEAP_EXIT");
    if (heapExitAt == "open")
        std::exit(0);
    std::size_t mostHeld = 0;
    QObject::connect(store.get(), &TimelineStore::changed, store.get(),
                     [&] { mostHeld = std::max(mostHeld, store->messages().size()); });
    for (auto _ : state) {
        // Up to the first message.
        // Each way is given ten minutes; the counters tell whether it got there.
        QElapsedTimer leg;
        leg.start();
        const auto inTime = [&leg] { return leg.elapsed() < 600'000; };
        while (inTime() && (store->hasOlder() || store->loadingOlder() ||
                            !list->property("atYBeginning").toBool()))
            spin(50);
        state.counters["reached_first_message"] = store->hasOlder() ? 0 : 1;
        spinUntil([] { return false; }, 1'000);
        const double top = anonBytes();
        const double heapTop = heapInUse();
        const auto atTop = double(store->messages().size());
        if (heapExitAt == "top")
            std::exit(0);
        // Back down to the newest.
        leg.restart();
        // The loaded end is the newest only once nothing let go is left to
        // come back.
        const auto atNewest = [&] {
            return list->property("atYEnd").toBool() && store->followsNewest() &&
                   !store->hasNewer() && !store->loadingNewer();
        };
        while (inTime() && !atNewest())
            spin(-50);
        state.counters["reached_newest"] = atNewest() ? 1 : 0;
        spinUntil([] { return false; }, 2'000);
        const double bottom = anonBytes();
        const double heapBottom = heapInUse();
        state.counters["messages_at_top"] = atTop;
        state.counters["most_messages_held"] = double(mostHeld);
        state.counters["heap_at_top_MiB"] = (heapTop - heapFloor) / (1024.0 * 1024.0);
        state.counters["heap_after_return_MiB"] = (heapBottom - heapFloor) / (1024.0 * 1024.0);
        state.counters["messages_held_after_return"] = double(store->messages().size());
        state.counters["anon_open_MiB"] = (opened - floor) / (1024.0 * 1024.0);
        state.counters["anon_at_top_MiB"] = (top - floor) / (1024.0 * 1024.0);
        state.counters["anon_after_return_MiB"] = (bottom - floor) / (1024.0 * 1024.0);
        // What each message paged in costs while it is held, delegates included.
        state.counters["bytes_per_message_at_top"] = (top - opened) / std::max(1.0, atTop - 100);
        state.counters["bytes_per_message_held_after_return"] =
            (bottom - floor) / std::max<double>(1, double(store->messages().size()));
        state.counters["delegates"] =
            double(list->property("contentItem").value<QQuickItem *>()->childItems().size());
        // What of the heap after returning is only waiting for the script
        // collector (values and items it still holds), and what of the
        // anonymous memory malloc keeps free but unreturned.
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([] { return false; }, 500);
        state.counters["heap_after_return_collected_MiB"] =
            (heapInUse() - heapFloor) / (1024.0 * 1024.0);
        malloc_trim(0);
        state.counters["anon_after_return_trimmed_MiB"] = (anonBytes() - floor) / (1024.0 * 1024.0);
        // What the scene graph's renderers hand back when asked to drop what
        // they keep for later frames (their pooled vertex and index buffers).
        window->releaseResources();
        window->update();
        spinUntil([] { return false; }, 1'000);
        state.counters["heap_after_release_resources_MiB"] =
            (heapInUse() - heapFloor) / (1024.0 * 1024.0);
        if (heapExitAt == "return")
            std::exit(0);
    }
    view->setProperty("timeline", QVariant());
    store->dispose();
    window.reset();
}
BENCHMARK(BM_PageWholeHistory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    if (!bench::useShippedPath())
        return 2;
    QGuiApplication app(argc, argv);
    std::fprintf(
        stderr, "platform %s, scene graph %s\n", qPrintable(QGuiApplication::platformName()),
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ? "default (OpenGL)"
                                                        : qgetenv("QT_QUICK_BACKEND").constData());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
