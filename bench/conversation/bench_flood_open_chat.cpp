// A flood into the open chat on the path the app takes: the messages fake
// with its socket hub on a thread of its own, as a server, posts texts from
// another member at a fixed rate; each reaches the app as a real
// "message.created" frame over a loopback WebSocket, through the realtime
// connection (JSON), the timeline store (and its cache writes), the
// transcript model and the shipped conversation view's delegates, drawn in
// a real window by the renderer the platform picks (xcb with Qt's OpenGL on
// llvmpipe under Xvfb here; QSG_INFO=1 tells which).
//
// BM_FloodOpenChat/1 puts the chat list beside the view as the home screen
// does: the chat list store with its realtime events (a "chat.list_item.
// upserted" frame per message and per read), the home list model and the
// shipped chat list pane; /0 leaves the list out.
//
// Counters:
// - longest_block_ms, block_p99_ms: the longest time the GUI thread went
//   without running a 5 ms timer, during the flood and until the view shows
//   the last message;
// - longest_run_ms, run_p99_ms: the GUI thread's own CPU time within those
//   gaps; a gap much longer than its run waited for a core or for the
//   render thread;
// - longest_render_frame_ms, render_frame_p99_ms: the render thread's
//   frames (from the frame's start, the sync with the GUI thread included,
//   to the end of its swap), those that began while the gaps were watched;
// - longest_block_in_frame_ms: how much of the longest gap render-thread
//   frames covered. The threaded render loop holds the GUI thread in its
//   sync until the render thread has finished the frame before, so a gap
//   covered by a frame and longer than its run mostly waited for that frame;
// - sent, rate_reached: messages the server published, per second;
// - caught_up_s: from the last publish to the last message on screen;
// - newest_shown: the number of the newest message in the view at the end
//   (equal to sent when the transcript caught up);
// - applied_per_s: messages shown per second from the first publish to the
//   last message on screen;
// - row_unread, row_preview_ok (with the list): the open chat's row at the
//   end counts nothing unread and previews the last message (1);
// - rss_growth_MiB: resident memory at the end against before the flood;
//   rss_after_leaving_MiB: after the chat was left (store and view released,
//   and the memory handed back, as the open chat's pane does).
//   Both include the server thread's store of the flood, which
//   BM_FloodServerOnly measures alone.
// - most_delegates, delegates_at_end: items the transcript list holds (rows
//   made, shown or pooled), the most seen during the flood and at its end;
// - ticks_away_from_newest: 5 ms ticks in which the list was not at its
//   newest end (0 when it followed the flood throughout);
// - What stays resident after leaving, told apart: heap_in_use_MiB (malloc's
//   live blocks), heap_free_MiB (freed blocks malloc still holds),
//   rss_after_gc_MiB (after a full collection of the QML heap and the
//   deletions it leads to) and rss_after_trim_MiB (after malloc_trim), each
//   against before the flood.
// BENCH_FLOOD_RATE (default 1000 a second) and BENCH_FLOOD_SECONDS (30)
// change the flood. BENCH_FLOOD_GAP_LOG names a file that gets every block
// longer than 40 ms as "start end run in_frame" (monotonic clock
// nanoseconds; the GUI thread's own CPU and the part render-thread frames
// covered, in milliseconds), to find what ran in a profile taken with
// `perf record -k CLOCK_MONOTONIC`. BENCH_CACHE_BUFFER sets the list's
// cacheBuffer (in place of the view's own while the list stays at its
// newest end), to weigh rows made ahead against rows rebound per batch.
// BENCH_FLOOD_DRAW_WITHOUT ("fade", "blur" or both) draws the view without
// the transcript's faded edges (its layer) or without the blurs of the
// transcript behind the glass bars, to weigh what they cost the render
// thread's frames; drawn_without counts the items it changed.

#include "chat_cache.h"
#include "core/async.h"
#include "core/net/workspace_scoped_client.h"
#include "engine_setup.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/cache/timeline_cache.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/home/presentation/home_list_model.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/data/timeline_store.h"
#include "features/messages/presentation/transcript_model.h"
#include "features/realtime/realtime_connection.h"
#include "run_task.h"
#include "server_thread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <malloc.h>
#include <time.h>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::bench::runTask;

