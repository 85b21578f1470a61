// One member's busy flag flipping in a 1 000-row member list: the store's
// notification and the list model's row comparison, up to the one row it
// announces.
#include "core/async.h"
#include "core/net/workspace_scoped_client.h"
#include "features/realtime/realtime_connection.h"
#include "features/workspace/data/workspace_admin_api.h"
#include "features/workspace/presentation/workspace_members_model.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// Answers every request with one page of `count` members; a command gets
// the same page, which it cannot read, and ends its busy mark.
class PageServer final : public QTcpServer {
public:
    // The ids run from "m-0" to "m-999" for 1000 members. The body is made once, so answering
    // costs the server no JSON work.
    explicit PageServer(int count) {
        Json items = Json::array();
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(i);
            items.push_back(Json{{"id", (QStringLiteral("m-") + n).toStdString()},
                                 {"displayName", (QStringLiteral("Member ") + n).toStdString()},
                                 {"role", "member"},
                                 {"status", "active"},
                                 {"version", 1},
                                 {"presence", {{"status", "online"}}}});
        }
        m_body = dumpJson(Json{{"items", items}, {"nextCursor", nullptr}});
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Replies once the blank line that ends the headers has come in; method, path
                    // and body are ignored, which is why a load and a command get the same bytes.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }

private:
    QByteArray m_body;
};

// The measured part is only the synchronous start of changeRole(): what runs before it first
// suspends, including the slots called by the store's signal. The network round trip falls into
// the paused part.
void BM_BusyFlagIn1000Rows(benchmark::State &state) {
    constexpr int rows = 1000;
    PageServer server(rows);
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    WorkspaceScopedClient client(origin, [] { return std::optional<QString>(); });
    WorkspaceAdminApi api(origin, &client);
    WorkspaceAdminStore store(
        &api, [] { return std::optional(QStringLiteral("tok")); },
        [] { return std::optional(QStringLiteral("me")); },
        []() -> QCoro::Task<void> { co_return; }, [](std::optional<QString>) {}, nullptr);
    WorkspaceMembersModel model;
    // Attached before the load, so the model follows the store from its empty state on.
    model.setStore(&store);
    fireAndForget(store.load(), QStringLiteral("bench load"));
    QEventLoop loop;
    // The reply needs this thread's event loop, so connecting after load() was started cannot miss
    // the end of loading.
    QObject::connect(&store, &WorkspaceAdminStore::changed, &loop, [&] {
        if (store.phase() != WorkspaceMembersPhase::loading)
            loop.quit();
    });
    loop.exec();
    if (model.rowCount() != rows) {
        state.SkipWithError("members did not load");
        return;
    }
    std::int64_t announced = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++announced; });
    int next = 0;
    for (auto _ : state) {
        // Each pass takes the next row, wrapping at the end; 200 passes use rows 0 to 199. The
        // member is a copy, since the code below still needs its id after the store has changed.
        const WorkspaceMember member = store.members()[std::size_t(next++ % rows)];
        // Marks the member busy and notifies before its request goes out.
        fireAndForget(store.changeRole(member, WorkspaceRole::admin), QStringLiteral("bench"));
        // Waits, unmeasured, until the request has ended and the busy mark is gone, so that no
        // request overlaps the next pass.
        state.PauseTiming();
        QEventLoop settle;
        // Covers a mark that was cleared before the connection below was made: no further signal
        // might come then, and the wait would never end. If the member is still busy, this does
        // nothing and the signal ends the wait.
        QTimer::singleShot(0, &settle, [&] {
            if (!store.isBusy(member.id()))
                settle.quit();
        });
        QObject::connect(&store, &WorkspaceAdminStore::changed, &settle, [&] {
            if (!store.isBusy(member.id()))
                settle.quit();
        });
        settle.exec();
        state.ResumeTiming();
    }
    state.counters["rowsAnnounced"] = double(announced);
    store.dispose();
}
// The count is fixed because the library would otherwise choose it from the measured time alone,
// which leaves out the wait for each request.
BENCHMARK(BM_BusyFlagIn1000Rows)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
