// The group information pane over a real chat list store: bots that follow
// the workspace, access lost from two stores, a refused leave.
#include "features/home/presentation/group_info_pane_state.h"
#include "open_chat_rig.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// Adds a bots route and one group pane to the shared rig. The factories in open() keep the pane's
// own callbacks, so a test can report lost access without a server event.
struct GroupInfoRig : OpenChatRig {
    std::optional<QString> workspace = u"ws-demo"_s;
    // The bots each workspace lists; the first workspace answers late.
    QHash<QString, QStringList> botsOf{{u"ws-demo"_s, {u"b-1"_s}},
                                       {u"ws-2"_s, {u"b-2"_s, u"b-3"_s}}};
    // Read when a request arrives, so it has to be set before open() to delay the first list.
    std::chrono::milliseconds demoDelay{0};
    // Empty until open() has run the factories; calling an empty std::function throws.
    std::function<void()> groupLost;
    std::function<void()> catalogueLost;
    std::unique_ptr<GroupInfoPaneState> pane;

    GroupInfoRig() {
        server.backend.route("GET", u"/v1/bots"_s, [this](const RecordedRequest &r) {
            // The workspace comes from the request header, as the client sent it. A missing header
            // gives an empty id, which matches no entry and yields an empty list, not an error.
            const QString ws = QString::fromUtf8(r.header("X-Workspace-Id").value_or(""));
            Json bots = Json::array();
            for (const QString &id : botsOf.value(ws))
                bots.push_back(Json{{"id", toStd(id)}, {"name", "Бот"}, {"scopes", Json::array()}});
            return FakeResponse::json(200, Json{{"bots", bots}})
                .after(ws == u"ws-demo" ? demoDelay : 0ms);
        });
    }
    // Runs before the base destructor, so the pane lets go of its stores while the client and the
    // directory still exist.
    ~GroupInfoRig() {
        if (pane)
            pane->dispose();
        QTest::qWait(20);
        pane.reset();
    }

    int botRequests() const { return int(server.backend.requestsTo("GET", u"/v1/bots"_s).size()); }

    // Hides the base open() and needs signIn() first, because the group's row is dereferenced
    // unchecked. The token and workspace are passed as lambdas, so later changes to the rig's
    // fields reach the pane.
    GroupInfoPaneState &open() {
        InfoPaneServices services;
        services.store = client->store.get();
        services.directory = directory.get();
        services.token = [this] { return token; };
        services.workspaceId = [this] { return workspace; };
        const QUrl base = server.backend.baseUrl();
        services.makeBots = [this, base](BotsApi::WorkspaceIdGetter workspaceId) {
            return std::make_unique<BotsApi>(
                base, std::move(workspaceId), [this] { return token; },
                []() -> QCoro::Task<void> { co_return; });
        };
        services.makeGroup = [this](QString chatId, std::function<void()> lost) {
            // Copied before `lost` is moved into the store; the other way round the test would
            // keep an empty function.
            groupLost = lost;
            return std::make_unique<GroupStore>(
                client->api.get(), std::move(chatId), client->userId(), std::move(lost), [] {},
                client->realtime.get(), [this] { return token; });
        };
        services.makeAttachments = [this](QString chatId, std::function<void()> lost) {
            catalogueLost = lost;
            return std::make_unique<ChatAttachmentStore>(
                std::move(chatId), client->api.get(), std::move(lost), [] {},
                client->realtime.get(), [this] { return token; });
        };
        pane = std::make_unique<GroupInfoPaneState>();
        pane->configure(*client->store->byId(group), std::move(services));
        pane->start();
        return *pane;
    }

    QStringList botIds() const {
        QStringList ids;
        for (const BotRecord &bot : pane->bots())
            ids << bot.id;
        return ids;
    }
};

} // namespace

class TestGroupInfoPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A switch empties the candidates at once; the earlier workspace's late
    // answer never replaces the new list.
    void workspaceSwitchReloadsTheBots() {
        GroupInfoRig rig;
        // Holds back the first workspace's answer so that the switch below overtakes it.
        rig.demoDelay = 300ms;
        QVERIFY(rig.signIn(u"ann@x"_s));
        GroupInfoPaneState &pane = rig.open();
        QVERIFY(pane.group());
        QVERIFY(pane.attachments());
        // The first request must be on its way before the switch, or there would be no late answer
        // to drop.
        QVERIFY(runUntil([&] { return rig.botRequests() == 1; }));
        rig.workspace = u"ws-2"_s;
        pane.scopesChanged();
        // Checked without running the event loop: the old candidates go at the switch, not when
        // the new list arrives.
        QCOMPARE(pane.botCount(), 0);
        QVERIFY(runUntil([&] { return pane.botCount() == 2; }));
        // Outlasts the 300 ms delay. If the late answer were accepted, the list would now hold
        // "b-1" instead of the two bots of the second workspace.
        QTest::qWait(400);
        QCOMPARE(rig.botIds(), (QStringList{u"b-2"_s, u"b-3"_s}));

        GroupStore *store = pane.group();
        pane.scopesChanged(); // the same workspace: nothing asked, nothing remade
        // Two requests in all, one for each workspace; the repeated call added none and left the
        // same store object in place.
        QCOMPARE(rig.botRequests(), 2);
        QCOMPARE(pane.group(), store);
    }

    void withoutTokenNoBotsAreAsked() {
        GroupInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        // Cleared after signIn(), which sets it, and before open(), which would otherwise ask for
        // the bots.
        rig.token.reset();
        GroupInfoPaneState &pane = rig.open();
        QTest::qWait(100);
        QCOMPARE(rig.botRequests(), 0);
        QCOMPARE(pane.botCount(), 0);
    }

    void accessLostTwiceClosesOnce() {
        GroupInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        GroupInfoPaneState &pane = rig.open();
        QSignalSpy gone(&pane, &GroupInfoPaneState::gone);
        // Both stores can notice the same loss, and one of them may report it again. The pane must
        // turn the three calls into one `gone`, or its owner would close it more than once.
        rig.groupLost();
        rig.catalogueLost();
        rig.groupLost();
        QCOMPARE(gone.size(), 1);
    }

    void refusedLeaveKeepsThePaneWithAToast() {
        GroupInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        const QString path = u"/v1/chats/"_s + rig.group + u"/leave"_s;
        // Refuses just the leave request; for other paths nullopt lets the normal routes answer.
        rig.server.backend.intercept = [path](const RecordedRequest &r) {
            return r.path == path ? std::optional(FakeResponse::error(403, u"forbidden"_s))
                                  : std::nullopt;
        };
        GroupInfoPaneState &pane = rig.open();
        QSignalSpy gone(&pane, &GroupInfoPaneState::gone);
        QSignalSpy toasts(&pane, &GroupInfoPaneState::toastRequested);
        pane.leave();
        QVERIFY(runUntil([&] { return toasts.size() == 1; }));
        // The second argument is the tone and the first the text, which only has to be non-empty
        // here.
        QCOMPARE(toasts.first().at(1).toInt(), int(AppToastTone::Failure));
        QVERIFY(!toasts.first().at(0).toString().isEmpty());
        QCOMPARE(gone.size(), 0);
        // A refusal leaves the user in the group, so the pane has to stay usable after the toast.
        QVERIFY(!pane.isDisposed());
    }

    void deleteClosesThePane() {
        GroupInfoRig rig;
        QVERIFY(rig.signIn(u"ann@x"_s));
        GroupInfoPaneState &pane = rig.open();
        QSignalSpy gone(&pane, &GroupInfoPaneState::gone);
        pane.deleteGroup();
        // Waits, because `gone` may come only after the server has answered the deletion.
        QVERIFY(runUntil([&] { return gone.size() == 1; }));
    }
};

QTEST_GUILESS_MAIN(TestGroupInfoPane)
#include "test_group_info_pane.moc"