namespace {

const QString workspace = u"ws-1"_s;
const int rate = qEnvironmentVariableIntValue("BENCH_FLOOD_RATE") > 0
                     ? qEnvironmentVariableIntValue("BENCH_FLOOD_RATE")
                     : 1000;
const int seconds = qEnvironmentVariableIntValue("BENCH_FLOOD_SECONDS") > 0
                        ? qEnvironmentVariableIntValue("BENCH_FLOOD_SECONDS")
                        : 30;

// With `withList`, the chat list pane beside the view, as on the home
// screen's desktop layout.
const char *windowQml = R"(
import QtQuick
import QtQuick.Window
import Velmorix.Home
import Velmorix.Messages
Window {
    id: window
    property bool withList: false
    property HomeListModel rows: null
    property string chatId
    property string selfId
    property QtObject chatList: null
    // As the open chat's pane holds it: the view exists while a timeline is
    // open and goes with it when the chat is left.
    property TimelineStore timeline: null
    width: (withList ? 340 : 0) + 760; height: 980; visible: true
    readonly property Item view: conversation.item
    Loader {
        active: window.withList
        width: 340; height: parent.height
        sourceComponent: ChatListPane {
            model: window.rows
            selectedChatId: window.chatId
        }
    }
    Loader {
        id: conversation
        active: window.timeline !== null
        x: window.withList ? 340 : 0
        width: 760; height: parent.height
        sourceComponent: ConversationView {
            chatId: window.chatId
            chatKind: "direct"
            chatTitle: "Борис Петров"
            selfId: window.selfId
            chatList: window.chatList
            timeline: window.timeline
        }
    }
}
)";

double residentMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// CPU time the calling thread has run, in milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// malloc's live blocks and the freed ones it still holds, over all arenas.
struct HeapFigures {
    double inUse = 0;
    double free = 0;
};

HeapFigures heapFigures() {
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0),
            double(info.fordblks) / (1024.0 * 1024.0)};
}

// The render thread's frames as monotonic nanoseconds, from the frame's start
// to the end of its swap, kept as they end.
class RenderFrames {
public:
    struct Frame {
        qint64 start = 0;
        qint64 end = 0;
    };

    // Must outlive `window`.
    void watch(QQuickWindow *window) {
        QObject::connect(
            window, &QQuickWindow::beforeFrameBegin, window, [this] { m_start = monotonicNs(); },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::afterFrameEnd, window,
            [this] {
                const qint64 end = monotonicNs();
                const std::lock_guard lock(m_mutex);
                m_frames.push_back({m_start, end});
            },
            Qt::DirectConnection);
    }

    // Frame lengths in milliseconds, of the frames that began in [from, to].
    std::vector<double> lengthsBetween(qint64 from, qint64 to) const {
        const std::lock_guard lock(m_mutex);
        std::vector<double> lengths;
        for (const Frame &frame : m_frames)
            if (frame.start >= from && frame.start <= to)
                lengths.push_back(double(frame.end - frame.start) / 1e6);
        return lengths;
    }

    // Milliseconds of [from, to] that frames covered.
    double coveredMs(qint64 from, qint64 to) const {
        const std::lock_guard lock(m_mutex);
        qint64 covered = 0;
        for (const Frame &frame : m_frames)
            covered += std::max<qint64>(0, std::min(frame.end, to) - std::max(frame.start, from));
        return double(covered) / 1e6;
    }

private:
    mutable std::mutex m_mutex;
    qint64 m_start = 0; // the render thread's alone
    std::vector<Frame> m_frames;
};

QString textOf(int n) {
    return u"Поток %1"_s.arg(n);
}

// The messages fake and its socket hub on a thread of their own; `flood()`
// starts the other member's texts at `rate` a second for `seconds`.
class Server {
public:
    struct Seeded {
        QUrl baseUrl;
        QString me;
        QString chat;
        std::optional<QString> token;
    };

    Server()
        : m_thread([this](const bench::ServerThread<Seeded>::Serve &serve) { run(serve); }) {}

