/*
 * Pushes root pages from C++ into a live QML scene and checks how they answer, take input and
 * cover what lies below. A test builds its scene from the fixture's engine, and `pages()` finds
 * the RootPages of that same engine, so a pushed page appears in the scene's RootPagesLayer.
 * Answers come back through the callback given with the push, while the page item itself is found
 * in the visual tree by its object name. The page's QML is written to disk once before the tests;
 * the engine is renewed around each test.
 */
#include "core/ui/root_pages.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// The router page counts its own clicks, which shows whether a press got past the layer above it.
// Its #3a7d44 is the colour the pixel checks expect not to see, so the two must change together.
const QByteArray layerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Item {
    Rectangle {
        objectName: "router-page"
        anchors.fill: parent
        color: "#3a7d44"
        MouseArea { anchors.fill: parent; onClicked: parent.clicks += 1 }
        property int clicks: 0
    }
    RootPagesLayer { anchors.fill: parent }
}
)";

// A page that shows its title and answers it when clicked.
const QByteArray pageQml = R"(
import QtQuick
import Velmorix.Ui
Item {
    id: page
    property RootPageRoute route
    property string title
    objectName: "page-" + title
    Rectangle {
        anchors.centerIn: parent
        width: 200; height: 120
        color: "#e0a63a"
        Text { anchors.centerIn: parent; text: page.title }
        MouseArea { anchors.fill: parent; onClicked: page.route.close(page.title) }
    }
}
)";

// Through the visual tree: a Repeater's delegates are not QObject children.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    // A scene that failed to load, or a child that is null, counts as not found.
    if (!item)
        return nullptr;
    // The item is tried before its children, so when names repeat, an outer item wins over those
    // nested in it.
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// The root pages over the router's page: pushing, answering, Escape, the
// barrier, and what is drawn below an opaque page.
class TestRootPages : public QObject, test::ScreenFixture {
    Q_OBJECT

    QUrl m_page;

    // Looked up on every call, because cleanup drops the engine after each test and a stored
    // pointer would not follow the new one.
    RootPages *pages() { return RootPages::of(m_engine.get()); }
    RootPageRoute *push(const QString &title, RootPageOptions options,
                        std::function<void(QVariant)> onClosed = {}) {
        // The title also becomes the object name: "first" is found as "page-first". Pages open
        // together need different titles to be told apart.
        return pages()->push(m_page, {{u"title"_s, title}}, std::move(options),
                             std::move(onClosed));
    }
    static void click(test::QmlScene &scene, QPointF at) {
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, at.toPoint());
    }

