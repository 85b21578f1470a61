/*
 * Acts on a window as a person would: it finds items by object name or shown text among those a
 * person could see, and sends them mouse, wheel and key events. Searches start from seenItems(),
 * which walks the item tree in paint order and keeps what passes seenByPerson(). Steps poll such a
 * search until it succeeds or the time runs out; a step that gives up goes through fail(), which
 * logs the visible texts and a screenshot. Items can be destroyed whenever events run, so the
 * click path holds them in a QPointer. itemReachedAt() answers a separate question: which item a
 * press at a point would land on.
 */
#include "journey_driver.h"

#include "journey_client.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix::journeys {
namespace {

// Opacity multiplies along the ancestors: an opaque item inside parents of 0.5 and 0.08 comes out
// at 0.04, which is under the 0.05 limit of seenByPerson().
qreal effectiveOpacity(const QQuickItem *item) {
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// A hover handler only watches: presses go on to what lies beneath.
bool hasPointerHandler(const QQuickItem *item) {
    // Pointer handlers are not items, so they are found among the QObject children and not in
    // childItems(). A disabled handler does not count.
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickPointerHandler") && !child->inherits("QQuickHoverHandler") &&
            child->property("enabled").toBool())
            return true;
    }
    return false;
}

// The popups' layer stops presses only under a modal popup, which shows its
// dimmer there; a tooltip or a menu that closes on a press outside lets the
// rest of the window be reached.
bool overlayStopsPresses(const QQuickItem *overlay) {
    const QList<QQuickItem *> children = overlay->childItems();
    return std::any_of(children.cbegin(), children.cend(), [](const QQuickItem *child) {
        // The popups themselves are QQuickPopupItem children, so a visible child of another class
        // is taken for the dimmer.
        return child->isVisible() && !child->inherits("QQuickPopupItem");
    });
}

// Children in the order they are drawn: by z, then as declared.
QList<QQuickItem *> paintOrder(const QQuickItem *item) {
    QList<QQuickItem *> children = item->childItems();
    // The sort has to be stable to keep the declared order for equal z: A (z 0), B (z 1), C (z 0)
    // come out as A, C, B.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    return children;
}

// Depth first, topmost child first, so the result is the frontmost item that would take the press.
// A hidden or disabled item rules out its whole subtree.
QQuickItem *reach(QQuickItem *item, QPointF scenePoint) {
    if (!item->isVisible() || !item->isEnabled())
        return nullptr;
    const QPointF local = item->mapFromScene(scenePoint);
    if (item->clip() && !item->contains(local))
        return nullptr;
    // Children are tried before the item's own bounds are checked, because a child may lie outside
    // its parent. Only a clipping parent, handled above, cuts them off.
    const QList<QQuickItem *> children = paintOrder(item);
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (QQuickItem *hit = reach(*it, scenePoint))
            return hit;
    }
    // Without a dimmer the overlay gives null, and the search goes on with the siblings painted
    // beneath it.
    if (item->inherits("QQuickOverlay"))
        return overlayStopsPresses(item) ? item : nullptr;
    if (item->contains(local) &&
        (item->acceptedMouseButtons() != Qt::NoButton || hasPointerHandler(item)))
        return item;
    return nullptr;
}

// Puts a parent before its children and siblings in paint order, so a search that takes the first
// match prefers the outer item.
void collect(QQuickItem *item, bool mustBeEnabled, QList<QQuickItem *> &out) {
    if (!item->isVisible())
        return;
    if (seenByPerson(item, mustBeEnabled))
        out.append(item);
    // Children are visited even when the item itself did not qualify: a parent of zero size can
    // still hold items that are seen.
    for (QQuickItem *child : paintOrder(item))
        collect(child, mustBeEnabled, out);
}

