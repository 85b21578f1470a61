// The chat list pane of the home screen over 10 000 chats hydrated from a
// cache file, with 200 threads and 500 people without a direct chat, in an
// offscreen window of 420 × 900:
// - the time from hydrating the store to the first frame with rows;
// - a scroll through the whole list one viewport per step, each step
//   rendered: frame time median and 95th percentile;
// - the row delegates made during that scroll (the list reuses them);
// - 1 000 single-chat changes (a new last message moves the row to the
//   top), each from the socket event through the store to the model:
//   median and 95th percentile, resets; where that time goes (the store
//   up to its change notice, the model with the list's answer to its
//   signals, the event loop after); and, for comparison, a rebuild
//   of the rows over the changed store;
// - the server's first page over the cached list (its 30 rows as cached,
//   more pages after it) and a change of the people (one presence), each
//   from its notice through the model: the model's share;
// - resident memory with an empty list and with the 10 000 chats.

#include "core/net/workspace_scoped_client.h"
#include "engine_setup.h"
#include "fakes/fake_backend.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/chats/data/chat_list_store.h"
#include "features/chats/data/chats_api.h"
#include "features/home/presentation/home_list_model.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace velmorix;
using velmorix::bench::runTask;

namespace {

constexpr int chatCount = 10'000;
constexpr int threadCount = 200;
constexpr int peopleCount = 500;
constexpr int changeCount = 1'000;

const char *paneQml = R"(
import QtQuick
import QtQuick.Window
import Velmorix.Home
Window {
    id: root
    width: 420; height: 900; visible: true
    property HomeListModel rows: null
    ChatListPane { anchors.fill: parent; model: root.rows; showArchiveFooter: false }
}
)";

long residentKb() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

Json chatRow(int i, Instant start) {
    return Json{{"id", toStd(u"chat-%1"_s.arg(i, 5, 10, QChar(u'0')))},
                {"title", toStd(u"Чат номер %1"_s.arg(i))},
                {"type", i % 10 == 0   ? "direct"
                         : i % 17 == 0 ? "channel"
                                       : "group"},
                {"accessType", i % 3 ? "private" : "public"},
                {"unreadCount", i % 7},
                {"mentionCount", i % 23 == 0 ? 1 : 0},
                {"pinned", i < 5},
                {"lastActivityAt", toStd(formatIso8601(start - std::chrono::minutes(i)))},
                {"lastMessage",
                 {{"id", toStd(u"m-%1"_s.arg(i))},
                  {"senderId", "u2"},
                  {"senderName", "Борис"},
                  {"preview", toStd(u"Последнее сообщение чата %1"_s.arg(i))}}}};
}

