/*
 * Feeds GazeboVoiceActivityDetector levels at made-up times and checks its yes or no. The detector
 * carries a noise floor, a learning window and a hang-over from sample to sample, so samples go in
 * by rising time and each data row gets a fresh detector.
 */
#include "features/gazebos/call/gazebo_voice_activity_detector.h"

#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;

struct TimedSample {
    int atMs;
    double level;
    bool speaking;
};
using Samples = QList<TimedSample>;
Q_DECLARE_METATYPE(Samples)

class TestGazeboVoiceActivityDetector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void samples_data() {
        QTest::addColumn<Samples>("samples");
        QTest::newRow("the learning window answers false however loud; 450 ms is judged")
            << Samples{{0, 0.0, false}, {200, 1.0, false}, {449, 0.9, false}, {450, 0.9, true}};
        QTest::newRow("silent room: minimum thresholds, equal counts as voice")
            << Samples{{0, 0.0, false}, {500, 0.024, false}, {575, 0.025, true}};
        // 0.016 is below the 0.025 needed to start but above the 0.015 needed to go on, so it
        // renews the hang-over: 800 + 260 = 1060.
        QTest::newRow("once speaking, the lower threshold keeps it") << Samples{{0, 0.0, false},
                                                                                {500, 0.03, true},
                                                                                {800, 0.016, true},
                                                                                {1059, 0.0, true},
                                                                                {1060, 0.0, false}};
        QTest::newRow("hang-over ends at 260 ms")
            << Samples{{0, 0.0, false}, {500, 0.5, true}, {759, 0.0, true}, {760, 0.0, false}};
        // The last sample comes 500 ms after the voice, past the 260 ms hang-over.
        QTest::newRow("levels are clamped")
            << Samples{{0, -3.0, false}, {500, 7.0, true}, {1000, -1.0, false}};
        // After the loud 1.0 the start threshold is above 0.057 at 500 ms and no more than 0.059
        // at 600 ms, instead of 0.025.
        QTest::newRow("a loud sample in the window raises the floor to at most 0.04")
            << Samples{{0, 1.0, false}, {500, 0.057, false}, {600, 0.059, true}};
    }

    void samples() {
        QFETCH(Samples, samples);
        GazeboVoiceActivityDetector detector;
        const Instant start = fromEpochMillis(1'700'000'000'000);
        for (const auto &s : samples)
            QVERIFY2(detector.sample(start + std::chrono::milliseconds(s.atMs), s.level) ==
                         s.speaking,
                     qPrintable(QString::number(s.atMs)));
    }

    void speakingFreezesTheFloorAndResetForgets() {
        GazeboVoiceActivityDetector detector;
        const Instant start = fromEpochMillis(1'700'000'000'000);
        detector.sample(start, 0.01);
        detector.sample(start + 500ms, 0.5);
        const auto floor = detector.noiseFloor();
        detector.sample(start + 600ms, 0.02); // hang-over
        QCOMPARE(detector.noiseFloor(), floor);
        detector.reset();
        QVERIFY(!detector.noiseFloor());
        QCOMPARE(detector.startThreshold(), 0.025);
        QCOMPARE(detector.continueThreshold(), 0.015);
        // After the reset this counts as a first sample, so a new learning window opens and even
        // 1.0 answers false.
        QVERIFY(!detector.sample(start + 700ms, 1.0));
    }
};

QTEST_GUILESS_MAIN(TestGazeboVoiceActivityDetector)
#include "test_gazebo_voice_activity_detector.moc"
