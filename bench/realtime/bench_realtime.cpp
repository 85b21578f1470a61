// Inbound event throughput: one text frame handed over by the socket, decoded,
// acted on by the connection and dispatched to a store-like listener.
#include "features/realtime/realtime_connection.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// A socket whose frames come from the benchmark instead of the network.
class LoopbackConnection final : public SocketConnection {
public:
    void push(const QString &text) { deliver(text); }
    std::optional<int> closeCode() const override { return std::nullopt; }
    // Whatever the connection writes is dropped and never answered, so any reply it needs must be
    // pushed by the benchmark.
    void send(const QString &) override {}
    void close() override { finish(); }
};

class LoopbackTransport final : public SocketTransport {
public:
    // Not owned: the socket belongs to whoever awaited connect, and this pointer is good only
    // while that owner keeps it. Null means connect has not been called.
    LoopbackConnection *last = nullptr;
    // Finishes without suspending, so no event loop turn is needed here for a socket to exist.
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
    QCoro::Task<WsTicket> issue(QString, Micros) override {
        // An hour of validity outlasts the benchmark, so the ticket does not expire during a run.
        co_return WsTicket(QStringLiteral("t"), systemNow() + std::chrono::hours(1));
    }
};

// `padding` counts characters, not bytes: each ж takes two bytes in UTF-8, so 1000 adds 2000 bytes
// to the frame. The id and the sequence are the same in every frame.
QString messageFrame(int padding) {
    return QStringLiteral(R"({"type":"message.created","id":"evt-1","sequence":1842,)"
                          R"("occurredAt":"2025-05-01T10:00:00.123456Z",)"
                          R"("scope":{"type":"chat","id":"0196b1c2-7d3e-7000-8000-000000000001"},)"
                          R"("data":{"message":{"id":"0196b1c2-7d3e-7000-8000-0000000000aa",)"
                          R"("chatId":"0196b1c2-7d3e-7000-8000-000000000001","sequence":1842,)"
                          R"("content":{"type":"text","version":1,"data":{"text":"%1"}}}}})")
        .arg(QString(padding, u'ж'));
}

void inboundEvents(benchmark::State &state) {
    auto transport = std::make_shared<LoopbackTransport>();
    RealtimeEnvironment env;
    env.transport = transport;
    RealtimeConnection connection([] { return QStringLiteral("tok"); }, {}, {},
                                  QUrl(QStringLiteral("ws://127.0.0.1/ws")),
                                  std::make_unique<InstantTickets>(), false, std::move(env));
    // Counted in the listener rather than in the loop, so the reported rate covers events that
    // came out of the connection, not frames that were pushed in.
    std::int64_t seen = 0;
    std::int64_t sequenceSum = 0;
    QObject::connect(&connection, &RealtimeConnection::eventReceived,
                     [&](const SocketEvent &event) {
                         // What a store does first with every event.
                         if (event.scopeType() == u"chat") {
                             ++seen;
                             sequenceSum += event.sequence().value_or(0);
                         }
                     });
    connection.start();
    // No events are processed after start, so the socket has to exist by the time it returns;
    // otherwise there is nothing to push into.
    if (!transport->last) {
        state.SkipWithError("no socket");
        return;
    }
    // Sent once ahead of the loop, so the timed frames are message events only.
    transport->last->push(QStringLiteral(R"({"type":"connection.ready"})"));
    const QString frame = messageFrame(int(state.range(0)));
    for (auto _ : state)
        transport->last->push(frame);
    // Keeps the sum observable, so the compiler cannot drop the listener's reading of the
    // sequence.
    benchmark::DoNotOptimize(sequenceSum);
    state.SetItemsProcessed(seen);
    // The frame is handed over as UTF-16 but counted at its UTF-8 size, the size a text frame has
    // on the wire.
    state.SetBytesProcessed(seen * frame.toUtf8().size());
    // Disposed while the counters captured by the listener are still in scope.
    connection.dispose();
}

} // namespace

// The argument is the padding in characters, so the texts take 32, 2000 and 40 000 bytes in UTF-8.
BENCHMARK(inboundEvents)->Arg(16)->Arg(1000)->Arg(20000);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
