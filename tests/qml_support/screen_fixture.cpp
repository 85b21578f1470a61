/*
 * Sets up a themed engine for screen tests, finds and clicks items, and tells when a window has
 * come to rest. Rest means that no animation, popup, page or flick is moving, that the theme's
 * colours have finished blending and that the engine has no objects left to incubate. The waiting
 * functions ask this again and again while events run. Incubation is spread either over the
 * window's frames or over turns of the event loop, so objects can appear well after the call that
 * asked for them.
 */
#include "screen_fixture.h"

#include "theme/theme.h"

#include <QQmlIncubationController>
#include <QQmlProperty>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace velmorix::test {

void ScreenFixture::setUpScreen() {
    m_settings = std::make_unique<QSettings>(m_dir.filePath(u"p.ini"_s), QSettings::IniFormat);
    m_controller = std::make_unique<ThemeController>(m_settings.get(), nullptr);
    m_engine = makeQmlEngine();
    Theme::of(m_engine.get())->setController(m_controller.get());
}

// The mode is chosen before the engine exists, and the theme is then polled until it reports that
// mode.
void ScreenFixture::setUpScreen(bool dark) {
    m_settings = std::make_unique<QSettings>(m_dir.filePath(u"p.ini"_s), QSettings::IniFormat);
    m_controller = std::make_unique<ThemeController>(m_settings.get(), nullptr);
    m_controller->select(dark ? ThemeMode::Dark : ThemeMode::Light);
    m_engine = makeQmlEngine();
    Theme::of(m_engine.get())->setController(m_controller.get());
    QTRY_VERIFY(Theme::of(m_engine.get())->isDark() == dark);
}

QQuickItem *ScreenFixture::find(const QmlScene &scene, const QString &name) {
    return findVisible(scene.window()->contentItem(), name);
}

void ScreenFixture::click(const QmlScene &scene, const QString &name, Qt::MouseButton button) {
    QQuickItem *item = find(scene, name);
    // A missing item ends this function only: the calling test is marked as failed but runs on.
    QVERIFY2(item, qPrintable(name));
    QTest::mouseClick(scene.window(), button, {}, centreOf(item));
}

void ScreenFixture::click(QQuickWindow *window, const QQuickItem *item) {
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
}

void selectPalette(ThemeController &controller, QQmlEngine *engine, bool dark) {
    controller.select(dark ? ThemeMode::Dark : ThemeMode::Light);
    QTRY_VERIFY(Theme::of(engine)->isDark() == dark);
    // The dark flag alone is not enough, since the list and scrollbar colours still blend towards
    // the new palette.
    QTRY_VERIFY(themeSettled(engine));
}

bool themeSettled(QQmlEngine *engine) {
    const Theme *theme = Theme::of(engine);
    if (!theme)
        return true;
    // The blend ends exactly on the palette's own list and scrollbar colours;
    // compared as drawn (8 bits a channel), since the blend computes in floats.
    const ListStateColours list = ListStateColours::of(theme->palette());
    const ScrollbarColours bar = ScrollbarColours::of(theme->palette().brightness);
    const ListStateColours shownList = theme->listStateColours();
    const ScrollbarColours shownBar = theme->scrollbarColours();
    return shownList.hover.rgba() == list.hover.rgba() &&
           shownList.selected.rgba() == list.selected.rgba() &&
           shownBar.thumb.rgba() == bar.thumb.rgba() && shownBar.track.rgba() == bar.track.rgba();
}

namespace {

// An enabled Behavior counts as moving while its property's current value differs from the target
// it was given.
bool behaviourShort(const QObject *behaviour) {
    if (!behaviour->property("enabled").toBool())
        return false;
    const QVariant target = behaviour->property("targetValue");
    const auto property = behaviour->property("targetProperty").value<QQmlProperty>();
    if (!target.isValid() || !property.isValid())
        return false;
    const QVariant now = property.read();
    bool numbers = false;
    const double a = now.toDouble(&numbers);
    bool targetNumber = false;
    const double b = target.toDouble(&targetNumber);
    // qFuzzyCompare is relative and useless next to zero, so both sides are shifted by 1: 0
    // against 1e-14 then counts as arrived, which it would not unshifted.
    if (numbers && targetNumber && now.metaType().id() != QMetaType::QColor)
        return !qFuzzyCompare(a + 1, b + 1);
    return now != target;
}

// Judges this one object and none of its children. Types are matched by class name, and the first
// match decides.
bool inFlight(const QObject *object) {
    if (object->inherits("QQuickTransition"))
        return object->property("running").toBool();
    // A popup that is visible but not opened is in the middle of its enter or exit transition.
    if (object->inherits("QQuickPopup"))
        return object->property("visible").toBool() && !object->property("opened").toBool();
    if (object->inherits("QQuickStackView"))
        return object->property("busy").toBool();
    if (object->inherits("QQuickFlickable"))
        return object->property("moving").toBool();
    if (object->inherits("velmorix::SwipeBackMotion")) {
        // A page sliding in or out; a drag the test holds is at rest.
        const double slide =
            object->property("pageX").toDouble() - object->property("offset").toDouble();
        // With pageX and offset both at 120 the page is at rest under the drag; with offset 0 it
        // still has 120 to slide.
        return !qFuzzyIsNull(slide) || object->property("closing").toBool();
    }
    if (object->inherits("QQuickBehavior"))
        return behaviourShort(object);
    if (object->inherits("QQuickAbstractAnimation")) {
        // Endless loops (spinners, pulses) never finish: they are not waited for.
        const int loops = object->property("loops").toInt();
        // Animation.Infinite is -1, so the test for more than 0 loops leaves endless ones out.
        return loops > 0 && object->property("running").toBool() &&
               !object->property("paused").toBool();
    }
    return false;
}

// The item tree and the object tree overlap; `seen` keeps an object reached through both from
// being walked twice.
bool anyInFlight(QObject *object, QSet<QObject *> &seen) {
    if (!object || seen.contains(object))
        return false;
    seen.insert(object);
    if (inFlight(object))
        return true;
    // Delegates of views and repeaters hang from their parent item only;
    // transitions and popups from their declaring object only: walk both.
    if (auto *item = qobject_cast<QQuickItem *>(object))
        for (QQuickItem *child : item->childItems())
            if (anyInFlight(child, seen))
                return true;
    for (QObject *child : object->children())
        if (anyInFlight(child, seen))
            return true;
    return false;
}

} // namespace

