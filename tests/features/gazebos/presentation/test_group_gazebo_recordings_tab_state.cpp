// The group recordings tab over a scripted gazebo list and session pages.
#include "../gazebo_fixtures.h"
#include "../gazebo_store_fixture.h"
#include "features/gazebos/presentation/group_gazebo_recordings_tab_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// The three ids share everything but their last two characters. The session route below builds its
// session ids from those two, so a session shown by the tab tells which gazebo it came from:
// "01-a" for firstId, "02-a" for secondId.
const QString chatId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e10"_s;
const QString firstId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e01"_s;
const QString secondId = u"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e02"_s;

// The chatId written here is what ties a gazebo to the tab, which is given a chat and has to find
// the gazebo in the store's list.
Json groupGazebo(const QString &id, bool recording = false) {
    Json json = gazeboJson(id, u"Группа"_s);
    json["chatId"] = toStd(chatId);
    json["recordingEnabled"] = recording;
    return json;
}

} // namespace

// The routes capture this and read m_list, m_delay and m_switchFails when a request arrives, so a
// test changes the server's next answer by assigning a member. A new list reaches the tab only
// once the store loads again.
class TestGroupGazeboRecordingsTabState : public QObject {
    Q_OBJECT

    std::unique_ptr<GazeboWorld> m_world;
    // Built on the world by reference, so it has to go first: cleanup() resets it before m_world.
    std::unique_ptr<GazeboClient> m_anna;
    Json m_list = Json::array();
    std::chrono::milliseconds m_delay{0};
    bool m_switchFails = false;

    // Gazebo ids of the session requests, in the order they arrived, repeats included. Splitting
    // "/v1/gazebos/<id>/recording-sessions" at the slashes gives an empty part 0, "v1", "gazebos",
    // then the id as part 3.
    QStringList sessionRequests() const {
        QStringList out;
        for (const RecordedRequest &r : m_world->backend.requests())
            if (r.path.endsWith(u"/recording-sessions"_s))
                out << r.path.section(u'/', 3, 3);
        return out;
    }
    // Bodies of the PUT requests, refused ones included, since a request is recorded whatever its
    // answer.
    QList<Json> switchBodies() const {
        QList<Json> out;
        for (const RecordedRequest &r : m_world->backend.requests())
            if (r.method == "PUT")
                out << r.json();
        return out;
    }

private Q_SLOTS:
    void init() {
        m_world = std::make_unique<GazeboWorld>();
        m_world->auth.addDemoAccount(u"anna@example.org"_s, u"pw"_s, u"Анна"_s);
        m_anna = std::make_unique<GazeboClient>(*m_world, u"anna@example.org"_s);
        // One test object serves all the tests, so what an earlier test scripted has to be put
        // back here.
        m_list = Json::array();
        m_delay = 0ms;
        m_switchFails = false;
        FakeBackend &b = m_world->backend;
        b.route("GET", u"/v1/gazebos"_s, [this](const RecordedRequest &) {
            return FakeResponse::json(200, Json{{"gazebos", m_list}});
        });
        b.route("GET", u"/v1/gazebos/presence"_s,
                FakeResponse::json(200, Json{{"revision", 1},
                                             {"capturedAt", "2025-01-01T00:00:00Z"},
                                             {"gazebos", Json::object()}}));
        // One ended session per gazebo and no further page, so one request completes a load.
        b.route("GET", u"/v1/gazebos/{id}/recording-sessions"_s, [this](const RecordedRequest &r) {
            const std::string id = toStd(r.params.value(u"id"_s));
            return FakeResponse::json(200, Json{{"sessions",
                                                 {{{"id", id.substr(id.size() - 2) + "-a"},
                                                   {"status", "ended"},
                                                   {"availability", "ready"},
                                                   {"startedAt", "2026-03-05T09:07:00Z"},
                                                   {"endedAt", nullptr}}}},
                                                {"hasMore", false},
                                                {"nextCursor", nullptr}})
                .after(m_delay);
        });
        b.route("PUT", u"/v1/chats/{id}/gazebo"_s, [this](const RecordedRequest &r) {
            // The refusal returns before m_list is touched: the server's recording state stays as
            // it was, and a later success is a real change.
            if (m_switchFails)
                return FakeResponse::error(503, u"busy"_s, u"Сервер занят"_s);
            // The list is replaced as well as the answer sent, so a later GET agrees with the
            // switch.
            m_list = Json::array({groupGazebo(firstId, r.json()["recordingEnabled"].get<bool>())});
            return FakeResponse::json(200, Json{{"gazebo", m_list[0]}});
        });
    }
    void cleanup() {
        m_anna.reset();
        m_world.reset();
    }

