// Presence throughput: "presence.changed" frames handed over by the socket,
// decoded and applied to a 5 000-person directory with a list model attached.
#include "core/net/workspace_scoped_client.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/user_directory_model.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// The socket's end without a network: push() hands a text to whoever listens as if it had arrived,
// what is sent out is dropped, and close() reports the end at once.
class LoopbackConnection final : public SocketConnection {
public:
    void push(const QString &text) { deliver(text); }
    std::optional<int> closeCode() const override { return std::nullopt; }
    void send(const QString &) override {}
    void close() override { finish(); }
};

class LoopbackTransport final : public SocketTransport {
public:
    // Not owned: connect() gives the connection away, so this pointer is good only while the
    // receiver keeps it. It stays null until the first connect().
    LoopbackConnection *last = nullptr;
    QCoro::Task<std::unique_ptr<SocketConnection>> connect(QUrl,
                                                           std::chrono::milliseconds) override {
        auto connection = std::make_unique<LoopbackConnection>();
        last = connection.get();
        co_return connection;
    }
};

class InstantTickets final : public WsTicketApi {
public:
    InstantTickets()
        : WsTicketApi(QUrl(), nullptr) {}
    // Answers without a request or a suspension. The expiry lies an hour ahead, far longer than a
    // run needs.
    QCoro::Task<WsTicket> issue(QString, Micros) override {
        co_return WsTicket(QStringLiteral("t"), systemNow() + std::chrono::hours(1));
    }
};

// Answers every HTTP request with one directory page of `people` persons.
class PageServer final : public QTcpServer {
public:
    // The body is built once and sent unchanged for every request, whatever its path. All persons
    // start offline, so the first batch of "online" events changes their status.
    explicit PageServer(int people) {
        Json items = Json::array();
        for (int i = 0; i < people; ++i) {
            items.push_back(Json{{"id", "user-" + std::to_string(i)},
                                 {"displayName", "Person " + std::to_string(i)},
                                 {"presence", {{"status", "offline"}}}});
        }
        m_body = dumpJson(Json{{"items", items}, {"nextCursor", nullptr}});
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The blank line ends the request's headers; nothing else of the request is
                    // looked at.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                });
            }
        });
        // No port is given, so the system picks a free one; the benchmark reads it back with
        // serverPort().
        listen(QHostAddress::LocalHost);
    }

private:
    QByteArray m_body;
};

// The markers are filled in number order: user 2919, online, sequence 2 gives the id "evt-2", the
// userId "user-2919" and the status "online".
QString presenceFrame(int user, bool online, int sequence) {
    return QStringLiteral(R"({"type":"presence.changed","version":1,"id":"evt-%1",)"
                          R"("occurredAt":"2025-05-01T10:00:00.123456Z",)"
                          R"("data":{"userId":"user-%2","status":"%3"}})")
        .arg(sequence)
        .arg(user)
        .arg(online ? QStringLiteral("online") : QStringLiteral("away"));
}

// `decoded`: events arrive already decoded (the connection's own decoding is
// measured by bench_realtime); otherwise as text frames through the socket.
void presenceEvents(benchmark::State &state) {
    const bool decoded = state.range(0) != 0;
    constexpr int people = 5000;
    constexpr int events = 10000;
    PageServer server(people);
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    WorkspaceScopedClient client(origin, [] { return std::optional<QString>(); });
    UsersApi api(origin, &client);
    auto transport = std::make_shared<LoopbackTransport>();
    RealtimeEnvironment env;
    env.transport = transport;
    RealtimeConnection connection([] { return QStringLiteral("tok"); }, {}, {},
                                  QUrl(QStringLiteral("ws://127.0.0.1/ws")),
                                  std::make_unique<InstantTickets>(), false, std::move(env));
    UserDirectoryStore store(&api, {}, &connection, [] { return QStringLiteral("tok"); });
    UserDirectoryModel model(&store);
    connection.start();
    // Neither the ticket nor the transport coroutine suspends, so the socket is looked for right
    // after start(), with no event loop run in between. Pushing through a null pointer would
    // crash, hence the early end.
    if (!transport->last) {
        state.SkipWithError("no socket");
        return;
    }
    transport->last->push(QStringLiteral(R"({"type":"connection.ready"})"));
    fireAndForget(store.load(), QStringLiteral("bench load"));
    QEventLoop loop;
    // Connected after load() has begun, yet no answer is missed: the page server lives on this
    // same thread and can only reply once loop.exec() runs. Changes announced while the phase is
    // still loading do not end the wait.
    QObject::connect(&store, &UserDirectoryStore::changed, &loop, [&] {
        if (store.phase() != UserDirectoryPhase::loading)
            loop.quit();
    });
    loop.exec();
    // A failed load also leaves the loading phase, so the row count decides whether there is a
    // directory to measure.
    if (model.rowCount() != people) {
        state.SkipWithError("directory did not load");
        return;
    }
    // Event ids are unique across iterations, each event changes a row.
    std::vector<QString> frames;
    std::vector<SocketEvent> events_;
    int sequence = 0;
    std::int64_t rowsChanged = 0;
    // Counts signals, not rows: one signal that covers a range of rows adds one.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++rowsChanged; });
    bool online = true;
    for (auto _ : state) {
        // Building the texts, and decoding them in the decoded variant, stays outside the measured
        // time.
        state.PauseTiming();
        frames.clear();
        events_.clear();
        for (int i = 0; i < events; ++i) {
            // 7919 and 5000 share no factor, so 5000 events in a row reach each person once, in
            // scattered order: 0, 2919, 838 and so on. The 10 000 events of a batch therefore meet
            // each person twice.
            frames.push_back(presenceFrame((i * 7919) % people, online, ++sequence));
            if (decoded)
                events_.push_back(*SocketEvent::tryDecode(frames.back()));
        }
        // The next batch carries the other status; with the same one again, its events would tell
        // the directory nothing new.
        online = !online;
        state.ResumeTiming();
        // The decoded variant emits the signal directly and so skips the socket and the text
        // decoding; the other goes through the whole path from the frame on.
        if (decoded) {
            for (const auto &event : events_)
                Q_EMIT connection.eventReceived(event);
        } else {
            for (const auto &frame : frames)
                transport->last->push(frame);
        }
    }
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["rowsChanged"] = double(rowsChanged);
    // The store was given the connection, so it is disposed of while the connection still exists.
    store.dispose();
    connection.dispose();
}

} // namespace

// Argument 1 runs the decoded variant, 0 the text frames.
BENCHMARK(presenceEvents)->ArgName("decoded")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    // The application object must exist before the event loops, sockets and timers that the
    // benchmark uses.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