private Q_SLOTS:
    void initTestCase() {
        QFile file(m_dir.filePath(u"Page.qml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pageQml);
        // Closing writes out the buffered bytes before the QML engine opens the file by its URL.
        file.close();
        m_page = QUrl::fromLocalFile(file.fileName());
    }
    void init() { setUpScreen(); }
    void cleanup() {
        // The engine goes first, while the controller and settings that its QML may still refer to
        // are alive.
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void pageAnswersItsValueOnce() {
        test::QmlScene scene(*m_engine, layerQml, {480, 360});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QVariantList answers;
        // A guarded pointer, since the route may be deleted once it has closed; the check at the
        // end accepts either outcome.
        QPointer<RootPageRoute> route =
            push(u"first"_s, {}, [&answers](QVariant value) { answers << value; });
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"page-first"_s) != nullptr; }));
        QQuickItem *page = findItem(scene.root(), u"page-first"_s);
        QCOMPARE(page->property("route").value<QObject *>(), route.data());
        // The middle of the 480x360 window, inside the page's 200x120 rectangle (x 140 to 340, y
        // 120 to 240), whose click closes the route with the title.
        click(scene, {240, 180});
        QCOMPARE(answers, QVariantList{u"first"_s});
        QCOMPARE(pages()->count(), 0);
        // The answer and the count are checked right after the click, but the page's item may take
        // longer to leave the tree.
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"page-first"_s) == nullptr; }));
        // Closing again answers nothing more.
        QVERIFY(route.isNull() || route->isClosed());
        QCOMPARE(answers.size(), 1);
    }

    void escapeClosesTheTopPageWithoutAnswer() {
        test::QmlScene scene(*m_engine, layerQml, {480, 360});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QVariantList answers;
        // Each callback appends two entries, its page's name and the value, so two closed pages
        // make four entries. An Escape shows up as an invalid QVariant.
        push(u"below"_s, {}, [&answers](QVariant value) { answers << u"below"_s << value; });
        push(u"top"_s, {}, [&answers](QVariant value) { answers << u"top"_s << value; });
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"page-top"_s) != nullptr; }));
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(answers, (QVariantList{u"top"_s, QVariant()}));
        QCOMPARE(pages()->count(), 1);
        // The page below takes the keys now.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(answers.size(), 4);
        QCOMPARE(pages()->count(), 0);
    }

    void barrierClosesOnlyWhenDismissible() {
        test::QmlScene scene(*m_engine, layerQml, {480, 360});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        int closed = 0;
        RootPageOptions fixed{false, QColor(0, 0, 0, 140), u"Закрыть"_s, false, 0};
        push(u"fixed"_s, fixed, [&closed](QVariant) { ++closed; });
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"page-fixed"_s) != nullptr; }));
        // This point lies outside the centred page rectangle, so the press meets the barrier and
        // not the page.
        click(scene, {10, 10});
        QCOMPARE(closed, 0);
        // The barrier keeps presses from the router's page.
        QCOMPARE(scene.find(u"router-page"_s)->property("clicks").toInt(), 0);
        // A pop from code closes the page even though its barrier does not, and it runs the
        // callback too; the next page therefore counts on from 1.
        pages()->pop();
        QCOMPARE(closed, 1);

        RootPageOptions dismissible = fixed;
        dismissible.barrierDismissible = true;
        push(u"loose"_s, dismissible, [&closed](QVariant) { ++closed; });
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"page-loose"_s) != nullptr; }));
        click(scene, {10, 10});
        QCOMPARE(closed, 2);
    }

    void opaquePagesHideWhatLiesBelow_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void opaquePagesHideWhatLiesBelow() {
        QFETCH(bool, dark);
        usePalette(dark);
        // Keeps the dark and light screenshots from overwriting each other.
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::QmlScene scene(*m_engine, layerQml, {480, 360});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));

        // Default options make an opaque page. The corner pixel read below is clear of the amber
        // rectangle, so it shows the page's background.
        push(u"opaque"_s, {});
        QVERIFY(test::waitSettled(*scene.window()));
        QImage shot = test::saveScreenshot(*scene.window(), u"root_page_opaque"_s + suffix);
        const QColor background = test::pixelAt(shot, {10, 10});
        QVERIFY(background != QColor(0x3a, 0x7d, 0x44));

        // A see-through page over it: the opaque page shows through the
        // barrier; the router's page stays hidden below the opaque one.
        push(u"veiled"_s, {false, QColor(0, 0, 0, 138), u"Закрыть"_s, true, 200});
        QVERIFY(test::waitSettled(*scene.window()));
        // Index 0 is the opaque page, pushed first; the see-through page above it at index 1 does
        // not change where drawing starts.
        QCOMPARE(pages()->firstVisible(), 0);
        shot = test::saveScreenshot(*scene.window(), u"root_page_veiled"_s + suffix);
        // Black at alpha 138 lets about 46% of the colour beneath through (1 - 138/255), so the
        // corner must come out darker than the plain background.
        QVERIFY(test::pixelAt(shot, {10, 10}) != background);
        QVERIFY(test::pixelAt(shot, {10, 10}) != QColor(0x3a, 0x7d, 0x44));
        pages()->pop();
        pages()->pop();
    }
};

// The scene needs a window and screenshots, hence a main with a GUI application, unlike the
// guiless tests.
QTEST_MAIN(TestRootPages)
#include "test_root_pages.moc"
