// The bots page against the people fake's bots: the plural of the header,
// creation with its key shown once, a new key, deletion, a switch during a
// creation, and the generation that drops late results.
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_people_backend.h"
#include "features/home/presentation/bots_pane_state.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using namespace velmorix::test;

namespace {

// `pane` is declared last and so destroyed first, while the fakes and the fields its service
// lambdas read are still there.
struct BotsRig {
    FakeBackend backend;
    FakeAuthBackend auth{backend};
    FakePeopleBackend people{backend, auth};
    std::optional<QString> token;
    // Read through a lambda. Changing it alone tells the pane nothing, so a test calls
    // scopesChanged() afterwards.
    std::optional<QString> workspace = u"ws-demo"_s;
    BotsPaneState pane;

    // `role` applies to the account's first workspace, which lets a test sign in as somebody who
    // may not manage bots. The second workspace is owned, so a switch to it is not refused for the
    // role.
    explicit BotsRig(const QString &role = u"owner"_s) {
        auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s, u"ws-demo"_s);
        auto &account = auth.account(u"ann@x"_s);
        account.workspaces.first().role = role;
        account.workspaces.append({u"ws-2"_s, u"Second"_s, u"owner"_s, {}});
        token = auth.issueSession(u"ann@x"_s);
        BotsPaneServices services;
        const QUrl base = backend.baseUrl();
        // The pane passes in the workspace getter and the rig adds the rest, so the pane decides
        // which workspace each BotsApi speaks for.
        services.makeBots = [this, base](BotsApi::WorkspaceIdGetter workspaceId) {
            return std::make_unique<BotsApi>(
                base, std::move(workspaceId), [this] { return token; },
                []() -> QCoro::Task<void> { co_return; });
        };
        services.token = [this] { return token; };
        services.workspaceId = [this] { return workspace; };
        pane.configure(std::move(services));
    }
    // Disposing before the wait lets pending answers come back to a pane that is closed but still
    // in memory.
    ~BotsRig() {
        pane.dispose();
        QTest::qWait(20);
    }

    // Counts requests as they reach the backend, so a creation shows here while its answer is
    // still delayed.
    int creations() const { return int(backend.requestsTo("POST", u"/v1/bots"_s).size()); }
    // Not being busy is not enough, since a pane that has no list yet may be idle too. It takes a
    // list, which may be empty, or the error page.
    bool loaded() {
        return runUntil([&] { return !pane.busy() && (pane.bots() || pane.body() == u"error"); });
    }
    // A list that was not read and an empty one both give no names, so tests wait for loaded()
    // before they trust an empty result.
    QStringList names() const {
        QStringList names;
        for (const BotRecord &bot : pane.bots().value_or(std::vector<BotRecord>()))
            names << bot.name;
        return names;
    }
    // Runs the new-bot dialog with `name` and waits for the key.
    void createNamed(const QString &name) {
        // The spy is made before create() because the question may be asked inside that call. The
        // size check covers that case and wait() covers a later signal.
        QSignalSpy asked(&pane, &BotsPaneState::nameAsked);
        pane.create();
        QVERIFY(asked.size() == 1 || asked.wait());
        // The helper returns right after the answer, before the server has replied. A caller that
        // wants the key makes its keyShown spy beforehand and waits on it.
        pane.answerName(name, true);
    }
};

} // namespace