// A list that reuses its delegates keeps released ones where they were,
// undrawn but still visible as items.
bool pooledDelegate(const QQuickItem *item) {
    // The item may sit anywhere inside a delegate, so the climb tries each ancestor whose
    // grandparent is an item view. It goes on past an inner view, which also catches a list inside
    // a released delegate of an outer list.
    for (const QQuickItem *delegate = item; delegate && delegate->parentItem();
         delegate = delegate->parentItem()) {
        QQuickItem *content = delegate->parentItem();
        QQuickItem *view = content->parentItem();
        if (!view || !view->inherits("QQuickItemView"))
            continue;
        // itemAt() expects coordinates of the view's content, not of the view or the scene.
        const QPointF at = delegate->mapToItem(content, QPointF(delegate->width() / 2,
                                                                delegate->height() / 2));
        QQuickItem *shown = nullptr;
        QMetaObject::invokeMethod(view, "itemAt", Q_RETURN_ARG(QQuickItem *, shown),
                                  Q_ARG(qreal, at.x()), Q_ARG(qreal, at.y()));
        // Another delegate in its place: this one was released. Headers and
        // section labels are no delegates and stand where none is.
        if (shown && shown != delegate)
            return true;
    }
    return false;
}

bool isTextField(const QQuickItem *item) {
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

} // namespace

QString shownText(const QQuickItem *item) {
    if (!item)
        return {};
    // A password field shows its dots, not its text.
    const char *property = item->inherits("QQuickTextInput") ? "displayText" : "text";
    // Going through the meta-object makes this work for any item with such a property, including
    // controls written in QML. Items without one give an empty string.
    const int index = item->metaObject()->indexOfProperty(property);
    if (index < 0)
        return {};
    const QMetaProperty meta = item->metaObject()->property(index);
    if (meta.metaType().id() != QMetaType::QString)
        return {};
    return meta.read(item).toString();
}

QPointF centreOf(const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

// Judged by the centre alone: a row 40 high with 15 cut off by its list still counts, with 25 cut
// off it does not. Being covered by another item is not checked here; itemReachedAt() tells that.
bool seenByPerson(const QQuickItem *item, bool mustBeEnabled) {
    if (!item || !item->isVisible() || !item->window())
        return false;
    if (mustBeEnabled && !item->isEnabled())
        return false;
    if (item->width() <= 0 || item->height() <= 0 || effectiveOpacity(item) < 0.05)
        return false;
    const QPointF centre = centreOf(item);
    const QRectF window(QPointF(0, 0), item->window()->size());
    if (!window.contains(centre))
        return false;
    for (const QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip() && !up->contains(up->mapFromScene(centre)))
            return false;
    }
    return !pooledDelegate(item);
}

QList<QQuickItem *> seenItems(QQuickWindow *window, bool mustBeEnabled) {
    QList<QQuickItem *> items;
    // A null window gives an empty list, so searches simply find nothing.
    if (window)
        collect(window->contentItem(), mustBeEnabled, items);
    return items;
}

QQuickItem *itemReachedAt(QQuickWindow *window, QPointF scenePoint) {
    return window ? reach(window->contentItem(), scenePoint) : nullptr;
}

QString screenshotFolder() {
    return QStringLiteral(VELMORIX_JOURNEY_OUTPUT_DIR);
}

Person::Person(JourneyClient &client)
    : m_client(client) {
}

QQuickWindow *Person::window() const {
    return m_client.window();
}

QString Person::name() const {
    return m_client.name();
}

QQuickItem *Person::findIn(const QString &scope, const QString &key) const {
    // Disabled items are included, which lets clickWith() tell a disabled item from a missing one.
    QList<QQuickItem *> items = seenItems(window(), false);
    if (!scope.isEmpty()) {
        // The scope is a prefix of an object name, and the first match in paint order is taken.
        // The scope item itself is dropped below, since an item is not its own ancestor; without a
        // match the search fails instead of widening to the window.
        const auto root = std::find_if(items.cbegin(), items.cend(), [&](const QQuickItem *item) {
            return item->objectName().startsWith(scope);
        });
        if (root == items.cend())
            return nullptr;
        QQuickItem *scopeItem = *root;
        items.removeIf(
            [scopeItem](const QQuickItem *item) { return !scopeItem->isAncestorOf(item); });
    }
    // "@name=text" is the item of that objectName showing exactly that text.
    if (key.startsWith(u'@') && key.contains(u'=')) {
        // Splits at the first equals sign, so the text may hold more of them:
        // "@chat-row-title=a=b" looks for the text "a=b" in items named chat-row-title.
        const qsizetype split = key.indexOf(u'=');
        const QString name = key.mid(1, split - 1);
        const QString text = key.mid(split + 1);
        for (QQuickItem *item : items) {
            if (item->objectName() == name && shownText(item) == text)
                return item;
        }
        return nullptr;
    }
    // "name*" is any objectName starting with "name".
    if (key.endsWith(u'*')) {
        const QString prefix = key.chopped(1);
        for (QQuickItem *item : items) {
            if (item->objectName().startsWith(prefix))
                return item;
        }
        return nullptr;
    }
    // The order of the three passes settles ambiguous keys: for "Save", an item of that object
    // name wins over one showing "Save", and that one wins over "Save as".
    for (QQuickItem *item : items) {
        if (item->objectName() == key)
            return item;
    }
    for (QQuickItem *item : items) {
        if (shownText(item) == key)
            return item;
    }
    for (QQuickItem *item : items) {
        if (shownText(item).contains(key))
            return item;
    }
    return nullptr;
}

