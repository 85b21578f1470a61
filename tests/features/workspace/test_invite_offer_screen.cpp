// The incoming invitation offer over its phases, drawn in both palettes.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/workspace/data/invite_inbox.h"
#include "features/workspace/data/workspace_invites_api.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// The MouseArea is declared before InviteOffer and therefore lies under it. The taps counter goes
// up just when a click gets through the sheet.
const QByteArray offerQml = R"(
import QtQuick
import Velmorix.Workspace
Item {
    property alias inbox: offer.inbox
    property int taps: 0
    // The page below: taps must not reach it while the sheet is shown.
    MouseArea { anchors.fill: parent; onClicked: parent.taps++ }
    InviteOffer { id: offer; anchors.fill: parent }
}
)";

// The first character picks the preview answer in init(): 'x' is refused, 'n' has no name, others
// get "Ромашка".
QString token(char fill) {
    return QString(43, QChar::fromLatin1(fill));
}

} // namespace

// Shows the real InviteOffer over a real inbox, so clicks travel through the sheet to the inbox
// and phase changes come back as visible items. The screen fixture base supplies the engine,
// palette and lookup helpers.
class TestInviteOfferScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceInvitesApi> m_api;
    std::unique_ptr<InviteInbox> m_inbox;
    // Read by the inbox's session callback. Empty at the start of a run, it leads to the sign-in
    // version of the sheet.
    std::optional<QString> m_session;

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<WorkspaceInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_session.reset();
        // The adopt callback does nothing, because the accept request here is answered with an
        // error and no workspace is ever joined.
        m_inbox = std::make_unique<InviteInbox>(
            m_api.get(), [](QString) -> QCoro::Task<void> { co_return; },
            [this] { return m_session; });
        m_backend->route("POST", u"/v1/workspace/invites/preview"_s, [](const auto &request) {
            const char first = request.json().value("token", "").front();
            if (first == 'x')
                return test::FakeResponse::error(404, u"invite_not_found"_s);
            Json workspace = Json::object();
            // For 'n' the workspace object stays empty, which is a successful preview without a
            // name rather than an error.
            if (first != 'n')
                workspace["name"] = "Ромашка";
            return test::FakeResponse::json(200, Json{{"workspace", workspace}});
        });
    }
    // The engine goes before the inbox that its scenes were bound to, and the inbox goes before
    // the API and client it borrows.
    void cleanup() {
        m_engine.reset();
        m_inbox.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Runs the whole walk once per palette. The same flag feeds suffix(), which keeps the two sets
    // of screenshots apart.
    void phases_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void phases() {
        QFETCH(bool, dark);
        usePalette(dark);
        // Local to the test, so the scene is gone before cleanup() destroys the engine it was
        // built on.
        test::QmlScene scene(*m_engine, offerQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("inbox", QVariant::fromValue(m_inbox.get()));
        // An idle inbox has no invite-offer item at all, so its presence can stand for the sheet
        // being shown in the checks below.
        QVERIFY(!find(scene, u"invite-offer"_s));

        // Signed out: the name with "Войти" and "Не сейчас".
        test::awaitTask(m_inbox->offer(token('a')));
        // Polled, since the sheet may need some turns of the event loop after the phase has
        // changed.
        QTRY_VERIFY(find(scene, u"invite-offer"_s));
        QCOMPARE(find(scene, u"invite-workspace"_s)->property("text").toString(), u"Ромашка"_s);
        QVERIFY(find(scene, u"sign-in-for-invite"_s));
        test::saveScreenshot(*scene.window(), u"invite_offer_sign_in"_s + suffix(dark));
        // The page below gets no taps while the sheet is shown.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(10, 10));
        // The click at (10, 10) lands on the page area under the sheet, so a zero proves that the
        // sheet swallowed it.
        QCOMPARE(scene.root()->property("taps").toInt(), 0);
        // Choosing to sign in closes the sheet but keeps the invitation, which resume() brings
        // back below without a new offer.
        click(scene, u"sign-in-for-invite"_s);
        QVERIFY(test::runUntil([&] { return !find(scene, u"invite-offer"_s); }));

        // Back after signing in, with "Присоединиться"; joining locks both
        // buttons, a failure shows the inbox's message with one "Закрыть".
        m_session = u"token-1"_s;
        // The 400 ms delay keeps the inbox in the joining phase. The settling, the screenshot and
        // the refused click below have to fit into that time.
        m_backend->route("POST", u"/v1/workspace/invites/accept"_s,
                         test::FakeResponse::error(403, u"workspace_access_denied"_s).after(400ms));
        test::awaitTask(m_inbox->resume());
        QVERIFY(test::runUntil([&] { return find(scene, u"accept-invite"_s) != nullptr; }));
        test::saveScreenshot(*scene.window(), u"invite_offer_ready"_s + suffix(dark));
        click(scene, u"accept-invite"_s);
        QVERIFY(test::runUntil([&] { return m_inbox->phase() == InviteInboxPhase::joining; }));
        // Lets the window come to rest first, so the screenshot does not catch it halfway through
        // a change.
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"invite_offer_joining"_s + suffix(dark));
        // While joining, this click must change nothing. After the failure the same button closes
        // the sheet.
        click(scene, u"dismiss-invite-offer"_s);
        QCOMPARE(m_inbox->phase(), InviteInboxPhase::joining);
        QVERIFY(test::runUntil([&] { return m_inbox->phase() == InviteInboxPhase::failed; }));
        QTRY_VERIFY(find(scene, u"invite-problem"_s));
        QTRY_COMPARE(find(scene, u"invite-problem"_s)->property("text").toString(),
                     u"Не получилось"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"invite_offer_failed"_s + suffix(dark));
        click(scene, u"dismiss-invite-offer"_s);
        QVERIFY(test::runUntil([&] { return !find(scene, u"invite-offer"_s); }));

        // A broken link.
        test::awaitTask(m_inbox->offer(token('x')));
        QVERIFY(test::runUntil([&] { return find(scene, u"invite-problem"_s) != nullptr; }));
        QCOMPARE(find(scene, u"invite-problem"_s)->property("text").toString(),
                 u"Ссылка не работает"_s);
        test::saveScreenshot(*scene.window(), u"invite_offer_invalid"_s + suffix(dark));
        click(scene, u"dismiss-invite-offer"_s);
        // Waits for idle rather than for the sheet to vanish, so the next offer starts from a
        // finished dismissal.
        QVERIFY(test::runUntil([&] { return m_inbox->phase() == InviteInboxPhase::idle; }));

        // A preview without a name.
        test::awaitTask(m_inbox->offer(token('n')));
        QVERIFY(test::runUntil([&] { return find(scene, u"invite-workspace"_s) != nullptr; }));
        // Without a name in the answer the sheet falls back to a general title instead of an empty
        // line.
        QCOMPARE(find(scene, u"invite-workspace"_s)->property("text").toString(),
                 u"Рабочее пространство"_s);
    }
};

// Needs a full GUI application, because the test opens a Quick window and clicks in it.
QTEST_MAIN(TestInviteOfferScreen)
#include "test_invite_offer_screen.moc"
