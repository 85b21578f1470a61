// One very long text in the open chat, on the shipped conversation view in a
// window on the platform and renderer the app takes (xcb with Qt's OpenGL
// scene graph and its threaded render loop; BENCH_RENDERER=software for the
// offscreen software variant; QSG_INFO=1 tells which): it arrives as a live
// "message.created" frame, is opened in full with "Показать полностью",
// scrolled through, folded again, and the chat is opened anew in the same
// window, as the home screen does, with the text in the cached history.
// Texts: an ordinary folded message of 1 000 characters (for comparison),
// 100 kB and 1 MB of Cyrillic words, the same sizes of nothing but
// mentions ("@Анна " each), 60 000 characters of mentions, 1 MB of Latin.
//
// Counters (milliseconds unless named otherwise), for each step:
// - *_block_max_ms: the longest run of the GUI thread without returning to
//   its event loop (a 2 ms timer's largest lateness), what a person feels
//   as a frozen window;
// - *_frame_max_ms: the longest interval between frames started on the
//   GUI thread while the step ran;
// - *_frame_cpu_ms: the GUI thread's own CPU time within that interval: as
//   long as the interval, the thread was busy (over several turns of its
//   loop, when no block is as long) and the window froze; much shorter, it
//   had nothing to draw;
// - *_run_max_ms: the GUI thread's own CPU time in its longest stretch
//   without its event loop; a block much longer than its run waited for a
//   core (a loaded machine), one as long did the work itself;
// - *_render_max_ms, *_render_cpu_max_ms: the render thread's longest frame,
//   from its synchronisation to its swap (wall time, llvmpipe's rasterising
//   included), and that thread's own CPU time in its costliest frame;
// - arrive_ms: from the frame to the folded bubble on screen;
// - open_ms: from the tap to the last page of the text added;
// - open_heap_MiB: heap growth with the text open in full, its end on
//   screen;
// - scroll_block_max_ms, scroll_heap_MiB: the open text scrolled through from
//   its end to its start, a screen every 16 ms (-1 when it never got
//   there); heap growth, at its start, since it opened;
// - reopen_ms: from opening the chat (its store read from the cache, the
//   view made) to the folded bubble on screen;
// - pages: pages of the open text.

#include "chat_cache.h"
#include "core/net/workspace_scoped_client.h"
#include "engine_setup.h"
#include "features/cache/timeline_cache.h"
#include "features/messages/data/timeline_store.h"
#include "features/realtime/realtime_connection.h"
#include "run_task.h"
#include "shipped_path.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::bench::runTask;

namespace {

const QString chat = u"0190a5d0-0000-7000-8000-100000000001"_s;
const QString me = u"0190a5d0-0000-7000-8000-300000000009"_s;
const QString peer = u"0190a5d0-0000-7000-8000-300000000001"_s;
const QString workspace = u"ws-bench"_s;
constexpr int history = 30;

// The view sits in an asynchronous Loader with its inputs bound, as in the
// home screen's open chat, and the engine makes asynchronous objects a slice
// per frame of the window, as the app's engine does: reopening the chat makes
// the view anew in the same window.
const char *windowQml = R"(
import QtQuick
import QtQuick.Window
import Velmorix.Messages
Window {
    id: window
    width: 760; height: 980; visible: true
    property alias shown: loader.active
    property var timeline: null
    property string selfId
    readonly property Item view: loader.item
    Loader {
        id: loader
        anchors.fill: parent
        asynchronous: true
        sourceComponent: ConversationView {
            chatId: "0190a5d0-0000-7000-8000-100000000001"
            chatKind: "group"
            chatTitle: "Команда"
            selfId: window.selfId
            timeline: window.timeline
        }
    }
}
)";