    [[nodiscard]] const Seeded &seeded() const { return m_thread.seeded(); }
    void flood() {
        m_thread.post([this] { m_flood(); });
    }
    [[nodiscard]] int sent() const { return m_sent.load(); }
    [[nodiscard]] bool done() const { return m_done.load(); }

private:
    void run(const bench::ServerThread<Seeded>::Serve &serve) {
        test::FakeBackend backend;
        backend.keepRequests = false;
        test::FakeAuthBackend auth{backend};
        test::FakeWorkspacesBackend workspaces(backend, auth);
        test::FakeChatsBackend chats(backend, auth);
        test::FakeSocketHub hub(backend, auth);
        // Every message and read also reaches the chat list's account events.
        test::ChatsLiveRelay relay(chats, hub);
        test::ChatsMembership membership(chats);
        auth.addDemoAccount(u"ann@velmorix.local"_s, u"pw"_s, u"Анна Смирнова"_s, workspace);
        auth.addDemoAccount(u"bob@velmorix.local"_s, u"pw"_s, u"Борис Петров"_s, workspace);
        Seeded seeded;
        seeded.baseUrl = backend.baseUrl();
        seeded.me = auth.account(u"ann@velmorix.local"_s).userId;
        const QString bob = auth.account(u"bob@velmorix.local"_s).userId;
        seeded.token = auth.issueSession(u"ann@velmorix.local"_s);
        const QString chat = chats.ensureDirect(workspace, seeded.me, bob);
        seeded.chat = chat;
        // A list as long as a working person's: other chats below the flood.
        for (int i = 0; i < 60; ++i) {
            const QString other =
                chats.createGroup(workspace, bob, u"Группа %1"_s.arg(i), {seeded.me});
            chats.postMessage(other, bob, u"Последнее в группе %1"_s.arg(i));
        }
        test::FakeMessagesBackend messages(backend, auth, membership, &hub);
        for (int i = 0; i < 30; ++i)
            messages.post(chat, i % 3 ? bob : seeded.me, u"Было раньше %1"_s.arg(i));
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QElapsedTimer clock;
        const int total = rate * seconds;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const int due = int(std::min<qint64>(total, clock.elapsed() * rate / 1000));
            while (m_sent < due) {
                messages.post(chat, bob, textOf(m_sent + 1));
                ++m_sent;
            }
            if (m_sent >= total) {
                tick.stop();
                m_done = true;
            }
        });
        m_flood = [&] {
            clock.start();
            tick.start(5);
        };
        serve(std::move(seeded));
    }

    std::function<void()> m_flood;
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_done{false};
    // Last: the thread starts once the members it uses exist and ends first.
    bench::ServerThread<Seeded> m_thread;
};

// Runs the loop until `done` holds or `ms` passed.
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

// The number of the flood message at the newest end of the transcript.
int newestShown(const TimelineStore &store) {
    for (auto it = store.messages().rbegin(); it != store.messages().rend(); ++it) {
        const QString text =
            QString::fromStdString(it->content.data().value("text", std::string()));
        if (text.startsWith(u"Поток "_s))
            return text.mid(6).toInt();
    }
    return 0;
}

