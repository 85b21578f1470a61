/*
 * Drives a person's window with pseudo-random input to shake out crashes, hangs and dead ends. The
 * loop calls a step, pauses, then checks that the event loop still turns. A step either signs in
 * again, sends Escape or Ctrl+F, resizes the window, or picks from a freshly gathered list of
 * reachable items and clicks or types. Rolls, picks and pauses share one seeded generator, so
 * adding or reordering a draw changes the rest of the walk for a given seed. A step that returns
 * false sets the failure text first, and the loop stops there.
 */
#include "random_walk.h"

#include "journey_driver.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace velmorix::journeys {
namespace {

// What would end the walk for good or act on another person's account.
const QStringList forbidden = {
    u"Удалить аккаунт"_s, u"Выйти из группы"_s,      u"Покинуть группу"_s,   u"Покинуть"_s,
    u"Удалить чат"_s,     u"Удалить пространство"_s, u"workspace-delete-"_s, u"Деактивировать"_s,
    u"auth-google"_s,     u"Войти через Google"_s,   u"Удалить участника"_s,
};

// Typed into fields: Latin, Cyrillic, a mention, a link, a long line.
const QStringList words = {
    u"привет"_s,
    u"hello"_s,
    u"@Демо"_s,
    u"https://example.org"_s,
    u"ёжик 🙂"_s,
    u"Команда"_s,
    u"тест тест тест тест тест тест тест тест тест тест тест тест тест тест"_s,
    u"1"_s,
    u" "_s,
};

// Strips the suffix QML gives its generated types, so "Button_QMLTYPE_12" and "Button_QML_7" both
// read "Button". The number can differ between runs and would make logs hard to compare.
QString classOf(const QObject *object) {
    QString name = QString::fromLatin1(object->metaObject()->className());
    static const QRegularExpression generated(u"_QML(TYPE)?_\\d+$"_s);
    name.remove(generated);
    return name;
}

// An item's words, past the icon glyphs (private-use code points) that an
// entry shows before its label: a menu entry must be known by its label.
QString textWithin(const QQuickItem *item, int depth = 0) {
    static const QRegularExpression glyphs(u"[\\x{E000}-\\x{F8FF}]"_s);
    const QString own = shownText(item).remove(glyphs).simplified();
    // An item holding nothing but a glyph counts as empty here, so the search goes on to its
    // children. The starting item has depth 0, and items at depth 5 are the last whose text is
    // read.
    if (!own.isEmpty() || depth > 4)
        return own;
    for (const QQuickItem *child : item->childItems()) {
        if (!child->isVisible())
            continue;
        const QString text = textWithin(child, depth + 1);
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// Handlers are QObjects but not items, so they are found through children() and not childItems().
// Their class is matched by name, since it is private to Qt Quick.
Qt::MouseButtons handlerButtons(const QQuickItem *item) {
    Qt::MouseButtons buttons;
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool())
            buttons |= Qt::MouseButtons(child->property("acceptedButtons").toInt());
    }
    return buttons;
}

// Climbs from the item itself to the root; a null item gives false.
bool insideFileDialog(const QQuickItem *item) {
    for (; item; item = item->parentItem()) {
        if (classOf(item).contains(u"FileDialog"_s) || item->objectName() == u"file-dialog-host")
            return true;
    }
    return false;
}

// The item itself counts as well as its ancestors, so a button inside a row named "chat-row-5" is
// within "chat-row".
bool within(const QQuickItem *item, const QString &prefix) {
    for (; item; item = item->parentItem()) {
        if (item->objectName().startsWith(prefix))
            return true;
    }
    return false;
}

// Matches the base classes, which also covers TextField and TextArea, as these derive from them.
bool isEditableField(const QQuickItem *item) {
    if (!item->inherits("QQuickTextInput") && !item->inherits("QQuickTextEdit"))
        return false;
    return !item->property("readOnly").toBool();
}

} // namespace

// The generator is seeded from the member, as the parameter has been moved from by then. This
// relies on m_options being declared before m_random.
RandomWalk::RandomWalk(Person &person, Options options)
    : m_person(person)
    , m_options(std::move(options))
    , m_random(m_options.seed) {
}

// Flushed at once, so that the line is out before the step acts and possibly crashes.
void RandomWalk::log(const QString &line) const {
    std::fprintf(stderr, "[walk %llu] %s\n", static_cast<unsigned long long>(m_options.seed),
                 line.toUtf8().constData());
    std::fflush(stderr);
}

QList<RandomWalk::Target> RandomWalk::targets() const {
    QList<Target> found;
    QQuickWindow *window = m_person.window();
    for (QQuickItem *item : seenItems(window, true)) {
        Qt::MouseButtons buttons;
        bool field = false;
        if (item->inherits("QQuickMouseArea"))
            buttons = item->acceptedMouseButtons();
        else if (item->inherits("QQuickAbstractButton"))
            buttons = Qt::LeftButton;
        else if (isEditableField(item))
            field = true;
        buttons |= handlerButtons(item);
        // A handler may accept further buttons, but a step sends left or right only; an item left
        // with neither is dropped unless it is a field.
        buttons &= Qt::LeftButton | Qt::RightButton;
        if (!buttons && !field)
            continue;
        // Only what a press at its centre reaches: nothing covers it.
        QQuickItem *reached = itemReachedAt(window, centreOf(item));
        // A press landing on a descendant still counts as reaching the item; one landing on a
        // sibling or an overlay does not.
        if (!reached || (reached != item && !item->isAncestorOf(reached)))
            continue;
        if (insideFileDialog(item))
            continue;
        const QString text = textWithin(item).left(48);
        // The three-argument arg() replaces in a single pass, so a "%1" inside a label stays as it
        // is.
        const QString description = u"%1 «%2» [%3]"_s.arg(classOf(item), text, item->objectName());
        // A substring match over class, text and object name together: "workspace-delete-" catches
        // names by prefix, and «Покинуть» also rules out «Покинуть беседку».
        const bool excluded =
            std::any_of(forbidden.cbegin(), forbidden.cend(),
                        [&](const QString &f) { return description.contains(f); });
        if (excluded)
            continue;
        found.append({item, description, buttons, field});
    }
    return found;
}

