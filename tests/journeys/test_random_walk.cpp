// The seeded random walk over the whole app (see RandomWalk). The short,
// fixed walk runs with the tests; scripts/soak runs long ones:
//   VELMORIX_WALK_SEED=<n> VELMORIX_WALK_STEPS=<n> test_random_walk

#include "journey.h"
#include "random_walk.h"

#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Qt::StringLiterals;
using namespace velmorix::journeys;

namespace {

quint64 fromEnvironment(const char *name, quint64 fallback) {
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

// Aborts the process when the event loop stops for this long, so that a
// hang ends with a backtrace and the printed steps instead of a timeout.
class Watchdog final {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
            while (!m_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (std::chrono::steady_clock::now() - beat() > limit) {
                    std::fprintf(stderr, "[walk] the app stopped answering\n");
                    std::abort();
                }
            }
        }) {}
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }
    void feed() { m_last = std::chrono::steady_clock::now().time_since_epoch().count(); }

private:
    std::chrono::steady_clock::time_point beat() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_last));
    }
    std::atomic<bool> m_stop = false;
    std::atomic<std::chrono::steady_clock::rep> m_last =
        std::chrono::steady_clock::now().time_since_epoch().count();
    std::thread m_thread;
};

} // namespace

class TestRandomWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walk() {
        const quint64 seed = fromEnvironment("VELMORIX_WALK_SEED", 20261215);
        const int steps = int(fromEnvironment("VELMORIX_WALK_STEPS", 250));
        JourneyWorld world;
        QVERIFY(world.start());
        Person *demo = world.addPerson(u"demo"_s);
        QVERIFY(demo);
        QVERIFY(demo->signIn(demoEmail, demoPassword));

        Watchdog watchdog(std::chrono::seconds(120));
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&watchdog] { watchdog.feed(); });
        beat.start(1000);

        RandomWalk walk(*demo, {seed, steps, demoEmail, demoPassword});
        const bool clean = walk.run();
        QVERIFY2(clean, qPrintable(u"seed %1, after %2 steps: %3"_s.arg(seed)
                                       .arg(walk.stepsDone())
                                       .arg(walk.failure())));
    }
};

VELMORIX_JOURNEY_MAIN(TestRandomWalk)
#include "test_random_walk.moc"
