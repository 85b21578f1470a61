#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmorix::journeys {

class Person;

// A seeded random walk over one person's app: each step clicks something a
// person could click on the current page, or types into a field, presses
// Escape or changes the window's width. It never acts on what would end the
// walk for good (deleting the account, leaving a group) and signs in again
// when the app shows the sign-in screen. Every step is printed before it
// runs, so that a crash names the steps that led to it.
class RandomWalk final {
public:
    struct Options {
        quint64 seed = 0;
        int steps = 0;
        QString email;
        QString password;
    };

    RandomWalk(Person &person, Options options);

    // Runs the walk; false with `failure()` when the app stopped answering,
    // reached a dead end or could not sign in again.
    bool run();
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] int stepsDone() const { return m_done; }

    // What the walk may act on at this moment.
    struct Target {
        QPointer<QQuickItem> item;
        QString description;
        Qt::MouseButtons buttons;
        bool field = false;
    };
    [[nodiscard]] QList<Target> targets() const;

private:
    bool step(int index);
    bool recoverSignIn();
    void log(const QString &line) const;
    int pick(int count) { return int(m_random.bounded(quint32(count))); }

    Person &m_person;
    Options m_options;
    QRandomGenerator m_random;
    QString m_failure;
    int m_done = 0;
    int m_idleSteps = 0;
};

} // namespace velmorix::journeys
