/*
 * Loads the real root window over a test root and checks which page it shows for each session
 * state, what lies above that page and which modules the engine reads. A test first prepares the
 * stored session and the backend's answers, then calls start(), which attaches the root to a new
 * engine and creates the window. From there it follows the page loader, the router location and
 * the objects QML has made, mostly by polling, since pages change as answers arrive. UrlLog sits
 * in the engine and records each URL, so a test can tell that a module was not read.
 */
#include "app_scopes.h"
#include "app_state_fixture.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_picker.h"
#include "features/attachments/data/attachment_services.h"
#include "features/gifs/presentation/gif_scope.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"

#include "support/await_task.h"

#include <algorithm>

#include <QFile>
#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

QString standIn(const char *file) {
    return QUrl::fromLocalFile(QStringLiteral(VELMORIX_TEST_SOURCE_DIR "/") + QLatin1String(file))
        .toString();
}

QVariantMap standInPages() {
    return {{u"startup"_s, standIn("StandInStartup.qml")},
            {u"login"_s, standIn("StandInLogin.qml")},
            {u"workspace"_s, standIn("StandInOnboarding.qml")},
            {u"workspace-create"_s, standIn("StandInCreation.qml")}};
}

// Every URL the engine reads: QML files, module directories, scripts. The
// loader thread reads too.
class UrlLog final : public QQmlAbstractUrlInterceptor {
public:
    // Returns the URL unchanged: the log observes loading and does not redirect it.
    QUrl intercept(const QUrl &url, DataType) override {
        const QMutexLocker lock(&m_mutex);
        m_urls.append(url);
        return url;
    }
    // Compares the start of the path without the scheme: qrc:/Velmorix/Home/A.qml has the path
    // /Velmorix/Home/A.qml and matches the folder /Velmorix/Home/.
    [[nodiscard]] bool readFrom(QStringView folder) const {
        const QMutexLocker lock(&m_mutex);
        return std::any_of(m_urls.cbegin(), m_urls.cend(),
                           [folder](const QUrl &url) { return url.path().startsWith(folder); });
    }
    // Matches anywhere in the path, because the import folder of a Qt module differs between
    // machines. The full URLs are returned so that a failure can list what was read.
    [[nodiscard]] QStringList pathsWith(QStringView part) const {
        const QMutexLocker lock(&m_mutex);
        QStringList found;
        for (const QUrl &url : m_urls) {
            if (url.path().contains(part))
                found.append(url.toString());
        }
        return found;
    }

private:
    // Mutable because the const readers lock it too.
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
};

} // namespace

