#include "features/notifications/audio_sound_output.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// The real player over the bundled sounds; loads them but never plays.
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
};

QTEST_GUILESS_MAIN(TestAudioPlayer)
#include "test_audio_player.moc"