// Takes up a whole step: on success the walk goes on with the next index.
bool RandomWalk::recoverSignIn() {
    log(u"the sign-in screen: signing in again"_s);
    if (m_person.signIn(m_options.email, m_options.password))
        return true;
    m_failure = u"could not sign in again"_s;
    return false;
}

bool RandomWalk::step(int index) {
    if (m_person.sees(u"login-screen"_s) && m_person.sees(u"auth-email"_s))
        return recoverSignIn();

    // Out of 100: 0–3 Escape, 4–5 resize, 6 Ctrl+F, and the remaining 93 act on a target.
    const int roll = pick(100);
    if (roll < 4) {
        log(u"step %1: Escape"_s.arg(index));
        m_person.press(Qt::Key_Escape);
        return true;
    }
    if (roll < 6) {
        // True when the window is wide now and is to become narrow. From 1200 it goes to a width
        // of 420–579, and the next resize brings it back to 1200×800.
        const bool narrow = m_person.window()->width() >= 600;
        const QSize size = narrow ? QSize(420 + pick(160), 760) : QSize(1200, 800);
        log(u"step %1: window %2×%3"_s.arg(index).arg(size.width()).arg(size.height()));
        m_person.window()->resize(size);
        return true;
    }
    if (roll < 7) {
        log(u"step %1: Ctrl+F"_s.arg(index));
        m_person.press(Qt::Key_F, Qt::ControlModifier);
        return true;
    }

    const QList<Target> all = targets();
    if (all.isEmpty()) {
        // A page may still be loading; a window that stays empty is a dead end.
        if (++m_idleSteps > 20) {
            m_failure = u"nothing to act on for 20 steps: a dead end"_s;
            m_person.fail(m_failure);
            return false;
        }
        log(u"step %1: nothing to act on; Escape"_s.arg(index));
        m_person.press(Qt::Key_Escape);
        QTest::qWait(250);
        return true;
    }
    // Only a step that finds targets resets the count; Escape, resize and Ctrl+F steps in between
    // leave it unchanged.
    m_idleSteps = 0;
    // A chat's information leaves the list beside it: a person often picks
    // another chat there instead of going back first. Among the many targets
    // of the information pane a uniform pick seldom does, and leaving the
    // pane that way once built the old chat's conversation on the way out.
    QList<Target> candidates = all;
    if (m_person.sees(u"info-*"_s) || m_person.sees(u"direct-info-*"_s)) {
        QList<Target> rows;
        for (const Target &target : all) {
            if (within(target.item, u"chat-row"_s) && !target.field)
                rows.append(target);
        }
        // With 3 rows among 40 targets, a uniform pick hits a row in 7.5% of cases; this raises it
        // to about 54%. The emptiness test comes first, as a pick needs a non-empty list.
        if (!rows.isEmpty() && pick(2) == 0)
            candidates = rows;
    }
    const Target &target = candidates.at(pick(int(candidates.size())));
    if (target.field) {
        const QString text = words.at(pick(int(words.size())));
        const bool enter = pick(3) == 0;
        log(u"step %1: type «%2»%3 into %4"_s.arg(index).arg(
            text, enter ? u" + Enter"_s : QString(), target.description));
        // The click must come first: typing goes to whichever item has focus.
        m_person.clickAt(target.item);
        m_person.type(text);
        if (enter)
            m_person.press(Qt::Key_Return);
        return true;
    }
    Qt::MouseButton button = Qt::LeftButton;
    // An item taking only the right button gets a right click; one taking both gets it one time in
    // four.
    if (!(target.buttons & Qt::LeftButton) || ((target.buttons & Qt::RightButton) && pick(4) == 0))
        button = Qt::RightButton;
    // Used for the log line only; the click is given the item.
    const QPoint at = centreOf(target.item).toPoint();
    log(u"step %1: %2 %3 at %4,%5 (of %6)"_s.arg(index)
            .arg(button == Qt::RightButton ? u"right-click"_s : u"click"_s, target.description)
            .arg(at.x())
            .arg(at.y())
            .arg(all.size()));
    m_person.clickAt(target.item, button);
    return true;
}

bool RandomWalk::run() {
    log(u"replay: VELMORIX_WALK_SEED=%1 VELMORIX_WALK_STEPS=%2"_s.arg(m_options.seed)
            .arg(m_options.steps));
    for (int index = 1; index <= m_options.steps; ++index) {
        if (!step(index)) {
            log(u"failed at step %1: %2"_s.arg(index).arg(m_failure));
            return false;
        }
        // Set once the step has succeeded, so a failing step is not counted, while one after which
        // the event loop stalls is.
        m_done = index;
        // Lets the step's work run: a short, varied pause, then a check that
        // the event loop still turns.
        QTest::qWait(20 + pick(200));
        // A zero timer fires only when the event loop processes events, so the flag proves a turn;
        // up to 30 seconds are allowed for slow work.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        if (!QTest::qWaitFor([&] { return turned; }, 30000)) {
            m_failure = u"the event loop stopped turning"_s;
            return false;
        }
    }
    log(u"%1 steps done"_s.arg(m_done));
    return true;
}

} // namespace velmorix::journeys
