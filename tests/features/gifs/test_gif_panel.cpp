/*
 * Drives the GIF panel end to end: a real store and API client talk HTTP to a fake backend, and
 * the results are read from QML items or from the panel's state object. Each test first decides
 * what the backend answers, then builds a scene or a bare state, and polls until the expected
 * state appears, since loading is asynchronous. The fixture rebuilds the whole chain for each
 * test, and the scopes it hangs on the QML engine are how the panel reaches the store and the
 * downloader. Tests must therefore choose their routes before creating the scene.
 */
#include "core/net/workspace_scoped_client.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_gifs_backend.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/gifs/data/gif_store.h"
#include "features/gifs/data/gifs_api.h"
#include "features/gifs/presentation/gif_layout.h"
#include "features/gifs/presentation/gif_panel_state.h"
#include "features/gifs/presentation/gif_picker.h"
#include "features/gifs/presentation/gif_scope.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;

namespace {

// Accepts just the token that the store and the attachments scope are given in init(), so a
// request that loses its header is refused.
std::optional<QString> authorize(const test::RecordedRequest &r) {
    if (r.header("authorization") == std::optional<QByteArray>("Bearer tok"))
        return u"u1"_s;
    return std::nullopt;
}

// The button is anchored by arithmetic to the bottom right corner, so its place can be computed
// for any window size: in 720 by 560 it sits at (656, 504). The pages layer fills the same
// rectangle, which keeps the card and the button in one coordinate space.
const QByteArray composerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    color: Theme.colors.background
    Rectangle {
        objectName: "gif-button"
        x: parent.width - 64; y: parent.height - 56; width: 40; height: 40; radius: 20
        color: Theme.colors.controlFill
    }
    RootPagesLayer { anchors.fill: parent }
}
)";

// Searches the visual tree depth first and returns the first match. A null item gives null, and so
// does a name that is not there yet, which lets the tests call it repeatedly while the picker is
// still being built.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// The GIF panel over the real store against the fake backend: the grid with
// its previews and credit, the failure states, one pick, and the desktop
// card against its button.
class TestGifPanel : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    // Stays null after init(). The picker test creates it, while the other tests set their own
    // routes on the backend.
    std::unique_ptr<test::FakeGifsBackend> m_gifs;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<GifsApi> m_api;
    std::unique_ptr<GifStore> m_store;
    std::unique_ptr<AttachmentDownloader> m_downloader;

