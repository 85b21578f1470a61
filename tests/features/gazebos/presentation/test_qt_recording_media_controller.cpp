#include "fakes/fake_backend.h"
#include "fakes/fake_recording_files.h"
#include "fakes/recording_audio.h"
#include "features/gazebos/presentation/qt_recording_media_controller.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The recording player's media on the real Qt Multimedia player, with a
// generated WAV served on loopback.
class TestQtRecordingMediaController : public QObject {
    Q_OBJECT

    FakeBackend m_server;
    QNetworkAccessManager m_network;

    QUrl url(const QString &path) const {
        return QUrl(u"http://127.0.0.1:"_s + QString::number(m_server.port()) + path);
    }

private Q_SLOTS:
    void initTestCase() {
        m_server.route("GET", u"/media/tone.wav"_s,
                       FakeResponse::raw(200, generatedRecording(4s, {{0ms, 3s, 440}}),
                                         {{"Content-Type", "audio/wav"}}));
        m_server.route("GET", u"/media/gone.wav"_s, FakeResponse::error(403, u"expired"_s));
        m_server.route("GET", u"/media/moved.wav"_s,
                       FakeResponse::empty(302, {{"Location", "/media/tone.wav"}}));
        m_server.route("GET", u"/media/stalled.wav"_s, FakeResponse::neverAnswer());
        m_server.route(
            "GET", u"/media/noise.wav"_s,
            FakeResponse::raw(200, QByteArray(4096, 'x'), {{"Content-Type", "audio/wav"}}));
    }

    // Loaded means ready to play; a seek is done once the position shows it.
    void initialisesSeeksAndPlays() {
        QtRecordingMediaController media(url(u"/media/tone.wav"_s), &m_network);
        awaitTask(media.initialise());
        QCOMPARE(media.position(), 0ms);
        QVERIFY(!media.playing());
        QVERIFY(!media.errorDescription());

        awaitTask(media.seekTo(1500ms));
        QVERIFY2(std::abs(media.position().count() - 1500) < 250,
                 qPrintable(QString::number(media.position().count())));

        // Without a sound device (as on a machine without a sound server)
        // the player would stand still while it reports playing: it refuses.
        if (QMediaDevices::audioOutputs().isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(RecordingSoundUnavailable, awaitTask(media.play()));
            QVERIFY(!media.playing());
        } else {
            QSignalSpy changes(&media, &RecordingMediaController::changed);
            awaitTask(media.play());
            QTRY_VERIFY(media.playing());
            QVERIFY(!changes.isEmpty());
            awaitTask(media.pause());
            QTRY_VERIFY(!media.playing());
        }

        awaitTask(media.seekTo(0ms));
        QVERIFY(media.position() < 250ms);
    }

    // The dev backend's recordings over TLS: this build trusts its
    // certificate; a key that was never handed out is refused.
    void playsSignedAddressesOverTls() {
        QFile certFile(QStringLiteral(VELMORIX_DEV_TLS_CERT));
        QFile keyFile(QStringLiteral(VELMORIX_DEV_TLS_KEY));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            QSKIP("no certificate in this build (openssl missing)");
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        FakeRecordingFiles files(generatedRecording(2s, {{0ms, 1s, 440}}), tls);
        QVERIFY(files.port());

        const auto [address, expiresAt] = files.addressFor(u"s1"_s);
        QVERIFY(address.startsWith(u"https://127.0.0.1:"_s));
        QVERIFY(expiresAt > systemNow());
        QtRecordingMediaController media{QUrl(address), &m_network};
        awaitTask(media.initialise());
        QVERIFY(!media.errorDescription());

        QtRecordingMediaController forged{
            QUrl(address.left(address.lastIndexOf(u'/')) + u"/forged"_s), &m_network};
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(forged.initialise()));
    }

    // The player closes (its page left) while a download or a seek waits,
    // or the page's network goes while the recording downloads: the wait
    // ends at once instead of holding its caller for good on something that
    // will never answer.
    void waitsEndWhenTheirOwnersGo_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("seeking");
        QTest::addColumn<bool>("networkGoes");
        QTest::newRow("download, player closed") << u"/media/stalled.wav"_s << false << false;
        QTest::newRow("download, network gone") << u"/media/stalled.wav"_s << false << true;
        QTest::newRow("seek, player closed") << u"/media/tone.wav"_s << true << false;
    }
    void waitsEndWhenTheirOwnersGo() {
        QFETCH(QString, path);
        QFETCH(bool, seeking);
        QFETCH(bool, networkGoes);
        m_server.clearRequests();
        auto network = std::make_unique<QNetworkAccessManager>();
        auto media = std::make_unique<QtRecordingMediaController>(url(path), network.get());
        auto outcome = std::make_shared<detail::Outcome<void>>();
        if (seeking) {
            awaitTask(media->initialise());
            // Past the end: the position never gets there, so the seek waits.
            (void)detail::drive(media->seekTo(60s), outcome);
            drainEvents();
        } else {
            (void)detail::drive(media->initialise(), outcome);
            QTRY_COMPARE(m_server.requestsTo("GET", path).size(), 1);
        }
        QVERIFY(!outcome->done);
        if (networkGoes)
            network.reset();
        else
            media.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 1000);
        QCOMPARE(bool(outcome->error), !seeking);
    }

    // An expired address, a redirect and bytes that are no sound all fail
    // the loading; nothing plays.
    void refusedSources_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("error status") << u"/media/gone.wav"_s;
        QTest::newRow("redirect") << u"/media/moved.wav"_s;
        QTest::newRow("not audio") << u"/media/noise.wav"_s;
    }
    void refusedSources() {
        QFETCH(QString, path);
        QtRecordingMediaController media(url(path), &m_network);
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(media.initialise()));
        QVERIFY(!media.playing());
    }
};

QTEST_MAIN(TestQtRecordingMediaController)
#include "test_qt_recording_media_controller.moc"
