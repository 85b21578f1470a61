/*
 * Sets up a fake backend and signed-in clients that talk to it through the real HTTP, socket and
 * store classes. A GazeboWorld comes first, and a client signs in against it and then wires its
 * store to the HTTP interface and the realtime connection. goLive starts the socket and waits for
 * the store to recover. After that, tests publish through the hub, wait for delivery and read the
 * store. Timers, randomness and console output are replaced by hooks, which makes retries
 * repeatable.
 */
#pragma once

#include "core/identity/uuid_v7.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/gazebos/data/gazebo_store.h"
#include "features/gazebos/data/gazebos_api.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/ws_ticket.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velmorix::test {

// The backend with its accounts, hub and gazebos on loopback.
struct GazeboWorld {
    explicit GazeboWorld(FakeGazebosSettings settings = {}, Clock clock = systemClock())
        : gazebos{backend, auth, hub, std::move(clock), std::move(settings)} {}

    // The order matters: members are built from top to bottom, and the later fakes take references
    // to the earlier ones.
    FakeBackend backend;
    FakeAuthBackend auth{backend};
    FakeSocketHub hub{backend, auth};
    FakeGazebosBackend gazebos;
};

// One signed-in client: its HTTP client, interface, socket and store, with
// the store's console lines and a retry timer the test fires by hand.
struct GazeboClient {
    QString userId;
    QString workspaceId = QStringLiteral("ws-demo");
    QString token;
    std::unique_ptr<WorkspaceScopedClient> http;
    std::unique_ptr<GazebosApi> api;
    std::unique_ptr<RealtimeConnection> realtime;
    std::unique_ptr<GazeboStore> store;
    QStringList lines;
    // Keeps the delays that were asked for, in order, including those of retries that were
    // cancelled or not fired.
    std::vector<std::chrono::milliseconds> retryDelays;
    // One slot for the scheduled retry, empty when none is waiting; a new timer replaces the old
    // one.
    std::function<void()> pendingRetry;
    int revalidations = 0;
    std::vector<GazeboForcedExit> exits;

    GazeboClient(GazeboWorld &world, const QString &email)
        : GazeboClient(world.backend, world.auth, email) {}
    // The hooks below capture this, so a client must not be moved or copied once built.
    GazeboClient(FakeBackend &backend, FakeAuthBackend &auth, const QString &email) {
        token = auth.issueSession(email);
        // If no account has this email, userId stays empty.
        for (const auto &account : auth.accounts())
            if (account.email == email)
                userId = account.userId;
        const QUrl base = backend.baseUrl();
        const QString workspace = workspaceId;
        http = std::make_unique<WorkspaceScopedClient>(
            base, [workspace] { return std::optional<QString>(workspace); });
        api = std::make_unique<GazebosApi>(base, http.get());
        // The socket shares the backend's host and port; only the scheme and the path differ.
        QUrl socketUrl = base;
        socketUrl.setScheme(QStringLiteral("ws"));
        socketUrl.setPath(QStringLiteral("/ws"));
        RealtimeEnvironment env;
        // Returns 0 for whatever bound is passed, so draws through it do not vary between runs.
        env.random = [](std::int64_t) { return std::int64_t(0); };
        const QString bearer = token;
        realtime = std::make_unique<RealtimeConnection>(
            [bearer] { return std::optional<QString>(bearer); }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(base, http.get()), false, std::move(env));
        GazeboStoreEnvironment storeEnv;
        // Picks the upper bound, so a draw with a maximum of 1000 gives 1000.
        storeEnv.uniform = [](std::int64_t max) { return max; };
        // No real time passes: the delay is noted and the callback parked until fireRetry. The
        // returned function cancels by emptying the slot.
        storeEnv.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            retryDelays.push_back(delay);
            pendingRetry = std::move(fire);
            return std::function<void()>([this] { pendingRetry = nullptr; });
        };
        storeEnv.console = [this](const QString &line) { lines << line; };
        const QString user = userId;
        // The store reads the token member at each call, so a test can change it later. The
        // realtime connection, the user and the workspace work with copies made here.
        store = std::make_unique<GazeboStore>(
            api.get(), realtime.get(), [this] { return std::optional<QString>(token); },
            [this] { ++revalidations; }, [user] { return std::optional<QString>(user); },
            [workspace] { return std::optional<QString>(workspace); }, std::move(storeEnv));
        QObject::connect(store.get(), &GazeboStore::forcedExit,
                         [this](const GazeboForcedExit &exit) { exits.push_back(exit); });
    }
    ~GazeboClient() {
        // Takes things down in reverse order of dependence, since the store and the others hold
        // raw pointers to what was built before them. Doing it in the body also matters because
        // the lines, retry slot and exits are declared after the store and would otherwise be
        // destroyed while its hooks could still write to them.
        store->dispose();
        realtime->dispose();
        store.reset();
        realtime.reset();
        api.reset();
        http.reset();
    }

    // Connects the socket; its readiness starts the store's recovery.
    bool goLive() {
        // Returns false if the store has not become live by the time the wait gives up.
        realtime->start();
        return runUntil([this] { return store->recoveryState() == GazeboRecoveryState::live; });
    }
    // Sends a marker down this client's socket and waits until it came
    // through: what the server sent this client before it has then arrived
    // and the store acted on it.
    bool eventsDelivered(FakeSocketHub &hub) {
        // A fresh id, so that neither another event nor an earlier marker can be taken for this
        // one.
        const QString marker = newUuidV7();
        bool seen = false;
        const QMetaObject::Connection watch = QObject::connect(
            realtime.get(), &RealtimeConnection::eventReceived,
            [&](const SocketEvent &event) { seen = seen || event.id() == marker; });
        hub.publishToAccount(userId, workspaceId,
                             Json{{"type", "test.marker"}, {"id", toStd(marker)}});
        const bool arrived = runUntil([&] { return seen; });
        // The lambda refers to locals of this call, so it must be disconnected before they go,
        // also when the marker did not arrive.
        QObject::disconnect(watch);
        return arrived;
    }
    // Waits until every request of this client was answered and what the
    // answers started has run.
    bool exchangesIdle() const { return waitExchangesIdle(*http); }
    // Fires the scheduled retry, if any.
    void fireRetry() {
        // Empties the slot before firing, so a new retry scheduled by the callback is kept and not
        // wiped.
        if (auto fire = std::exchange(pendingRetry, nullptr))
            fire();
    }
    [[nodiscard]] QStringList titles() const {
        QStringList out;
        for (const Gazebo &g : store->gazebos())
            out << g.title();
        return out;
    }
    // Counts matching lines, not matches: a line that contains the text twice adds 1.
    [[nodiscard]] int linesWith(const QString &text) const {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }
};

} // namespace velmorix::test