QStringList Person::visibleTexts() const {
    QStringList texts;
    for (QQuickItem *item : seenItems(window(), false)) {
        const QString text = shownText(item).simplified();
        if (!text.isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    return texts;
}

bool Person::waitToSeeIn(const QString &scope, const QString &key, int timeoutMs) {
    if (QTest::qWaitFor([&] { return findIn(scope, key) != nullptr; }, timeoutMs))
        return true;
    return fail(
        u"«%1» did not appear%2"_s.arg(key, scope.isEmpty() ? QString() : u" in "_s + scope));
}

bool Person::waitGoneIn(const QString &scope, const QString &key, int timeoutMs) {
    if (QTest::qWaitFor([&] { return !findIn(scope, key); }, timeoutMs))
        return true;
    // Searched afresh for the message; the item may be gone by now, hence the null checks.
    const QQuickItem *item = findIn(scope, key);
    return fail(u"«%1» is still there%2: %3 «%4»"_s.arg(
        key, scope.isEmpty() ? QString() : u" in "_s + scope,
        item ? QString::fromLatin1(item->metaObject()->className()) : QString(),
        item ? item->objectName() + u' ' + shownText(item) : QString()));
}

bool Person::clickAt(QQuickItem *item, Qt::MouseButton button) {
    if (!item || !window())
        return false;
    // With two people's windows, the one acted on is the one a person is in.
    if (QGuiApplication::focusWindow() != window()) {
        window()->requestActivate();
        (void)QTest::qWaitForWindowActive(window(), 5000);
    }
    // Moving the pointer lets waiting events run, and a list may move its
    // rows then (rows coming in above): the click goes where the item stands
    // once the pointer is on it, not on whatever took its old place.
    const QPointer<QQuickItem> target(item);
    QPoint point = centreOf(item).toPoint();
    for (int move = 0; move < 5; ++move) {
        QTest::mouseMove(window(), point);
        // The events run by the move may have destroyed the item; the raw pointer would dangle
        // here.
        if (!target)
            return false;
        const QPoint now = centreOf(target).toPoint();
        if (now == point)
            break;
        // After five moves an item that still shifts is clicked where it was last seen.
        point = now;
    }
    QTest::mouseClick(window(), button, Qt::NoModifier, point);
    return true;
}

bool Person::clickWith(const QString &scope, const QString &key, Qt::MouseButton button,
                       int timeoutMs) {
    QPointer<QQuickItem> item;
    (void)QTest::qWaitFor(
        [&] {
            // Looked up again on each poll, since a delegate may be replaced while waiting. The
            // wait also covers an item that is there but not yet enabled; the checks after it tell
            // the two failures apart.
            item = findIn(scope, key);
            return item && item->isEnabled();
        },
        timeoutMs);
    if (!item)
        return fail(u"nothing to click for «%1»"_s.arg(key));
    if (!item->isEnabled())
        return fail(u"«%1» is disabled"_s.arg(key));
    // A person clicks what has stopped moving: rows that settle as results
    // come in would otherwise take a click meant for another.
    for (int i = 0; i < 20 && item; ++i) {
        const QPointF before = centreOf(item);
        QTest::qWait(150);
        if (item && centreOf(item) == before)
            break;
    }
    if (!item)
        return fail(u"«%1» went away before the click"_s.arg(key));
    return clickAt(item, button);
}

bool Person::click(const QString &key, int timeoutMs) {
    return clickWith({}, key, Qt::LeftButton, timeoutMs);
}

bool Person::rightClick(const QString &key, int timeoutMs) {
    return clickWith({}, key, Qt::RightButton, timeoutMs);
}

bool Person::hover(const QString &key, int timeoutMs) {
    if (!QTest::qWaitFor([&] { return find(key) != nullptr; }, timeoutMs))
        return fail(u"nothing to point at for «%1»"_s.arg(key));
    QTest::mouseMove(window(), centreOf(find(key)).toPoint());
    return true;
}

bool Person::scrollToSeeIn(const QString &scope, const QString &key, bool up) {
    // Each failed look waits 300 ms, so 40 turns take at least 12 seconds before giving up.
    for (int turn = 0; turn < 40; ++turn) {
        if (QTest::qWaitFor([&] { return findIn(scope, key) != nullptr; }, 300))
            return true;
        // Found again on each turn, by the same prefix that findIn() uses for its scope.
        QQuickItem *area = find(scope + u'*');
        if (!area || !window())
            break;
        const QPointF at = centreOf(area);
        // An angle delta of 120 is one notch of a usual wheel, so each turn scrolls two; a
        // positive delta scrolls towards the start. The wheel event goes to the centre of the area
        // so that this list takes it.
        QWheelEvent wheel(at, window()->mapToGlobal(at.toPoint()), QPoint(),
                          QPoint(0, up ? 240 : -240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window(), &wheel);
    }
    return fail(u"«%1» did not come into view in %2"_s.arg(key, scope));
}

bool Person::pickIn(const QString &scope, const QString &key, const QString &searchField) {
    // A row already on screen is clicked; a person finds any other by name.
    if (QTest::qWaitFor([&] { return findIn(scope, key) != nullptr; }, 5000))
        return clickIn(scope, key);
    // A key such as "@chat-row-title=Team" is typed as "Team"; other keys are typed as they stand.
    const QString typed = key.startsWith(u'@') ? key.mid(key.indexOf(u'=') + 1) : key;
    if (!fill(searchField, typed) || !clickIn(scope, key))
        return false;
    // Reached only after a successful click; on failure the typed text stays in the search field.
    return clear(searchField);
}

bool Person::clear(const QString &key) {
    if (!click(key))
        return false;
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    return true;
}

void Person::type(const QString &text) {
    // Each character travels as the event's text without a key code, so Cyrillic can be typed as
    // well.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Person::press(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window(), Qt::Key(key), modifiers);
}

bool Person::fill(const QString &key, const QString &text, int timeoutMs) {
    if (!click(key, timeoutMs))
        return false;
    // Checks the kind of the focused item and not its name, because the key may name a frame or
    // label whose inner input takes the focus.
    if (!QTest::qWaitFor([&] { return isTextField(window()->activeFocusItem()); }, timeoutMs))
        return fail(u"«%1» took no keyboard focus"_s.arg(key));
    // Selecting everything makes the typed text replace the old one. With an empty text nothing is
    // typed and the old value stays; clear() is the step that empties a field.
    press(Qt::Key_A, Qt::ControlModifier);
    type(text);
    return true;
}

bool Person::signIn(const QString &email, const QString &password) {
    // The chain stops at the first step that fails, which has already logged its reason. The same
    // auth-submit button is pressed twice, once for the email and once for the password.
    return waitToSee(u"auth-email"_s, 60000) && fill(u"auth-email"_s, email) &&
           click(u"auth-submit"_s) && waitToSee(u"auth-password"_s) &&
           fill(u"auth-password"_s, password) && click(u"auth-submit"_s) &&
           waitToSee(u"home-screen"_s, 60000);
}

QString Person::screenshot(const QString &name) const {
    if (!window())
        return {};
    const QImage image = window()->grabWindow();
    QDir().mkpath(screenshotFolder());
    const QString path = screenshotFolder() + u'/' + name + u".png"_s;
    image.save(path);
    return path;
}

// Returns false in every case, so a step can end with "return fail(...)".
bool Person::fail(const QString &why) const {
    // The picture is named after the running test function and the person, so a later failure of
    // the same pair replaces it. Outside a test function the name starts with "walk".
    const QString shot = screenshot(
        QString::fromLatin1(QTest::currentTestFunction() ? QTest::currentTestFunction() : "walk") +
        u'-' + name());
    qWarning().noquote() << u"[%1] %2\n  on screen: %3\n  screenshot: %4"_s.arg(
        name(), why, visibleTexts().join(u" | "_s), shot);
    return false;
}

} // namespace velmorix::journeys
