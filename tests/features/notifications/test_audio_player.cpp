#include "features/notifications/audio_sound_output.h"
#include "support/await_task.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// The real player over the bundled sounds.
class TestAudioPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensEachBundledSound_data() {
        QTest::addColumn<MessageSound>("sound");
        QTest::newRow("received") << MessageSound::received;
        QTest::newRow("sent") << MessageSound::sent;
    }
    void opensEachBundledSound() {
        QFETCH(MessageSound, sound);
        const std::shared_ptr<SoundClip> clip =
            test::awaitTask(AudioSoundOutput::openPlayer(sound));
        QVERIFY(clip);
        test::awaitTask(clip->rewind());
        test::awaitTask(clip->dispose());
    }

    // A sent message plays its sound; with no output device there is
    // nothing to hear, and playing must not bring the app down.
    void playsNothingWithoutADevice() {
        if (!QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("this machine has a sound device");
        const std::shared_ptr<SoundClip> clip =
            test::awaitTask(AudioSoundOutput::openPlayer(MessageSound::sent));
        test::awaitTask(clip->rewind());
        test::awaitTask(clip->resume());
        QTest::qWait(500);
        test::awaitTask(clip->dispose());
    }
};

QTEST_GUILESS_MAIN(TestAudioPlayer)
#include "test_audio_player.moc"