double heapMiB() {
    malloc_trim(0);
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

struct Case {
    const char *name;
    QString piece;
    qsizetype size;
    bool mentions;
};

const Case cases[] = {
    // An ordinary folded message, for comparison.
    {"1 000 characters", u"Длинный отчёт о сборке и выкладке "_s, 1'000, false},
    {"100 kB words", u"Длинный отчёт о сборке и выкладке "_s, 100'000, false},
    {"1 MB words", u"Длинный отчёт о сборке и выкладке "_s, 1'000'000, false},
    {"1 MB Latin words", u"A long report on the build "_s, 1'000'000, false},
    {"100 kB mentions", u"@Анна "_s, 100'000, true},
    {"1 MB mentions", u"@Анна "_s, 1'000'000, true},
    {"60 000 characters of mentions", u"@Анна "_s, 60'000, true},
};

Json messageJson(std::int64_t sequence, const QString &text, const Json &annotations) {
    Json data{{"text", toStd(text)}};
    if (!annotations.is_null())
        data["annotations"] = annotations;
    return Json{
        {"id", "0190a5d0-0000-7000-8000-" + std::to_string(200000000000 + sequence)},
        {"chatId", toStd(chat)},
        {"senderId", toStd(peer)},
        {"sender",
         {{"principalId", toStd(peer)},
          {"principalType", "user"},
          {"displayName", "Анна Смирнова"}}},
        {"createdAt", "2025-03-04T05:06:07.123456Z"},
        {"sequence", sequence},
        {"revision", 0},
        {"content", {{"type", "text"}, {"version", 1}, {"data", data}, {"fallback", toStd(text)}}}};
}

Json longJson(const Case &c) {
    const QString text = c.piece.repeated(c.size / c.piece.size());
    Json annotations = nullptr;
    if (c.mentions) {
        Json mentions = Json::array();
        for (qsizetype at = 0; at + 5 <= text.size(); at += c.piece.size())
            mentions.push_back(Json{{"userId", toStd(me)}, {"start", at}, {"end", at + 5}});
        annotations = Json{{"version", 1}, {"mentions", std::move(mentions)}};
    }
    return messageJson(history + 1, text, annotations);
}

std::vector<Message> shortHistory() {
    std::vector<Message> window;
    for (int s = 1; s <= history; ++s)
        window.push_back(
            Message::fromJson(messageJson(s, u"Сообщение %1: посмотри макет."_s.arg(s), nullptr)));
    return window;
}

// The longest lateness of a 2 ms timer, and the longest gap between frames,
// while `step` runs and until `done` holds.
struct Watch {
    double blockMs = 0;
    double runMs = 0;
    double frameMs = 0;
    double frameCpuMs = 0;
    double renderMs = 0;
    double renderCpuMs = 0;
    double elapsedMs = 0;
    bool held = false;
};

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The render thread's frames, timed on that thread: from the start of a
// synchronisation to the end of its swap.
class RenderFrames {
public:
    explicit RenderFrames(QQuickWindow *window) {
        m_connections = {QObject::connect(
                             window, &QQuickWindow::beforeSynchronizing, window,
                             [this] {
                                 m_wallStart = monotonicNs();
                                 m_cpuStart = threadCpuNs();
                             },
                             Qt::DirectConnection),
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, window,
                             [this] {
                                 if (m_wallStart == 0)
                                     return;
                                 raise(m_wallMax, monotonicNs() - m_wallStart);
                                 raise(m_cpuMax, threadCpuNs() - m_cpuStart);
                                 m_wallStart = 0;
                             },
                             Qt::DirectConnection)};
    }
    ~RenderFrames() {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
    }
    RenderFrames(const RenderFrames &) = delete;
    RenderFrames &operator=(const RenderFrames &) = delete;
    [[nodiscard]] double wallMaxMs() const { return double(m_wallMax.load()) / 1e6; }
    [[nodiscard]] double cpuMaxMs() const { return double(m_cpuMax.load()) / 1e6; }

private:
    static void raise(std::atomic<qint64> &max, qint64 value) {
        qint64 seen = max.load();
        while (value > seen && !max.compare_exchange_weak(seen, value)) {
        }
    }
    // Written and read on the render thread only.
    qint64 m_wallStart = 0;
    qint64 m_cpuStart = 0;
    std::atomic<qint64> m_wallMax{0};
    std::atomic<qint64> m_cpuMax{0};
    std::array<QMetaObject::Connection, 2> m_connections;
};

// With BENCH_STEP_MARKS set, each watched step tells on stderr when it
// starts and ends on the monotonic clock, so that a profile taken with
// `perf record -k CLOCK_MONOTONIC` can be cut to one step (`perf report
// --time`).
void mark(const char *what) {
    static const bool marks = qEnvironmentVariableIsSet("BENCH_STEP_MARKS");
    if (!marks)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "step %s %ld.%06ld\n", what, long(now.tv_sec), now.tv_nsec / 1000);
}

Watch watch(QQuickWindow *window, const std::function<void()> &step,
            const std::function<bool()> &done, int limitMs) {
    Watch w;
    mark("start");
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 lastCpu = threadCpuNs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const double block = double(now - lastTick) / 1e6 - 2;
        if (block > w.blockMs) {
            w.blockMs = block;
            w.runMs = double(cpu - lastCpu) / 1e6;
        }
        lastTick = now;
        lastCpu = cpu;
    });
    const RenderFrames render(window);
    qint64 lastFrame = 0;
    qint64 lastFrameCpu = threadCpuNs();
    const auto frames = QObject::connect(
        window, &QQuickWindow::afterAnimating, window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const double interval = double(now - lastFrame) / 1e6;
            if (interval > w.frameMs) {
                w.frameMs = interval;
                w.frameCpuMs = double(cpu - lastFrameCpu) / 1e6;
            }
            lastFrame = now;
            lastFrameCpu = cpu;
        },
        Qt::DirectConnection);
    tick.start(2);
    step();
    while (clock.elapsed() < limitMs) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (done()) {
            w.held = true;
            break;
        }
    }
    w.elapsedMs = double(clock.nsecsElapsed()) / 1e6;
    mark("end");
    // A last turn catches a block that ended the step.
    QCoreApplication::processEvents();
    QObject::disconnect(frames);
    w.renderMs = render.wallMaxMs();
    w.renderCpuMs = render.cpuMaxMs();
    return w;
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