    void theGazeboArrivingLaterLoadsOnce() {
        GroupGazeboRecordingsTabState tab;
        tab.setStore(m_anna->store.get());
        tab.setChatId(chatId);
        QVERIFY(runUntil([&] { return tab.body() == u"unavailable"_s; }));
        // With no gazebo for the chat there is no id to ask about, so the tab must not have sent a
        // session request.
        QVERIFY(sessionRequests().isEmpty());

        m_list = Json::array({gazeboJson(), groupGazebo(firstId)});
        awaitTask(m_anna->store->load());
        QVERIFY(runUntil([&] { return tab.body() == u"list"_s; }));
        QCOMPARE(tab.gazeboId(), firstId);
        QCOMPARE(sessionRequests(), QStringList{firstId});
        QVERIFY(!tab.recordingEnabled());

        // The same gazebo again: only the switch follows.
        m_list = Json::array({gazeboJson(), groupGazebo(firstId, true)});
        // Same id, new recordingEnabled: the tab must take over the flag without fetching the
        // sessions a second time.
        awaitTask(m_anna->store->load());
        QVERIFY(runUntil([&] { return tab.recordingEnabled(); }));
        // Checked before counting, so that a stray second request would already be in the list.
        QVERIFY(m_anna->exchangesIdle());
        QCOMPARE(sessionRequests(), QStringList{firstId});
    }

    // Four calls to setRecording give three requests. The refused "on" and its retry both carry
    // rec-1, so the server can tell a repeat from a new command; "off" is another value and takes
    // rec-2. The call made while saving sends nothing and uses up no id.
    void switchCommandIdsFollowTheValue() {
        m_list = Json::array({groupGazebo(firstId)});
        GroupGazeboRecordingsTabState tab;
        auto next = std::make_shared<int>(0);
        tab.setIdGenerator([next] { return u"rec-"_s + QString::number(++*next); });
        tab.setStore(m_anna->store.get());
        tab.setChatId(chatId);
        QVERIFY(!tab.switchEnabled());
        tab.setCanManage(true);
        QVERIFY(runUntil([&] { return tab.body() == u"list"_s; }));
        QSignalSpy failures(&tab, &GroupGazeboRecordingsTabState::failed);

        m_switchFails = true;
        tab.setRecording(true);
        // No events have run since the call, so the switch must lock within setRecording itself.
        QVERIFY(!tab.switchEnabled());
        tab.setRecording(true); // ignored while saving
        QVERIFY(runUntil([&] { return failures.count() == 1; }));
        QCOMPARE(failures.front().front().toString(), u"Сервер занят"_s);
        QVERIFY(!tab.recordingEnabled());
        m_switchFails = false;
        tab.setRecording(true);
        // Waiting for saving to end matters as much as the value: the next setRecording would be
        // ignored while it lasts.
        QVERIFY(runUntil([&] { return tab.recordingEnabled() && !tab.saving(); }));
        tab.setRecording(false);
        QVERIFY(runUntil([&] { return !tab.recordingEnabled() && !tab.saving(); }));
        const QList<Json> sent = switchBodies();
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent[0]["commandId"] == "rec-1");
        QVERIFY(sent[1]["commandId"] == "rec-1");
        QVERIFY(sent[2]["commandId"] == "rec-2");
    }

    void aNewGazeboDuringALoadLoadsAfterIt() {
        m_list = Json::array({groupGazebo(firstId)});
        m_delay = 200ms;
        GroupGazeboRecordingsTabState tab;
        tab.setStore(m_anna->store.get());
        tab.setChatId(chatId);
        // The 200 ms delay keeps the first gazebo's page on its way while the list changes beneath
        // it.
        QVERIFY(runUntil([&] { return tab.loadingPage(); }));
        m_list = Json::array({groupGazebo(secondId)});
        awaitTask(m_anna->store->load());
        QCOMPARE(tab.gazeboId(), secondId);
        QVERIFY(runUntil([&] { return tab.body() == u"list"_s && !tab.loadingPage(); }, 3s));
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(sessionRequests(), (QStringList{firstId, secondId}));
        QCOMPARE(tab.sessions().size(), std::size_t(1));
        // The late answer for the first gazebo carried "01-a"; it must not be what stays on show.
        QCOMPARE(tab.sessions().front().id, u"02-a"_s);
    }
};

QTEST_MAIN(TestGroupGazeboRecordingsTabState)
#include "test_group_gazebo_recordings_tab_state.moc"