private Q_SLOTS:
    // Built from the bottom up, because each layer keeps a raw pointer to the one below. The two
    // scopes come last: they are parented to the engine, which setUpScreen() has to create first.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_client =
            std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(), [] { return u"w1"_s; });
        m_api = std::make_unique<GifsApi>(m_backend->baseUrl(), m_client.get());
        m_store = std::make_unique<GifStore>(
            m_api.get(), [] { return std::optional<QString>(u"tok"_s); }, [] {});
        m_downloader = std::make_unique<AttachmentDownloader>(m_client.get(), m_backend->baseUrl());
        setUpScreen();
        new AttachmentsScope(
            m_downloader.get(), nullptr, nullptr, [] { return std::optional<QString>(u"tok"_s); },
            m_backend->baseUrl(), m_engine.get());
        new GifScope(m_store.get(), m_engine.get());
    }
    // Runs in the opposite direction to init(). The engine goes first because it owns the scopes,
    // which point at the downloader and the store; the backend goes last because the fake and the
    // clients were built on it.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
        m_downloader.reset();
        m_store.reset();
        m_api.reset();
        m_gifs.reset();
        m_client.reset();
        m_backend.reset();
    }

    void pickerShowsTheGridAndPicksOnce_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void pickerShowsTheGridAndPicksOnce() {
        QFETCH(bool, dark);
        m_gifs = std::make_unique<test::FakeGifsBackend>(*m_backend, authorize);
        usePalette(dark);
        test::QmlScene scene(*m_engine, composerQml, {720, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *button = scene.find(u"gif-button"_s);
        QVariantList answers;
        RootPageRoute *route = showGifPicker(button, m_store.get());
        QVERIFY(route);
        connect(route, &RootPageRoute::closed, this,
                [&answers](const QVariant &item) { answers << item; });

        QQuickItem *card = nullptr;
        QVERIFY(test::runUntil([&] {
            card = findItem(scene.root(), u"gif-picker-panel"_s);
            return card != nullptr;
        }));
        // The button's right edge is 656 + 40 = 696, so the card is expected at x = 696 - 460 =
        // 236 and y = 504 - 12 - 420 = 72.
        const QPointF expected = GifPopup::placedAgainst(QRectF(656, 504, 40, 40), {720, 560});
        QCOMPARE(card->position(), expected);
        const QString firstId = m_gifs->library().first().assetId;
        QQuickItem *tile = nullptr;
        // Finding the tile is not enough: it must also have a width, or the click point computed
        // from it later would be meaningless.
        QVERIFY(test::runUntil([&] {
            tile = findItem(scene.root(), u"gif-tile-"_s + firstId);
            return tile && tile->isVisible() && tile->width() > 0;
        }));
        QQuickItem *credit = findItem(scene.root(), u"gif-panel-attribution"_s);
        QVERIFY(credit && credit->isVisible());
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"gif_picker"_s + (dark ? u"_dark"_s : u"_light"_s));

        // The card follows its button while the window resizes.
        scene.window()->resize(640, 520);
        // The root item is sized separately from the window. The button's right edge then lies at
        // 640 - 64 + 40 = 616, which puts the card at (156, 32).
        scene.root()->setSize({640, 520});
        QCOMPARE(button->mapRectToScene(QRectF(0, 0, 40, 40)).right(), 616.0);
        QTRY_COMPARE(
            card->position(),
            GifPopup::placedAgainst(button->mapRectToScene(QRectF(0, 0, 40, 40)), {640, 520}));

        // Mapped only after the card has moved, since the tile moved with it and an earlier point
        // would miss.
        const QPointF centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
        // Two quick clicks on one tile must still give a single answer. Settling the scene after
        // the first answer gives a second one time to arrive before the count is checked.
        QTest::mouseDClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(test::runUntil([&] { return !answers.isEmpty(); }));
        QVERIFY(test::waitSettled(*scene.window()));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().value<GifItem>().assetId, firstId);
    }

    void failures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("retry");
        QTest::newRow("rate limited")
            << u"gif_rate_limited"_s << u"Слишком часто. Подождите немного"_s << true;
        QTest::newRow("query") << u"gif_query_invalid"_s << u"Такой запрос не подходит"_s << false;
    }
    void failures() {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(bool, retry);
        // The route has to be in place before the scene is created, because the panel asks for
        // trending GIFs as soon as it loads.
        m_backend->route("GET", u"/v1/gifs/trending"_s,
                         FakeResponse::json(code == u"gif_rate_limited"_s ? 429 : 400,
                                            Json{{"error", {{"code", toStd(code)}}}}));
        usePalette(true);
        const QByteArray panelQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Gifs
Rectangle {
    color: Theme.colors.surfaceMenu
    GifPanel { objectName: "panel"; anchors.fill: parent }
}
)";
        test::QmlScene scene(*m_engine, panelQml, {460, 420});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *failure = scene.find(u"gif-failure"_s);
        QVERIFY(test::runUntil([&] { return failure->isVisible(); }));
        // The message is read from the state object, while the retry button is checked as an item,
        // so both the mapping of the code and the QML binding are covered.
        auto *state = qobject_cast<GifPanelState *>(
            scene.find(u"panel"_s)->property("state").value<QObject *>());
        QCOMPARE(state->failureText(), text);
        QCOMPARE(scene.find(u"gif-retry"_s)->isVisible(), retry);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"gif_panel_failure_"_s + code);
    }

    void emptyStateAndNoCreditWithoutLabel() {
        // Carries no attribution, so the credit must stay empty although the provider is named.
        const Json item{{"provider", "klipy"}, {"assetId", "x1"}, {"previewUrl", "/none"},
                        {"mediaUrl", "/none"}, {"width", 100},    {"height", 100}};
        m_backend->route("GET", u"/v1/gifs/trending"_s,
                         FakeResponse::json(200, Json{{"items", Json::array({item})}}));
        m_backend->route("GET", u"/v1/gifs/search"_s,
                         FakeResponse::json(200, Json{{"items", Json::array()}}));
        GifPanelState state;
        state.setStore(m_store.get());
        state.setListWidth(456);
        // The QML engine normally makes this call once the properties are set. A state created in
        // C++ needs it by hand, after the store and the width.
        state.componentComplete();
        QVERIFY(test::runUntil([&] { return state.body() == GifPanelState::Grid; }));
        QCOMPARE(state.creditLabel(), QString());
        QCOMPARE(state.rows()->rowCount(), 1);
        // This store runs on its real timer, so the wait below also covers the typing delay before
        // the request goes out.
        state.search(u"котики"_s);
        QVERIFY(test::runUntil([&] { return state.body() == GifPanelState::Empty; }));
        QCOMPARE(state.emptyText(), u"Ничего не нашлось"_s);
        QSignalSpy picked(&state, &GifPanelState::picked);
        // With no results, index 0 is already out of range and must be ignored without a signal.
        state.pick(0);
        QCOMPARE(picked.size(), 0);
    }
};

QTEST_MAIN(TestGifPanel)
#include "test_gif_panel.moc"