QQuickItem *findShown(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findShown(child, name))
            return found;
    return nullptr;
}

struct World {
    QTemporaryDir dir;
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> cache;
    WorkspaceScopedClient client{QUrl(u"http://127.0.0.1:9"_s),
                                 [] { return std::optional<QString>(workspace); }};
    RealtimeConnection realtime{
        [] { return std::optional<QString>(); },
        [] {},
        [] {},
        QUrl(u"ws://127.0.0.1:9/ws"_s),
        std::make_unique<WsTicketApi>(QUrl(u"http://127.0.0.1:9"_s), &client),
        false};

    World() {
        auto opened = bench::openChatCache(dir.path(), me, workspace, chat);
        database = std::move(opened.database);
        cache = std::move(opened.timeline);
    }
    ~World() { realtime.dispose(); }

    void remember(std::vector<Message> window) {
        const std::int64_t last = window.back().sequence.value_or(0);
        runTask(
            cache->remember(chat, std::move(window), u"e%1"_s.arg(last), systemClock()(), last));
    }

    std::unique_ptr<TimelineStore> open() {
        TimelineStore::Inputs inputs;
        inputs.cache = cache;
        inputs.chatId = chat;
        inputs.currentUserId = [] { return me; };
        inputs.realtime = &realtime;
        inputs.sessionToken = [] { return std::optional<QString>(); };
        auto store = std::make_unique<TimelineStore>(std::move(inputs));
        runTask(store->hydrate());
        return store;
    }
};

struct Screen {
    std::unique_ptr<QQuickWindow> window;
    [[nodiscard]] QQuickItem *view() const {
        return window->property("view").value<QQuickItem *>();
    }
};

// The window, its view made: null view when it did not load.
Screen screenOf(QQmlEngine &engine) {
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    Screen screen;
    screen.window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!screen.window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return screen;
    }
    // As the app's engine, which takes its window's controller.
    engine.setIncubationController(screen.window->incubationController());
    QElapsedTimer clock;
    clock.start();
    while (!screen.view() && clock.elapsed() < 30'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return screen;
}

QQuickItem *timelineOf(QQuickItem *item) {
    if (!item)
        return nullptr;
    if (item->objectName() == u"message-timeline")
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = timelineOf(child))
            return found;
    return nullptr;
}

