/*
 * Wires a UserDirectoryStore to a fake HTTP backend and to a realtime connection on the same
 * backend. List requests are answered from `people` by page(), lookups of one person by a second
 * route, and events reach the store through the connection. The constructor only builds the parts:
 * a test fills `people`, calls connect() if it needs events, and then uses deliver(). The public
 * fields are the controls, read anew when a request or callback comes in.
 */
#pragma once

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/data/users_api.h"
#include "support/await_task.h"
#include "support/fake_realtime_backend.h"

#include <QTest>

namespace velmorix::test {

// A directory store against a fake backend that serves `people` page by page
// (filtered by "q"), and a realtime connection to deliver events through.
struct DirectoryRig {
    // Declared first because the members below take its address or its URL; it is also destroyed
    // last.
    FakeBackend backend;
    FakeRealtimeBackend realtimeFake{backend};
    WorkspaceScopedClient client{backend.baseUrl(), [] { return std::optional<QString>(); }};
    UsersApi api{backend.baseUrl(), &client};
    std::unique_ptr<RealtimeConnection> realtime;
    std::unique_ptr<UserDirectoryStore> store;
    // Read on each request, so a test may change it between two pages or lookups.
    std::vector<Json> people;
    int pageSize = 50;
    std::chrono::milliseconds listDelay{0};
    // Replaces the answer to the list route only; lookups by id still use `people`. listDelay
    // applies either way.
    std::optional<FakeResponse> listOverride;
    int revalidations = 0;
    int events = 0;
    // What the store sees as the token, asked for on each call. The connection has a fixed token
    // of its own, so clearing this one does not affect it.
    std::optional<QString> token = QStringLiteral("tok");

    DirectoryRig() {
        backend.route("GET", QStringLiteral("/v1/users"),
                      [this](const RecordedRequest &request) { return page(request); });
        backend.route("GET", QStringLiteral("/v1/users/{id}"), [this](const RecordedRequest &r) {
            // The first match wins, so a duplicate id hides the later person.
            for (const auto &person : people) {
                if (fromStd(person["id"].get<std::string>()) ==
                    r.params.value(QStringLiteral("id")))
                    return FakeResponse::json(200, person);
            }
            return FakeResponse::error(404, QStringLiteral("not_found"));
        });
        QUrl socketUrl = backend.baseUrl();
        socketUrl.setScheme(QStringLiteral("ws"));
        socketUrl.setPath(QStringLiteral("/ws"));
        RealtimeEnvironment env;
        env.random = [](std::int64_t) { return std::int64_t(0); };
        realtime = std::make_unique<RealtimeConnection>(
            [] { return QStringLiteral("tok"); }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(backend.baseUrl(), &client), false, std::move(env));
        store = std::make_unique<UserDirectoryStore>(
            &api,
            [this]() -> QCoro::Task<void> {
                ++revalidations;
                co_return;
            },
            realtime.get(), [this] { return token; }, systemClock(), std::chrono::milliseconds(30));
        QObject::connect(realtime.get(), &RealtimeConnection::eventReceived, [this] { ++events; });
    }
    // The store goes first because it points to the connection. Both are reset by hand since the
    // callbacks given to them use members declared further down, such as token and events, which
    // would otherwise be destroyed earlier.
    ~DirectoryRig() {
        store.reset();
        realtime.reset();
    }

    void connect() {
        realtime->start();
        QVERIFY(runUntil([&] { return realtime->status() == RealtimeStatus::ready; }));
    }

    FakeResponse page(const RecordedRequest &request) {
        const QString q = request.query.queryItemValue(QStringLiteral("q"));
        std::vector<Json> matching;
        for (const auto &person : people) {
            // The match is case-sensitive, and a person without a display name is found only when
            // there is no filter.
            if (q.isEmpty() || fromStd(person.value("displayName", "")).contains(q))
                matching.push_back(person);
        }
        // The cursor is a plain offset into the filtered list. A missing one converts to 0, the
        // first page.
        const int start = request.query.queryItemValue(QStringLiteral("cursor")).toInt();
        Json items = Json::array();
        for (int i = start; i < int(matching.size()) && i < start + pageSize; ++i)
            items.push_back(matching[std::size_t(i)]);
        Json body{{"items", items}, {"nextCursor", nullptr}};
        // With 120 matches and pages of 50 the cursors are "50", "100" and then null. With exactly
        // 100, the second page already ends the list, as 50 + 50 is not below 100, so no empty
        // page follows.
        if (start + pageSize < int(matching.size()))
            body["nextCursor"] = std::to_string(start + pageSize);
        return listOverride ? listOverride->after(listDelay)
                            : FakeResponse::json(200, body).after(listDelay);
    }

    static Json person(const QString &id, const char *status = "offline") {
        return Json{{"id", toStd(id)},
                    {"displayName", toStd(QStringLiteral("Person ") + id)},
                    {"presence", {{"status", status}}}};
    }
    // Numbering starts at 0 on each call, so a second call needs another prefix to keep the ids
    // distinct.
    void addPeople(int count, const QString &prefix = QStringLiteral("u")) {
        for (int i = 0; i < count; ++i)
            people.push_back(person(prefix + QString::number(i)));
    }

    // Delivers one frame and waits until the client read it.
    void deliver(Json frame) {
        // Taken before sending, so the event cannot slip in uncounted. The connection must be
        // ready, or the wait below runs out.
        const int before = events;
        backend.sendJson(frame);
        QVERIFY(runUntil([&] { return events > before; }));
    }
    // A null version, or an id or time without a value, is left out of the frame entirely, which
    // lets a test send incomplete events.
    static Json presence(const QString &userId, const char *status, std::optional<QString> id,
                         std::optional<QString> occurredAt, Json version = Json(1)) {
        Json frame{{"type", "presence.changed"}};
        if (!version.is_null())
            frame["version"] = version;
        if (id)
            frame["id"] = toStd(*id);
        if (occurredAt)
            frame["occurredAt"] = toStd(*occurredAt);
        frame["data"] = Json{{"userId", toStd(userId)}, {"status", status}};
        return frame;
    }
};

} // namespace velmorix::test