// Tests that need a pane build their own BotsRig on the stack, so bots and requests do not carry
// over from one slot to the next.
class TestBotsPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin the Russian plural. A last digit of 1 gives "бот" and 2 to 4 give "бота", but
    // 11 to 14 at the end take "ботов": 21 is "бот", while 111 is "ботов" although it ends in 1 as
    // well.
    void nounFollowsTheCount_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("noun");
        for (const auto &[count, noun] :
             std::initializer_list<std::pair<int, const char *>>{{1, "бот"},
                                                                 {2, "бота"},
                                                                 {3, "бота"},
                                                                 {5, "ботов"},
                                                                 {11, "ботов"},
                                                                 {12, "ботов"},
                                                                 {14, "ботов"},
                                                                 {21, "бот"},
                                                                 {22, "бота"},
                                                                 {111, "ботов"}})
            QTest::addRow("%d", count) << count << QString::fromUtf8(noun);
    }
    void nounFollowsTheCount() {
        QFETCH(int, count);
        QFETCH(QString, noun);
        QCOMPARE(BotsPaneState::botNoun(count), noun);
    }

    void idShownToEightCharacters() {
        // Two scopes give the leading 2. The ten-character id is cut to "01234567", and the
        // five-character one below stays whole, with no padding.
        BotRecord bot{u"0123456789"_s, u"Бот"_s, {u"a"_s, u"b"_s}, std::nullopt};
        QCOMPARE(BotsPaneState::cardDetail(bot), u"2 разрешений  •  ID 01234567"_s);
        bot.id = u"short"_s;
        QCOMPARE(BotsPaneState::cardDetail(bot), u"2 разрешений  •  ID short"_s);
    }

    // The first bot: the empty block goes, the header counts one "бот", the
    // key shows once; a new key needs no question.
    void createRotateAndDelete() {
        BotsRig rig;
        rig.pane.start();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.pane.body(), u"empty"_s);
        QCOMPARE(rig.pane.headerLine(), u"Автоматизируйте работу с чатами и сообщениями"_s);

        QSignalSpy keys(&rig.pane, &BotsPaneState::keyShown);
        // The spaces around the name are there on purpose: the dialog title and the list below
        // must both show it trimmed.
        rig.createNamed(u"  Интеграция  "_s);
        QVERIFY(keys.wait());
        QCOMPARE(keys.first().at(0).toString(), u"Ключ для Интеграция"_s);
        const QString key = keys.first().at(1).toString();
        QVERIFY(key.startsWith(u"vbt_"_s));
        QCOMPARE(rig.names(), QStringList{u"Интеграция"_s});
        QCOMPARE(rig.pane.headerLine(), u"1 бот в рабочем пространстве"_s);
        QCOMPARE(rig.pane.body(), u"list"_s);
        QVERIFY(rig.pane.busy()); // while the key is on screen
        // The key may travel in the keyShown signal alone. A card that held it would keep it on
        // the page after the dialog closes.
        for (const QVariant &card : rig.pane.cards())
            for (const QVariant &value : card.toMap())
                QVERIFY(!value.toString().contains(key));
        // Closing the dialog is what ends the creation; until then the pane stays busy, as checked
        // above.
        rig.pane.keyDialogClosed();
        QVERIFY(runUntil([&] { return !rig.pane.busy(); }));
        // Still one signal, so finishing the creation did not show the key a second time.
        QCOMPARE(keys.size(), 1);

        QSignalSpy deletes(&rig.pane, &BotsPaneState::deleteAsked);
        const QString id = rig.pane.bots()->front().id;
        rig.pane.rotate(id);
        // wait() needs a new emission, so the key shown for the creation cannot satisfy it.
        QVERIFY(keys.wait());
        QCOMPARE(deletes.size(), 0);
        QVERIFY(keys.last().at(1).toString() != key);
        rig.pane.keyDialogClosed();
        QVERIFY(runUntil([&] { return !rig.pane.busy(); }));

        // Unlike rotate(), revoke() asks first; nothing is deleted until answerDelete(true).
        rig.pane.revoke(id);
        QVERIFY(deletes.size() == 1 || deletes.wait());
        QCOMPARE(deletes.first().at(0).toString(), u"Удалить «Интеграция»?"_s);
        rig.pane.answerDelete(true);
        QVERIFY(runUntil([&] { return rig.names().isEmpty() && !rig.pane.busy(); }));
        // The revoked bot stays away after a reload.
        rig.pane.load();
        QVERIFY(rig.loaded());
        QVERIFY(rig.names().isEmpty());
    }

    void blankNameSendsNothing() {
        BotsRig rig;
        rig.pane.start();
        QVERIFY(rig.loaded());
        rig.createNamed(u"   "_s);
        // Time for a wrongly sent request to arrive; without the wait a count of zero would prove
        // little.
        QTest::qWait(100);
        QCOMPARE(rig.creations(), 0);
        QVERIFY(!rig.pane.busy());
    }

    // A switch while the creation runs: the answer is dropped, the new
    // workspace's page is not busy and lists nothing of the other.
    void switchDuringCreationAddsNothing() {
        BotsRig rig;
        rig.pane.start();
        QVERIFY(rig.loaded());
        // Just the creation is held back, for 300 ms. Returning nullopt leaves other requests,
        // such as the list of the second workspace, to the normal routes.
        rig.backend.intercept = [](const RecordedRequest &r) -> std::optional<FakeResponse> {
            if (r.method != "POST" || r.path != u"/v1/bots")
                return std::nullopt;
            return FakeResponse::json(201, Json{{"bot",
                                                 {{"id", "bot-late"},
                                                  {"name", "Поздний"},
                                                  {"scopes", Json::array()},
                                                  {"revokedAt", nullptr}}},
                                                {"credential", {{"token", "vbt_late"}}}})
                .after(300ms);
        };
        QSignalSpy keys(&rig.pane, &BotsPaneState::keyShown);
        rig.createNamed(u"Поздний"_s);
        // The switch has to fall between request and answer, so the test first waits until the
        // creation has reached the backend.
        QVERIFY(runUntil([&] { return rig.creations() == 1; }));
        QVERIFY(rig.pane.busy());
        rig.workspace = u"ws-2"_s;
        rig.pane.scopesChanged();
        // Checked without running the event loop: the switch itself must clear the busy state, not
        // the late answer.
        QVERIFY(!rig.pane.busy());
        QVERIFY(rig.loaded());
        // Longer than the 300 ms delay, so the late answer has had time to arrive before the
        // checks that it added no bot and showed no key.
        QTest::qWait(400);
        QVERIFY(rig.names().isEmpty());
        QCOMPARE(keys.size(), 0);
        QVERIFY(!rig.pane.busy());
    }

    void refusedListShowsTheMessage() {
        // The role reaches the fake through the account, and its refusal of the list becomes the
        // text checked below.
        BotsRig rig(u"member"_s);
        rig.pane.start();
        QVERIFY(rig.loaded());
        QCOMPARE(rig.pane.body(), u"error"_s);
        QCOMPARE(rig.pane.errorText(),
                 u"Управлять ботами могут только владелец или администратор воркспейса"_s);
    }

    void withoutTokenNothingIsAsked() {
        BotsRig rig;
        // Cleared before start(), so the first load already finds no token. The page then stays
        // "empty" and does not turn into an error.
        rig.token.reset();
        rig.pane.start();
        QTest::qWait(100);
        QVERIFY(rig.backend.requestsTo("GET", u"/v1/bots"_s).isEmpty());
        QCOMPARE(rig.pane.body(), u"empty"_s);
    }
};

// These tests use no window, so they run on a core application without a display.
QTEST_GUILESS_MAIN(TestBotsPane)
#include "test_bots_pane.moc"
