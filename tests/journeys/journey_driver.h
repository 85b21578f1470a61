#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

namespace velmorix::journeys {

class JourneyClient;

// Finds what a person sees in a window and acts on it with real mouse and
// key events. Only visible, enabled items inside the window count; text is
// what a Text, a text field or a control shows.
//
// The acting calls wait for their item (a generous limit, never a fixed
// sleep) and answer false after saying why, with what was on screen and a
// screenshot, so that a journey reads `QVERIFY(person.click(u"Команда"_s))`.
class Person final {
public:
    explicit Person(JourneyClient &client);

    [[nodiscard]] QQuickWindow *window() const;
    [[nodiscard]] QString name() const;

    // The first item whose objectName is `key`, else whose shown text is
    // exactly `key`, else whose shown text contains it; "name*" is the first
    // whose objectName starts with "name", "@name=text" the one of that
    // objectName showing exactly that text. Null when none.
    [[nodiscard]] QQuickItem *find(const QString &key) const { return findIn({}, key); }
    // The same among the items inside the first seen item whose objectName
    // starts with `scope` ("open-chat-" is whichever chat is open).
    [[nodiscard]] QQuickItem *findIn(const QString &scope, const QString &key) const;
    // Every text on screen, in tree order.
    [[nodiscard]] QStringList visibleTexts() const;
    [[nodiscard]] bool sees(const QString &text) const { return find(text) != nullptr; }

    bool waitToSee(const QString &key, int timeoutMs = defaultTimeout) {
        return waitToSeeIn({}, key, timeoutMs);
    }
    bool waitToSeeIn(const QString &scope, const QString &key, int timeoutMs = defaultTimeout);
    bool waitGone(const QString &key, int timeoutMs = defaultTimeout) {
        return waitGoneIn({}, key, timeoutMs);
    }
    bool waitGoneIn(const QString &scope, const QString &key, int timeoutMs = defaultTimeout);

    bool click(const QString &key, int timeoutMs = defaultTimeout);
    bool rightClick(const QString &key, int timeoutMs = defaultTimeout);
    // Clicks `key` inside the scope (see findIn).
    bool clickIn(const QString &scope, const QString &key, int timeoutMs = defaultTimeout) {
        return clickWith(scope, key, Qt::LeftButton, timeoutMs);
    }
    bool rightClickIn(const QString &scope, const QString &key, int timeoutMs = defaultTimeout) {
        return clickWith(scope, key, Qt::RightButton, timeoutMs);
    }
    bool clickAt(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    bool hover(const QString &key, int timeoutMs = defaultTimeout);
    // Scrolls the wheel over `scope` until `key` shows in it, as a person
    // looks for something further up (`up`) or down a list.
    bool scrollToSeeIn(const QString &scope, const QString &key, bool up = true);
    // Clicks the row `key` of the list `scope`; a row that is not on screen
    // is looked up by typing its name into `searchField`, which is emptied
    // again afterwards.
    bool pickIn(const QString &scope, const QString &key, const QString &searchField);
    // Empties the text field `key`.
    bool clear(const QString &key);
    // Types into the focused item, one key event per character.
    void type(const QString &text);
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Clicks the field `key`, then types `text`.
    bool fill(const QString &key, const QString &text, int timeoutMs = defaultTimeout);

    // Signs in with e-mail and password through the login screen and waits
    // for the home screen.
    bool signIn(const QString &email, const QString &password);

    // Saves the window as <output>/<name>.png; answers the path.
    QString screenshot(const QString &name) const;
    // Logs why a step failed with what was on screen and a screenshot;
    // answers false.
    bool fail(const QString &why) const;

    static constexpr int defaultTimeout = 30000;

private:
    bool clickWith(const QString &scope, const QString &key, Qt::MouseButton button, int timeoutMs);

    JourneyClient &m_client;
};

// The shown text of an item ("" for one that shows none).
[[nodiscard]] QString shownText(const QQuickItem *item);
// Whether a person can see `item`: visible, opaque enough, enabled, its
// centre inside the window and inside every clipping ancestor.
[[nodiscard]] bool seenByPerson(const QQuickItem *item, bool mustBeEnabled = true);
// Every item a person can see, in tree order, popups included.
[[nodiscard]] QList<QQuickItem *> seenItems(QQuickWindow *window, bool mustBeEnabled = true);
// The item that a press at `scenePoint` reaches first: the topmost visible,
// enabled item there that takes mouse buttons or has a pointer handler.
[[nodiscard]] QQuickItem *itemReachedAt(QQuickWindow *window, QPointF scenePoint);
[[nodiscard]] QPointF centreOf(const QQuickItem *item);

// Where screenshots of failed steps go.
[[nodiscard]] QString screenshotFolder();

} // namespace velmorix::journeys