// The real root window over the real composition root, against the fake
// backend; the pages are stand-ins so that the shell is tested on its own.
class TestShellScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    // The engine holds a plain pointer to this log and uses it from its loader thread, so the log
    // is destroyed after the engine.
    std::unique_ptr<UrlLog> m_urls;
    std::unique_ptr<QQmlEngine> m_engine;
    // Created by the engine's component, so it is destroyed before the engine.
    std::unique_ptr<QQuickWindow> m_window;

    VelmorixAppState &state() { return *m_fixture->state; }

    // Starts the root and loads the window, with stand-ins unless told.
    void start(bool standIns = true) {
        // The log is installed before the window's component is loaded, so it also sees the first
        // files. The root is attached before that as well, since the window's bindings look it up
        // through the engine.
        m_urls = std::make_unique<UrlLog>();
        m_engine = test::makeQmlEngine();
        m_engine->addUrlInterceptor(m_urls.get());
        state().attachTo(*m_engine);
        state().initState();
        // A qrc URL loads synchronously by default, so the component can create its object on the
        // next lines without waiting for a status change.
        QQmlComponent component(m_engine.get(), QUrl(u"qrc:/Velmorix/Shell/Main.qml"_s));
        QVariantMap properties{{u"width"_s, 720}, {u"height"_s, 540}};
        if (standIns)
            properties.insert(u"pageSources"_s, standInPages());
        QObject *object = component.createWithInitialProperties(properties);
        // A null object means that the QML failed to load or create, and errorString() says where.
        QVERIFY2(object, qPrintable(component.errorString()));
        m_window.reset(qobject_cast<QQuickWindow *>(object));
        QVERIFY(m_window);
        // Mouse clicks, key presses and screenshots need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Looked up on each call because the loader replaces its item when the page changes. Null
    // means that nothing is loaded yet.
    QQuickItem *page() const {
        auto *loader = m_window->findChild<QQuickItem *>(u"page"_s);
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    // Polls until the current page has the given object name, and returns false when the wait runs
    // out. Callers pair it with shown() so that the failure names the page that was there instead.
    bool showing(const QString &objectName) const {
        return test::runUntil([&] { return page() && page()->objectName() == objectName; });
    }

    QString shown() const { return page() ? page()->objectName() : u"<nothing>"_s; }

private Q_SLOTS:
    // failOnWarning() holds for one test function, so it is set here before each of them.
    void init() {
        // Any QML error of the shell (or its stand-in pages) fails the test.
        QTest::failOnWarning(QRegularExpression(u"Velmorix/Shell/|StandIn"_s));
        m_fixture = std::make_unique<test::AppStateFixture>();
    }
    // The order matters: the root stops first, then the window goes before its engine, the engine
    // before the log it points to, and the fixture with the root last.
    void cleanup() {
        state().dispose();
        m_window.reset();
        m_engine.reset();
        m_urls.reset();
        m_fixture.reset();
    }

    void startupScreenWhileTheSessionIsUnknown() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // The request stays open for good, so the session is neither confirmed nor refused and the
        // start-up page stays.
        m_fixture->backend.route("GET", u"/v1/session/me"_s, test::FakeResponse::neverAnswer());
        start();
        QVERIFY2(showing(u"startup-page"_s), qPrintable(shown()));
        QCOMPARE(m_window->title(), u"Velmorix"_s);
        QCOMPARE(state().router()->location(), u"/starting"_s);
        test::saveScreenshot(*m_window, u"shell-startup"_s);
    }

    // The start-up page is wrapped like every page: background below, both
    // invitation offers above; every scope is already there.
    void pagesAreWrappedAndScopesReachable() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        m_fixture->backend.route("GET", u"/v1/session/me"_s, test::FakeResponse::neverAnswer());
        start();
        QVERIFY2(showing(u"startup-page"_s), qPrintable(shown()));
        auto *loader = m_window->findChild<QQuickItem *>(u"page"_s);
        auto *background = m_window->findChild<QQuickItem *>(u"page-background"_s);
        auto *invite = m_window->findChild<QQuickItem *>(u"invite-offer-layer"_s);
        auto *chatInvite = m_window->findChild<QQuickItem *>(u"chat-invite-offer"_s);
        QVERIFY(loader && background && invite && chatInvite);
        // The children are listed in stacking order: among siblings of equal z, a later one is
        // drawn above an earlier one. Comparing indexes therefore checks what covers what.
        const auto children = m_window->contentItem()->childItems();
        QVERIFY(children.indexOf(background) < children.indexOf(loader));
        QVERIFY(children.indexOf(loader) < children.indexOf(invite));
        QVERIFY(children.indexOf(invite) < children.indexOf(chatInvite));
        // Each offer is made when its inbox first shows something.
        QVERIFY(!invite->property("item").value<QObject *>());
        QVERIFY(!chatInvite->property("item").value<QObject *>());

        // The page's item is the starting point of the lookups, as it would be for a control on
        // that page. of() returns a reference, so its address is compared; maybeOf() returns a
        // pointer that may be null.
        QQuickItem *item = page();
        QCOMPARE(scopes::RealtimeScope::maybeOf(item), state().realtime());
        QCOMPARE(&scopes::AuthScope::of(item), state().auth());
        QCOMPARE(&scopes::ChatListScope::of(item), state().chatList());
        QCOMPARE(&scopes::TypingScope::of(item), state().typing());
        QCOMPARE(&scopes::ReactionCatalogueScope::of(item), state().reactions());
        QCOMPARE(&scopes::MessagesScope::of(item), state().messages());
        QCOMPARE(&scopes::SoundSettingsScope::of(item), state().soundSettings());
        QCOMPARE(&scopes::MessageSoundsScope::of(item), state().sounds());
        QCOMPARE(&scopes::UpdaterScope::of(item), state().updater());
        QCOMPARE(scopes::AttachmentsScope::of(item).token(), state().sessionToken());
        QCOMPARE(scopes::UploadsScope::maybeOf(item), state().uploadsScope());
        QCOMPARE(scopes::ChatsScope::maybeOf(item), state().chatsScope());
        QVERIFY(!scopes::PushScope::maybeOf(item));
        QCOMPARE(GifScope::maybeOf(item), state().attachmentServices()->gifs());
        // Root pages lie over the page and the offers, made once the first
        // frame is shown; Escape closes them.
        auto *rootPagesLayer = m_window->findChild<QQuickItem *>(u"root-pages-layer"_s);
        QVERIFY(rootPagesLayer);
        // The layer is already in the list taken earlier, though its content is made later; that
        // is why the content is waited for below and the layer is not.
        QVERIFY(children.indexOf(chatInvite) < children.indexOf(rootPagesLayer));
        QQuickItem *rootPages = nullptr;
        QVERIFY(test::runUntil([&] {
            rootPages = m_window->findChild<QQuickItem *>(u"root-pages"_s);
            return rootPages != nullptr;
        }));
        RootPages::of(item)->push(QUrl(standIn("StandInPage.qml")), {});
        QVERIFY(test::runUntil([rootPages] { return rootPages->isVisible(); }));
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // Checked straight after the key press: Escape removes the page within the event, without
        // waiting for an animation.
        QCOMPARE(RootPages::of(item)->count(), 0);
        // The scope itself is found, but it holds no cache while the session is unconfirmed.
        QVERIFY(!scopes::TimelineCacheScope::of(item).timelineCache);
        // Without an engine there is no root to ask.
        QObject loose;
        // An object without a QML context and a null pointer both give null, so callers can ask
        // before an item belongs to an engine.
        QVERIFY(!scopes::RealtimeScope::maybeOf(&loose));
        QVERIFY(!scopes::RealtimeScope::maybeOf(nullptr));
        QVERIFY(!scopes::TimelineCacheScope::maybeOf(&loose));
    }

    // Without a portal the picker asks the root window's dialog, which is
    // made only then.
    void fileDialogIsMadeOnTheFirstRequest() {
        start();
        auto *host = m_window->findChild<QObject *>(u"file-dialog-host"_s);
        QVERIFY(host);
        QVERIFY(!host->property("active").toBool());
        // Emitted by hand in place of the picker. The dialog is there on the next line because the
        // signal is handled within the emit.
        Q_EMIT state().fileDialog()->openRequested(u"Выберите файлы"_s, {});
        QVERIFY(host->property("active").toBool());
        auto *dialog = host->property("item").value<QObject *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), u"Выберите файлы"_s);
        // The request named no filters, and an empty list turns into the single entry for all
        // files.
        QCOMPARE(dialog->property("nameFilters").toStringList(), QStringList{u"Все файлы (*)"_s});
        // Closed here so that an open dialog does not outlive the test's window.
        QMetaObject::invokeMethod(dialog, "close");
    }

    // No session is stored, so there is nothing to confirm and the start leads to the sign-in
    // page.
    void loginPageWhenNobodyIsSignedIn() {
        start();
        QVERIFY2(showing(u"login-page"_s), qPrintable(shown()));
        QCOMPARE(page()->property("auth").value<QObject *>(), state().auth());
        test::saveScreenshot(*m_window, u"shell-login"_s);
    }

    // A link that arrives makes its offer over the page, in front of it.
    void invitationOffersShowOverThePage() {
        start();
        QVERIFY2(showing(u"login-page"_s), qPrintable(shown()));
        auto *invite = m_window->findChild<QQuickItem *>(u"invite-offer-layer"_s);
        auto *chatInvite = m_window->findChild<QQuickItem *>(u"chat-invite-offer"_s);
        // Reads what the layer's loader has made; null until its inbox has had something to show.
        const auto offerIn = [](QQuickItem *layer) {
            return layer->property("item").value<QQuickItem *>();
        };
        // The text need not be a valid token: the offer appears for whatever the inbox was given.
        // Only the matching layer makes its item, so the chat offer is still null here.
        test::awaitTask(state().inviteInbox()->offer(u"not a token"_s));
        QVERIFY(offerIn(invite) && offerIn(invite)->isVisible());
        QVERIFY(!offerIn(chatInvite));
        test::saveScreenshot(*m_window, u"shell-invite-offer"_s);
        state().inviteInbox()->dismiss();
        // Dismissing hides the offer but keeps the item, which is why it can still be
        // dereferenced.
        QVERIFY(test::runUntil([&] { return !offerIn(invite)->isVisible(); }));

        test::awaitTask(state().chatInviteInbox()->offer(u"not a token"_s));
        QVERIFY(offerIn(chatInvite) && offerIn(chatInvite)->isVisible());
        test::saveScreenshot(*m_window, u"shell-chat-invite-offer"_s);
    }

    // The newcomer account has a session but no workspace, so the shell shows onboarding instead
    // of home. The test walks to the creation page and back, then creates a workspace.
    void onboardingAndCreationForAnAccountWithoutWorkspace() {
        m_fixture->storeSessionOf(test::AppStateFixture::newcomerEmail);
        start();
        QVERIFY2(showing(u"onboarding-page"_s), qPrintable(shown()));
        QCOMPARE(page()->property("auth").value<QObject *>(), state().auth());
        QCOMPARE(page()->property("workspaces").value<QObject *>(), state().workspaces());
        test::saveScreenshot(*m_window, u"shell-onboarding"_s);

        QVERIFY(QMetaObject::invokeMethod(page(), "createRequested"));
        QVERIFY2(showing(u"creation-page"_s), qPrintable(shown()));
        QCOMPARE(state().router()->location(), u"/workspace/create"_s);
        QCOMPARE(page()->property("workspaces").value<QObject *>(), state().workspaces());
        test::saveScreenshot(*m_window, u"shell-workspace-create"_s);

        QVERIFY(QMetaObject::invokeMethod(page(), "backRequested"));
        QVERIFY2(showing(u"onboarding-page"_s), qPrintable(shown()));
        QCOMPARE(state().router()->location(), u"/workspace"_s);

        // Creating a workspace and revalidating leads home on its own.
        QVERIFY(QMetaObject::invokeMethod(page(), "createRequested"));
        QVERIFY(showing(u"creation-page"_s));
        WorkspacesScope *scope = state().workspaces();
        // Goes through the API directly, so the shell does not yet know about the new workspace.
        QVERIFY(test::awaitTask(scope->api()->create(u"cmd-1"_s, u"Команда"_s, *scope->token())));
        // revalidate() returns a function, and the second pair of parentheses calls it. The fresh
        // session now has a workspace, and the router leaves the creation page without being told
        // to.
        test::awaitTask(scope->revalidate()());
        QVERIFY2(showing(u"home-screen"_s), qPrintable(shown()));
    }

    void homeAfterAStoredSessionRestores() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        start();
        QVERIFY2(showing(u"home-screen"_s), qPrintable(shown()));
        QCOMPARE(state().router()->location(), u"/home"_s);
        test::saveScreenshot(*m_window, u"shell-home"_s);

        // The settings overview: the name, and the account menu's way out.
        auto *settings = page()->findChild<QQuickItem *>(u"rail-settings"_s);
        QVERIFY(settings);
        // Clicks take window coordinates, so the item's centre is mapped to the scene: an item of
        // 40 by 40 at (10, 200) has its local centre (20, 20) at (30, 220).
        QTest::mouseClick(
            m_window.get(), Qt::LeftButton, {},
            settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2)).toPoint());
        auto *name = page()->findChild<QQuickItem *>(u"settings-name"_s);
        // The lookup is done once, right after the click, so the item must exist by then; only its
        // visibility is waited for.
        QTRY_VERIFY(name && name->isVisible());
        QCOMPARE(name->property("text").toString(), state().userName());
        // Without this, two empty strings would pass the comparison above.
        QVERIFY(!state().userName().isEmpty());
        test::saveScreenshot(*m_window, u"shell-home-settings"_s);

        auto *menuButton = page()->findChild<QQuickItem *>(u"account-menu-button"_s);
        QVERIFY(menuButton);
        QTest::mouseClick(
            m_window.get(), Qt::LeftButton, {},
            menuButton->mapToScene(QPointF(menuButton->width() / 2, menuButton->height() / 2))
                .toPoint());
        // The first entry, "Выйти", in the popup over the window.
        const std::function<QQuickItem *(QQuickItem *)> firstEntry =
            [&](QQuickItem *item) -> QQuickItem * {
            // Hidden items are passed over, so an entry of a closed menu is not clicked.
            if (item->objectName() == u"desktop-action-item" && item->isVisible())
                return item;
            // Depth first in child order, so the first match is the top entry. The search follows
            // visual children from the window's content item because the popup lies over the
            // window, outside the page.
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = firstEntry(child))
                    return found;
            return nullptr;
        };
        QQuickItem *signOut = nullptr;
        // The assignment inside the condition keeps the item that ended the wait for the click
        // below.
        QVERIFY(test::runUntil([&] { return (signOut = firstEntry(m_window->contentItem())); }));
        QTest::mouseClick(
            m_window.get(), Qt::LeftButton, {},
            signOut->mapToScene(QPointF(signOut->width() / 2, signOut->height() / 2)).toPoint());
        QVERIFY2(showing(u"login-page"_s), qPrintable(shown()));
        // The name belongs to the session and must not stay behind on the sign-in page.
        QVERIFY(state().userName().isEmpty());
    }

    // The settings overview shows the profile and the member administration
    // beside it and opens the workspace switcher as a page.
    void accountPagesOpenFromTheSettings() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        start();
        QVERIFY2(showing(u"home-screen"_s), qPrintable(shown()));
        const auto tap = [&](QQuickItem *item) {
            QTest::mouseClick(
                m_window.get(), Qt::LeftButton, {},
                item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        };
        // Tall enough for every item of the overview.
        m_window->resize(1200, 800);
        auto *settings = page()->findChild<QQuickItem *>(u"rail-settings"_s);
        QVERIFY(settings);
        tap(settings);
        // Searches the whole window and returns null for an item that is missing or hidden, so one
        // helper serves both for waiting until something appears and until it goes away.
        const auto visibleNamed = [&](const QString &name) {
            std::function<QQuickItem *(QQuickItem *)> search =
                [&](QQuickItem *item) -> QQuickItem * {
                if (item->objectName() == name && item->isVisible())
                    return item;
                for (QQuickItem *child : item->childItems())
                    if (QQuickItem *found = search(child))
                        return found;
                return nullptr;
            };
            return search(m_window->contentItem());
        };
        // Each pair is a settings entry and the screen it opens.
        const QList<std::pair<QString, QString>> beside{
            {u"settings-item-profile"_s, u"profile-screen"_s},
            {u"settings-item-members"_s, u"workspace-members-screen"_s}};
        // There is no step back between the rounds: the screens open beside the overview, so the
        // next entry can still be clicked.
        for (const auto &[entry, screen] : beside) {
            QQuickItem *button = nullptr;
            QVERIFY(test::runUntil([&] { return (button = visibleNamed(entry)); }));
            tap(button);
            QVERIFY2(test::runUntil([&] { return visibleNamed(screen) != nullptr; }),
                     qPrintable(screen));
        }
        QQuickItem *workspace = nullptr;
        QVERIFY(
            test::runUntil([&] { return (workspace = visibleNamed(u"settings-workspace"_s)); }));
        tap(workspace);
        QVERIFY(test::runUntil(
            [&] { return visibleNamed(u"workspace-switcher-screen"_s) != nullptr; }));
        // The switcher is a page over the window, so Escape closes it; hidden and destroyed both
        // count as closed.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(test::runUntil(
            [&] { return visibleNamed(u"workspace-switcher-screen"_s) == nullptr; }));
    }

    // The sign-in page does not wait for the signed-in screens: their
    // modules are read when the home screen or the file picker first shows.
    // Nor for the controls library, whose style and templates cost a first
    // start about as much as the page itself.
    void signInPageReadsNoSignedInScreens() {
        start(false);
        QVERIFY2(showing(u"login-screen"_s), qPrintable(shown()));
        QVERIFY(!m_urls->readFrom(u"/Velmorix/Home/"));
        QVERIFY(!m_urls->readFrom(u"/Velmorix/Attachments/"));
        // Kept as a list so that a failure prints the control files that were read.
        const QStringList controls = m_urls->pathsWith(u"/QtQuick/Controls");
        QVERIFY2(controls.isEmpty(), qPrintable(controls.join(u'\n')));
        test::awaitTask(state().auth()->signInWithPassword(test::AppStateFixture::demoEmail,
                                                           u"demo-password"_s));
        QVERIFY2(showing(u"home-screen"_s), qPrintable(shown()));
        // Also proves the log: the folder that was absent before the sign-in is recorded once home
        // shows, so the earlier check was not passing by mistake.
        QVERIFY(m_urls->readFrom(u"/Velmorix/Home/"));
    }

    // While the server has not answered for a stored session, the home
    // screen's modules are read in the background, but nothing of the screen
    // is made; a session the server refuses leads to the sign-in page.
    void homeModulesReadAheadOnlyWhileAStoredSessionIsConfirmed() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // The refusal comes after 1.5 seconds, which leaves time to see the modules being read
        // while the session is still in doubt.
        m_fixture->backend.route(
            "GET", u"/v1/session/me"_s,
            test::FakeResponse::error(401, u"invalid_session"_s).after(1500ms));
        start();
        QVERIFY2(showing(u"startup-page"_s), qPrintable(shown()));
        QVERIFY(state().confirmingStoredSession());
        QVERIFY(test::runUntil([&] { return m_urls->readFrom(u"/Velmorix/Home/"); }));
        const auto homeMade = [&] {
            return m_window->findChild<QObject *>(u"home-screen"_s) != nullptr;
        };
        // Reading the files must not create the screen, and the missing chat request below shows
        // that no signed-in work began either.
        QVERIFY(!homeMade());
        QVERIFY(m_fixture->backend.requestsTo("GET", u"/v1/chats"_s).isEmpty());

        // Set on any poll that finds the home screen and not cleared again, so a screen that came
        // and went between the start-up and sign-in pages, if seen by a poll, still fails the
        // test.
        bool homeShown = false;
        QVERIFY(test::runUntil([&] {
            homeShown = homeShown || homeMade();
            return page() && page()->objectName() == u"login-page";
        }));
        QVERIFY(!homeShown);
        QVERIFY(!state().confirmingStoredSession());
        QVERIFY(m_fixture->backend.requestsTo("GET", u"/v1/chats"_s).isEmpty());
    }

    // The window shows the screens of the sign-in and workspace modules, not
    // stand-ins: a build without them fails here.
    void realPagesLoad() {
        // Checked in the resources first, so a missing module gives a clear message instead of a
        // page that does not load.
        QVERIFY2(QFile::exists(u":/Velmorix/Auth/LoginScreen.qml"_s),
                 "the sign-in screen is missing from the build");
        QVERIFY2(QFile::exists(u":/Velmorix/Workspace/WorkspaceOnboarding.qml"_s),
                 "the workspace screen is missing from the build");
        start(false);
        QVERIFY(test::runUntil([&] { return page() != nullptr; }));
        test::saveScreenshot(*m_window, u"shell-real-login"_s);
        test::awaitTask(state().auth()->signInWithPassword(test::AppStateFixture::newcomerEmail,
                                                           u"demo-password"_s));
        // The route is checked rather than an object name; it changes to /workspace because the
        // newcomer has no workspace.
        QVERIFY(test::runUntil([&] { return state().router()->location() == u"/workspace"_s; }));
        QVERIFY(test::runUntil([&] { return page() != nullptr; }));
        // Waits for the window to come to rest, so the screenshot does not catch a page halfway
        // through its change.
        QVERIFY(test::waitSettled(*m_window));
        test::saveScreenshot(*m_window, u"shell-real-onboarding"_s);
    }
};

QTEST_MAIN(TestShellScreens)
#include "test_shell_screens.moc"