Json threadRow(int i, Instant start) {
    return Json{{"id", toStd(u"thread-%1"_s.arg(i, 3, 10, QChar(u'0')))},
                {"title", toStd(u"Ветка %1"_s.arg(i))},
                {"type", "thread"},
                {"parentChatId", toStd(u"chat-%1"_s.arg(i * 37, 5, 10, QChar(u'0')))},
                {"lastActivityAt", toStd(formatIso8601(start - std::chrono::minutes(i * 41) -
                                                       std::chrono::seconds(30)))}};
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at =
        std::size_t(std::clamp(p * double(values.size() - 1), 0.0, double(values.size() - 1)));
    return values[at];
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;

    // The cache file: 10 000 chats and 200 threads.
    auto database = runTask(CacheDatabase::open(locatorIn([path = dir.path()] { return path; })));
    runTask(database->registerAccount(u"u1"_s, u"w1"_s));
    auto cache =
        std::make_shared<ChatListCache>(database, *CacheDatabase::accountKey(u"u1"_s, u"w1"_s));
    {
        const Instant start = systemNow();
        std::vector<ChatListItem> rows;
        for (int i = 0; i < chatCount; ++i)
            rows.push_back(ChatListItem::fromJson(chatRow(i, start)));
        for (int i = 0; i < threadCount; ++i)
            rows.push_back(ChatListItem::fromJson(threadRow(i, start)));
        runTask(cache->writeSnapshot(std::move(rows), std::nullopt, systemNow(), 0));
    }

    // A backend that lists no new chats and 500 people.
    test::FakeBackend backend;
    Json people = Json::array();
    for (int i = 0; i < peopleCount; ++i)
        people.push_back(Json{{"id", "person-" + std::to_string(i)},
                              {"displayName", "Коллега " + std::to_string(i)},
                              {"directChatId", nullptr},
                              {"presence", {{"status", i % 4 ? "offline" : "online"}}}});
    // The first page is the cache's first 30 rows as they were and says more
    // exist: the store goes live over its 10 000 rows.
    Json firstPage = Json::array();
    {
        const auto cached = runTask(cache->read());
        for (std::size_t i = 0; i < 30 && cached && i < cached->items.size(); ++i)
            firstPage.push_back(cached->items[i].json());
    }
    backend.route(
        "GET", u"/v1/chats"_s,
        test::FakeResponse::json(
            200, Json{{"items", firstPage}, {"nextCursor", "more"}, {"accountSequence", 0}}));
    backend.route("GET", u"/v1/users"_s,
                  test::FakeResponse::json(200, Json{{"items", people}, {"nextCursor", nullptr}}));
    WorkspaceScopedClient http(backend.baseUrl(), [] { return std::optional<QString>(u"w1"_s); });
    ChatsApi chatsApi(backend.baseUrl(), &http);
    UsersApi usersApi(backend.baseUrl(), &http);
    auto token = [] { return std::optional<QString>(u"token"_s); };
    RealtimeConnection realtime(
        token, [] {}, [] {}, QUrl(u"ws://127.0.0.1:1/ws"_s),
        std::make_unique<WsTicketApi>(backend.baseUrl(), &http), false);
    ChatListStore store(
        &chatsApi, [] {}, &realtime, token);
    UserDirectoryStore directory(&usersApi, {}, &realtime, [] { return u"token"_s; });
    runTask(directory.load());

    // Marks around the model's own slot, for where a change's time goes.
    QElapsedTimer sinceEvent;
    qint64 storeDoneNs = 0;
    qint64 modelDoneNs = 0;
    QObject::connect(&store, &ChatListStore::changed,
                     [&] { storeDoneNs = sinceEvent.isValid() ? sinceEvent.nsecsElapsed() : 0; });
    // The same marks around the model's answer to the people.
    QElapsedTimer sincePeople;
    qint64 peopleDoneNs = 0;
    QObject::connect(&directory, &UserDirectoryStore::changed, [&] { sincePeople.start(); });
    HomeListModel model;
    model.setCurrentUserId(u"u1"_s);
    model.setDirectory(&directory);
    model.setStore(&store);
    QObject::connect(&store, &ChatListStore::changed,
                     [&] { modelDoneNs = sinceEvent.isValid() ? sinceEvent.nsecsElapsed() : 0; });
    QObject::connect(&directory, &UserDirectoryStore::changed,
                     [&] { peopleDoneNs = std::max(peopleDoneNs, sincePeople.nsecsElapsed()); });

    QQmlEngine engine;
    configureQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(paneQml, QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->setProperty("rows", QVariant::fromValue<QObject *>(&model));
    (void)window->grabWindow();
    QCoreApplication::processEvents();
    const long emptyKb = residentKb();

    // First frame: from hydrating the store to a rendered frame with rows.
    store.useCache(cache);
    QElapsedTimer timer;
    timer.start();
    runTask(store.hydrate());
    const QImage first = window->grabWindow();
    const double firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    auto *list = window->findChild<QQuickItem *>(u"chat-list"_s);
    if (first.isNull() || !list || model.rowCount() < chatCount) {
        std::fprintf(stderr, "no rows were drawn (%d rows)\n", model.rowCount());
        return 1;
    }
    QCoreApplication::processEvents();
    const long fullKb = residentKb();

    // The scroll, one viewport per step, each rendered.
    QSet<QQuickItem *> delegates;
    auto collect = [&] {
        auto *content = list->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *child : content->childItems())
            delegates.insert(child);
    };
    collect();
    const int visibleRows = int(list->height() / 60.0) + 1;
    std::vector<double> frames;
    const double viewport = list->height();
    const double end = list->property("contentHeight").toDouble();
    for (double y = 0; y < end; y += viewport) {
        QElapsedTimer step;
        step.start();
        list->setProperty("contentY", y - list->property("topMargin").toDouble());
        (void)window->grabWindow();
        frames.push_back(double(step.nsecsElapsed()) / 1e6);
        collect();
    }

    // The server's first page: the model's share of each notice of the
    // load (the longest), between the marks around its slot.
    double pageMs = 0;
    {
        auto take = QObject::connect(&store, &ChatListStore::changed, [&] {
            pageMs = std::max(pageMs, double(modelDoneNs - storeDoneNs) / 1e6);
        });
        sinceEvent.start();
        runTask(store.load());
        QCoreApplication::processEvents();
        QObject::disconnect(take);
    }
    // A change of the people: one presence.
    people[0]["presence"]["status"] = "away";
    backend.route("GET", u"/v1/users"_s,
                  test::FakeResponse::json(200, Json{{"items", people}, {"nextCursor", nullptr}}));
    peopleDoneNs = 0;
    runTask(directory.load());
    const double peopleMs = double(peopleDoneNs) / 1e6;

    // Single-chat changes: a new last message moves a row to the top.
    if (store.phase() != ChatListPhase::live) {
        std::fprintf(stderr, "the store did not go live\n");
        return 1;
    }
    // The cache's write-through is the store's cost (bench_chats), not the
    // list's.
    store.useCache(nullptr);
    std::vector<double> rebuilds;
    int resets = 0;
    int missed = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    std::vector<double> changes;
    std::vector<double> storeShares;
    std::vector<double> modelShares;
    std::vector<double> loopShares;
    std::int64_t sequence = store.accountSequence().value_or(0) + 1;
    const Instant base = systemNow() + std::chrono::hours(1);
    for (int i = 0; i < changeCount; ++i) {
        const int moved = 5 + (i * 7919) % (chatCount - 5); // not a pinned row
        Json item = chatRow(moved, base);
        item["lastActivityAt"] = toStd(formatIso8601(base + std::chrono::seconds(i)));
        item["lastMessage"]["preview"] = toStd(u"Новое сообщение %1"_s.arg(i));
        Json frame = {{"type", "chat.list_item.upserted"},
                      {"version", 1},
                      {"sequence", sequence++},
                      {"scope", {{"type", "account"}, {"id", "u1"}}},
                      {"data", {{"item", std::move(item)}}}};
        const auto event = SocketEvent::tryFrom(std::move(frame));
        QElapsedTimer one;
        one.start();
        sinceEvent.start();
        Q_EMIT realtime.eventReceived(*event);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        changes.push_back(double(one.nsecsElapsed()) / 1e6);
        storeShares.push_back(double(storeDoneNs) / 1e6);
        modelShares.push_back(double(modelDoneNs - storeDoneNs) / 1e6);
        loopShares.push_back(double(sinceEvent.nsecsElapsed() - modelDoneNs) / 1e6);
        QElapsedTimer again;
        again.start();
        model.rebuild();
        rebuilds.push_back(double(again.nsecsElapsed()) / 1e6);
        // The moved row now stands first below the pinned ones.
        if (model.entries().size() < 6 ||
            model.entries()[5].id != u"chat-%1"_s.arg(moved, 5, 10, QChar(u'0')))
            ++missed;
    }

    std::printf("chat list pane, %d chats + %d threads + %d contacts (%d rows)\n", chatCount,
                threadCount, peopleCount, model.rowCount());
    std::printf("first frame after hydrating      %8.1f ms\n", firstFrameMs);
    std::printf("scroll steps                     %8zu (viewport %.0f px)\n", frames.size(),
                viewport);
    std::printf("frame per step                   median %6.2f ms   p95 %6.2f ms\n",
                percentile(frames, 0.5), percentile(frames, 0.95));
    std::printf("delegates made in the scroll     %8lld (rows visible %d, ratio %.2f)\n",
                static_cast<long long>(delegates.size()), visibleRows,
                double(delegates.size()) / visibleRows);
    std::printf("single-chat change to the model  median %6.3f ms   p95 %6.3f ms   resets %d   "
                "not on top %d\n",
                percentile(changes, 0.5), percentile(changes, 0.95), resets, missed);
    std::printf("  store up to its notice           median %6.3f ms   p95 %6.3f ms\n",
                percentile(storeShares, 0.5), percentile(storeShares, 0.95));
    std::printf("  model and the list's answer      median %6.3f ms   p95 %6.3f ms\n",
                percentile(modelShares, 0.5), percentile(modelShares, 0.95));
    std::printf("  the rest and the event loop      median %6.3f ms   p95 %6.3f ms\n",
                percentile(loopShares, 0.5), percentile(loopShares, 0.95));
    std::printf("the model's share (a rebuild)   median %6.3f ms   p95 %6.3f ms\n",
                percentile(rebuilds, 0.5), percentile(rebuilds, 0.95));
    std::printf("first page over the cached list  model's share %6.3f ms (longest notice)\n",
                pageMs);
    std::printf("a change of the people           model's share %6.3f ms (longest notice)\n",
                peopleMs);
    std::printf("resident memory                  empty %ld kB   10 000 chats %ld kB\n", emptyKb,
                fullKb);

    window.reset();
    store.dispose();
    directory.dispose();
    realtime.dispose();
    database->close();
    return 0;
}