// The server alone, nobody connected: what the flood costs the server
// thread's store, to take from the figures with the app.
void BM_FloodServerOnly(benchmark::State &state) {
    Server server;
    for (auto _ : state) {
        const double before = residentMiB();
        const HeapFigures heapBefore = heapFigures();
        server.flood();
        spinUntil([&] { return server.done(); }, (seconds + 120) * 1000);
        spinUntil([] { return false; }, 1'000);
        state.counters["sent"] = server.sent();
        state.counters["rss_growth_MiB"] = residentMiB() - before;
        state.counters["heap_in_use_MiB"] = heapFigures().inUse - heapBefore.inUse;
    }
}
BENCHMARK(BM_FloodServerOnly)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FloodOpenChat(benchmark::State &state) {
    const bool withList = state.range(0) != 0;
    Server server;
    const QUrl base = server.seeded().baseUrl;
    const QString me = server.seeded().me;
    const QString chat = server.seeded().chat;
    const std::optional<QString> token = server.seeded().token;
    WorkspaceScopedClient client(base, [] { return std::optional<QString>(workspace); });
    MessagesApi api(base, &client);
    ChatsApi chatsApi(base, &client);
    QUrl socketUrl = base;
    socketUrl.setScheme(u"ws"_s);
    socketUrl.setPath(u"/ws"_s);
    RealtimeConnection realtime([token] { return token; }, [] {}, [] {}, socketUrl,
                                std::make_unique<WsTicketApi>(base, &client), false);
    QTemporaryDir dir;
    auto cache = bench::openChatCache(dir.path(), me, workspace, chat);

    // Without the list no store listens: an idle one would buffer every event.
    std::unique_ptr<ChatListStore> chats;
    HomeListModel rows;
    rows.setCurrentUserId(me);
    if (withList) {
        chats = std::make_unique<ChatListStore>(
            &chatsApi, [] {}, &realtime, [token] { return token; });
        rows.setStore(chats.get());
        fireAndForget(chats->load(), u"chat list"_s);
    }

    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(windowQml, QUrl());
    RenderFrames renderFrames;
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{u"withList"_s, withList},
                                               {u"rows"_s, QVariant::fromValue(&rows)},
                                               {u"chatId"_s, chat}})));
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    renderFrames.watch(window.get());

    realtime.subscribeToChat(chat);
    realtime.start();
    TimelineStore::Inputs inputs;
    inputs.api = &api;
    inputs.cache = cache.timeline;
    inputs.chatId = chat;
    inputs.currentUserId = [me] { return me; };
    inputs.realtime = &realtime;
    inputs.sessionToken = [token] { return token; };
    if (withList)
        inputs.onReadState = [list = chats.get()](const ReadState &read) {
            list->applyReadState(read);
        };
    auto store = std::make_unique<TimelineStore>(std::move(inputs));
    window->setProperty("selfId", me);
    if (withList)
        window->setProperty("chatList", QVariant::fromValue(chats.get()));
    window->setProperty("timeline", QVariant::fromValue(store.get()));
    auto *view = window->property("view").value<QQuickItem *>();
    if (!view) {
        state.SkipWithError("the conversation view was not made");
        return;
    }
    if (!spinUntil(
            [&] {
                return store->phase() == TimelinePhase::ready &&
                       realtime.subscribedChats().contains(chat) &&
                       (!chats || (chats->phase() == ChatListPhase::live && rows.rowCount() > 0));
            },
            30'000)) {
        state.SkipWithError("the chat did not open");
        return;
    }
    spinUntil([] { return false; }, 1'000);

    // The GUI thread's blocks: the gaps between runs of a 5 ms timer.
    std::vector<double> blocks;
    // What the GUI thread itself ran during each gap: a gap much longer than
    // its run waited for a core, on a machine busy with other work.
    std::vector<double> blockRuns;
    double runAtLastTick = threadCpuMs();
    QPointer<QQuickItem> list = view->findChild<QQuickItem *>(u"message-timeline"_s);
    if (list && qEnvironmentVariableIsSet("BENCH_CACHE_BUFFER"))
        list->setProperty("cacheBuffer", qEnvironmentVariableIntValue("BENCH_CACHE_BUFFER"));
    const QByteArray without = qgetenv("BENCH_FLOOD_DRAW_WITHOUT");
    int drawnWithout = 0;
    if (list && without.contains("fade"))
        drawnWithout += QQmlProperty::write(list, u"layer.enabled"_s, false) ? 1 : 0;
    if (without.contains("blur")) {
        // Visual children: the items a component makes need not be its
        // QObject children.
        std::vector<QQuickItem *> items{window->contentItem()};
        while (!items.empty()) {
            QQuickItem *item = items.back();
            items.pop_back();
            if (QByteArray(item->metaObject()->className()).startsWith("BackdropBlur"))
                drawnWithout += item->setProperty("sigma", 0) ? 1 : 0;
            const auto children = item->childItems();
            items.insert(items.end(), children.begin(), children.end());
        }
    }
    auto delegates = [&list] {
        auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
        return content ? int(content->childItems().size()) : 0;
    };
    int mostDelegates = 0;
    // Ticks of the watch in which the list was away from its newest end,
    // where it holds more rows ahead: a flood it follows keeps it there.
    int awayTicks = 0;
    QFile gapLog(qEnvironmentVariable("BENCH_FLOOD_GAP_LOG"));
    if (!gapLog.fileName().isEmpty() && !gapLog.open(QIODevice::WriteOnly | QIODevice::Text))
        qWarning("cannot write the gap log");
    // Gaps longer than 40 ms, for the log once the watch stopped: the frames
    // that cover a gap's end may still be drawing when it is seen.
    struct LongGap {
        qint64 start = 0;
        qint64 end = 0;
        double run = 0;
    };
    std::vector<LongGap> longGaps;
    LongGap longest;
    qint64 lastTickNs = monotonicNs();
    QElapsedTimer gaps;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        blocks.push_back(double(gaps.nsecsElapsed()) / 1e6);
        const double run = threadCpuMs();
        blockRuns.push_back(run - runAtLastTick);
        const qint64 nowNs = monotonicNs();
        const LongGap gap{lastTickNs, nowNs, run - runAtLastTick};
        if (gap.end - gap.start > longest.end - longest.start)
            longest = gap;
        if (gapLog.isOpen() && blocks.back() > 40)
            longGaps.push_back(gap);
        lastTickNs = nowNs;
        runAtLastTick = run;
        if (blocks.size() % 20 == 0)
            mostDelegates = std::max(mostDelegates, delegates());
        if (list && !list->property("atNewestEnd").toBool())
            ++awayTicks;
        gaps.restart();
    });

    for (auto _ : state) {
        const double before = residentMiB();
        const HeapFigures heapBefore = heapFigures();
        gaps.start();
        lastTickNs = monotonicNs();
        const qint64 watchedFrom = lastTickNs;
        runAtLastTick = threadCpuMs();
        watch.start(5);
        QElapsedTimer clock;
        clock.start();
        server.flood();
        spinUntil([&] { return server.done(); }, (seconds + 120) * 1000);
        const double flooded = clock.elapsed() / 1000.0;
        QElapsedTimer catchUp;
        catchUp.start();
        const int sent = server.sent();
        spinUntil([&] { return newestShown(*store) >= sent; }, 600'000);
        const double caughtUp = catchUp.elapsed() / 1000.0;
        // The open chat's row: read to its end, and naming the last message.
        if (chats)
            spinUntil(
                [&] {
                    const auto row = chats->byId(chat);
                    return row && row->unreadCount() == 0 && row->lastMessage() &&
                           row->lastMessage()->preview == textOf(sent);
                },
                10'000);
        watch.stop();
        const qint64 watchedTo = monotonicNs();
        spinUntil([] { return false; }, 1'000);
        std::sort(blocks.begin(), blocks.end());
        std::sort(blockRuns.begin(), blockRuns.end());
        state.counters["sent"] = sent;
        state.counters["rate_reached"] = sent / std::max(0.001, flooded);
        state.counters["caught_up_s"] = caughtUp;
        state.counters["applied_per_s"] = sent / std::max(0.001, flooded + caughtUp);
        if (chats) {
            const auto row = chats->byId(chat);
            state.counters["row_unread"] = row ? double(row->unreadCount()) : -1;
            state.counters["row_preview_ok"] =
                row && row->lastMessage() && row->lastMessage()->preview == textOf(sent);
            state.counters["list_rows"] = rows.rowCount();
        }
        state.counters["newest_shown"] = newestShown(*store);
        state.counters["store_rows"] = double(store->messages().size());
        state.counters["longest_block_ms"] = blocks.empty() ? 0 : blocks.back();
        state.counters["block_p99_ms"] = blocks.empty() ? 0 : blocks[blocks.size() * 99 / 100];
        state.counters["longest_run_ms"] = blockRuns.empty() ? 0 : blockRuns.back();
        state.counters["run_p99_ms"] =
            blockRuns.empty() ? 0 : blockRuns[blockRuns.size() * 99 / 100];
        std::vector<double> frames = renderFrames.lengthsBetween(watchedFrom, watchedTo);
        std::sort(frames.begin(), frames.end());
        state.counters["longest_render_frame_ms"] = frames.empty() ? 0 : frames.back();
        state.counters["render_frame_p99_ms"] =
            frames.empty() ? 0 : frames[frames.size() * 99 / 100];
        if (!without.isEmpty())
            state.counters["drawn_without"] = drawnWithout;
        state.counters["longest_block_in_frame_ms"] =
            renderFrames.coveredMs(longest.start, longest.end);
        for (const LongGap &gap : longGaps)
            gapLog.write(QByteArray::number(gap.start) + ' ' + QByteArray::number(gap.end) + ' ' +
                         QByteArray::number(gap.run, 'f', 1) + ' ' +
                         QByteArray::number(renderFrames.coveredMs(gap.start, gap.end), 'f', 1) +
                         '\n');
        state.counters["rss_growth_MiB"] = residentMiB() - before;
        state.counters["most_delegates"] = mostDelegates;
        state.counters["delegates_at_end"] = delegates();
        state.counters["ticks_away_from_newest"] = awayTicks;
        // The chat is left, and its memory handed back as the open chat's
        // pane does when it goes.
        window->setProperty("timeline", QVariant::fromValue<TimelineStore *>(nullptr));
        store->dispose();
        store.reset();
        releaseLeftChatMemory(window.get());
        // The view's deletions run as the app's own loop would run them:
        // processEvents alone leaves deletions posted outside a loop waiting.
        spinUntil(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return false;
            },
            2'000);
        state.counters["rss_after_leaving_MiB"] = residentMiB() - before;
        const HeapFigures heapLeft = heapFigures();
        state.counters["heap_in_use_MiB"] = heapLeft.inUse - heapBefore.inUse;
        state.counters["heap_free_MiB"] = heapLeft.free - heapBefore.free;
        engine.collectGarbage();
        spinUntil([] { return false; }, 500);
        state.counters["rss_after_gc_MiB"] = residentMiB() - before;
        malloc_trim(0);
        state.counters["rss_after_trim_MiB"] = residentMiB() - before;
    }
    window.reset();
    rows.setStore(nullptr);
    if (chats)
        chats->dispose();
    realtime.dispose();
}
BENCHMARK(BM_FloodOpenChat)
    ->ArgName("list")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // The platform and renderer the app takes: xcb under the display when
    // there is one, else offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