void BM_LongText(benchmark::State &state) {
    const Case &c = cases[state.range(0)];
    state.SetLabel(c.name);
    const Json long_ = longJson(c);
    QQmlEngine engine;
    configureQmlEngine(engine);
    for (auto _ : state) {
        World world;
        world.remember(shortHistory());
        Screen screen = screenOf(engine);
        if (!screen.window || !screen.view()) {
            state.SkipWithError("the view did not load");
            return;
        }
        QQuickWindow *window = screen.window.get();
        auto store = world.open();
        window->setProperty("selfId", me);
        window->setProperty("timeline", QVariant::fromValue(store.get()));
        settle(1'000);

        // It arrives in the open chat.
        const SocketEvent frame =
            *SocketEvent::tryFrom(Json{{"id", "evt-long"},
                                       {"type", "message.created"},
                                       {"version", 1},
                                       {"sequence", history + 1},
                                       {"scope", {{"type", "chat"}, {"id", toStd(chat)}}},
                                       {"occurredAt", "2025-03-04T05:06:07.123456Z"},
                                       {"data", {{"message", long_}}}});
        QQuickItem *collapsed = nullptr;
        const auto shown = [&] {
            return (collapsed = findShown(window->contentItem(), u"collapsed-text"_s)) != nullptr;
        };
        const Watch arrive = watch(
            window, [&] { Q_EMIT world.realtime.eventReceived(frame); }, shown, 300'000);
        if (!arrive.held) {
            state.SkipWithError("the long text never showed");
            return;
        }
        settle(300);

        // Opened in full, scrolled through, then folded again.
        const double heapBefore = heapMiB();
        const Watch open = watch(
            window, [&] { QMetaObject::invokeMethod(collapsed, "toggle"); },
            [&] {
                // A fold without pages lays the whole text out at once.
                const QVariant complete = collapsed->property("complete");
                return collapsed->property("expanded").toBool() &&
                       (!complete.isValid() || complete.toBool());
            },
            300'000);
        settle(300);
        const double heapOpen = heapMiB();
        const int pages = collapsed->property("pagesShown").toInt();
        QQuickItem *timeline = timelineOf(window->contentItem());
        double scrollBlock = -1;
        Watch scrolled;
        if (timeline) {
            // A screen every 16 ms towards the text's start (older rows lie
            // above in the transcript), until the view reaches its top.
            QTimer scroller;
            QObject::connect(&scroller, &QTimer::timeout, timeline, [&] {
                const double top = timeline->property("originY").toDouble();
                const double y = timeline->property("contentY").toDouble();
                timeline->setProperty("contentY", std::max(top, y - timeline->height() * 0.9));
            });
            const Watch scroll = watch(
                window, [&] { scroller.start(16); },
                [&] {
                    return timeline->property("contentY").toDouble() <=
                           timeline->property("originY").toDouble() + 0.5;
                },
                300'000);
            scroller.stop();
            scrollBlock = scroll.held ? scroll.blockMs : -1;
            scrolled = scroll;
        }
        settle(300);
        const double heapScrolled = heapMiB();
        const Watch fold = watch(
            window, [&] { QMetaObject::invokeMethod(collapsed, "toggle"); },
            [&] { return !collapsed->property("expanded").toBool(); }, 60'000);
        settle(300);

        // The chat opened anew in the same window, the text in its cached
        // history.
        window->setProperty("timeline", QVariant());
        window->setProperty("shown", false);
        store->dispose();
        store.reset();
        std::vector<Message> withLong = shortHistory();
        withLong.push_back(Message::fromJson(long_));
        world.remember(std::move(withLong));
        settle(300);
        std::unique_ptr<TimelineStore> reopened;
        const Watch reopen = watch(
            window,
            [&] {
                reopened = world.open();
                window->setProperty("timeline", QVariant::fromValue(reopened.get()));
                window->setProperty("shown", true);
            },
            [&] { return findShown(window->contentItem(), u"collapsed-text"_s) != nullptr; },
            300'000);
        settle(300);

        const auto count = [&](const char *step, const Watch &w) {
            const std::string name(step);
            state.counters[name + "_run_max_ms"] = w.runMs;
            state.counters[name + "_frame_max_ms"] = w.frameMs;
            state.counters[name + "_frame_cpu_ms"] = w.frameCpuMs;
            state.counters[name + "_render_max_ms"] = w.renderMs;
            state.counters[name + "_render_cpu_max_ms"] = w.renderCpuMs;
        };
        state.counters["arrive_ms"] = arrive.elapsedMs;
        state.counters["arrive_block_max_ms"] = arrive.blockMs;
        count("arrive", arrive);
        state.counters["open_ms"] = open.held ? open.elapsedMs : -1;
        state.counters["open_block_max_ms"] = open.blockMs;
        count("open", open);
        state.counters["open_heap_MiB"] = heapOpen - heapBefore;
        state.counters["scroll_block_max_ms"] = scrollBlock;
        count("scroll", scrolled);
        state.counters["scroll_heap_MiB"] = heapScrolled - heapBefore;
        state.counters["pages"] = pages;
        state.counters["fold_block_max_ms"] = fold.blockMs;
        count("fold", fold);
        state.counters["reopen_ms"] = reopen.held ? reopen.elapsedMs : -1;
        state.counters["reopen_block_max_ms"] = reopen.blockMs;
        count("reopen", reopen);

        window->setProperty("timeline", QVariant());
        window->setProperty("shown", false);
        reopened->dispose();
        reopened.reset();
        screen.window.reset();
        settle(100);
    }
}
BENCHMARK(BM_LongText)
    ->DenseRange(0, std::size(cases) - 1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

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