bool settled(QQuickWindow &window) {
    QQuickItem *content = window.contentItem();
    QSet<QObject *> seen;
    if (anyInFlight(content, seen))
        return false;
    for (QQuickItem *child : content->childItems()) {
        if (QQmlEngine *engine = qmlEngine(child)) {
            // Objects still being made across frames.
            const QQmlIncubationController *making = engine->incubationController();
            // The first child that has an engine answers for the whole window; later children are
            // not asked.
            return themeSettled(engine) && (!making || making->incubatingObjectCount() == 0);
        }
    }
    return true;
}

bool waitSettled(QQuickWindow &window, int limitMs) {
    int calm = 0;
    return QTest::qWaitFor(
        [&] {
            // One calm look may fall between two animations, so two in a row are needed: calm,
            // busy, calm, calm counts 1, 0, 1, 2. Any busy look starts the count again.
            calm = settled(window) ? calm + 1 : 0;
            return calm >= 2;
        },
        limitMs);
}

void incubateAcrossFrames(QQmlEngine &engine, QQuickWindow &window) {
    engine.setIncubationController(window.incubationController());
}

// Makes asynchronous objects without needing frames: a timer of interval 0 fires on each turn of
// the event loop and makes a small slice, letting other events run in between.
IncubationInSlices::IncubationInSlices(QQmlEngine &engine) {
    m_turn.setInterval(0);
    QObject::connect(&m_turn, &QTimer::timeout, &m_turn, [this] {
        // The smallest budget still makes one step.
        incubateFor(1);
        if (incubatingObjectCount() == 0)
            m_turn.stop();
    });
    engine.setIncubationController(this);
}

IncubationInSlices::~IncubationInSlices() {
    QQmlEngine *made = engine();
    // Withdraws only itself; a controller set on the engine later stays in place.
    if (made && made->incubationController() == this)
        made->setIncubationController(nullptr);
}

// The timer stops itself when nothing is left, so new work has to start it again here.
void IncubationInSlices::incubatingObjectCountChanged(int count) {
    if (count > 0 && !m_turn.isActive())
        m_turn.start();
}

QQuickItem *waitForConversation(QQuickItem *root, int limitMs) {
    QQuickItem *view = nullptr;
    const bool came = QTest::qWaitFor(
        [&] {
            view = findVisible(root, u"conversation-view"_s);
            if (!view)
                return false;
            // The view is handed over once it is made; its rows are made on
            // the turns after, until the engine has nothing left to make.
            const QQmlEngine *engine = qmlEngine(view);
            const QQmlIncubationController *making =
                engine ? engine->incubationController() : nullptr;
            return !making || making->incubatingObjectCount() == 0;
        },
        limitMs);
    // On a timeout the view may already be found with rows still being made; that also answers
    // null.
    return came ? view : nullptr;
}

// Searches depth first and returns the first match. A hidden item ends the search of its whole
// branch, but one that is merely transparent or outside the window still counts as visible.
QQuickItem *findVisible(QQuickItem *item, const QString &name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findVisible(child, name))
            return found;
    return nullptr;
}

// In scene coordinates, as mouse events need: a 100 by 40 item at (10, 20) gives (60, 40).
QPoint centreOf(const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The bindings land inside HomeScreen, while the overlays become its later siblings and so are
// drawn above it. The alias lets a test reach the screen from the scene's root.
QByteArray homeScreenQml(const QByteArray &imports, const QByteArray &bindings,
                         const QByteArray &overlays) {
    return "import QtQuick\nimport Velmorix.Theme\nimport Velmorix.Home\n" + imports +
           "\nRectangle {\n    property alias home: home\n    color: Theme.colors.background\n"
           "    HomeScreen {\n        id: home\n        anchors.fill: parent\n" +
           bindings + "\n    }\n" + overlays + "\n}\n";
}

} // namespace velmorix::test
