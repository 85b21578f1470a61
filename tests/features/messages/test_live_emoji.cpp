/*
 * Checks the way from an emoji to its animation, and then when that animation plays. Names are
 * looked up in a small fixture catalogue, files and unpacking are tried on bundled assets, and the
 * playback tests feed a state with load, view and tap events and count its two signals. Autoplay
 * needs an arrival that is fresh, in view and loaded, whichever of the last two comes first; a tap
 * needs no fresh arrival.
 */
#include "features/messages/domain/reaction_catalogue.h"
#include "features/messages/presentation/live_emoji.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// One entry for each case the lookup must tell apart: tones allowed, tones refused, a key that
// carries fe0f, and a name that is rejected.
const EmojiCatalogue fixture = emojiCatalogueFrom(R"({
    "1f44d": {"name": "thumbsUp", "tones": true},
    "1f525": {"name": "fire", "tones": false},
    "270c_fe0f": {"name": "victory", "tones": true},
    "1f600": {"name": "../../etc/passwd"}
})");

// A state over a thumbs-up whose fresh arrival answers from `fresh`, counting
// the questions.
struct Rig {
    explicit Rig(bool fresh, const QString &emoji = u"👍"_s)
        : fresh(fresh) {
        state.setCacheFolder(dir.path());
        // Installed before setEmoji(), so no question can slip past the count. The exchange
        // answers true once at most, and this-> is needed because the bare name would mean the
        // constructor's parameter.
        state.freshArrivalForTests = [this] {
            ++asked;
            return std::exchange(this->fresh, false);
        };
        state.setEmoji(emoji);
    }
    QTemporaryDir dir;
    LiveEmojiState state;
    bool fresh;
    int asked = 0;
    // The spies are declared after the state they watch and built before the constructor body
    // runs, so they would also count signals sent by setEmoji().
    QSignalSpy plays{&state, &LiveEmojiState::playFromStart};
    QSignalSpy rests{&state, &LiveEmojiState::restAtEnd};
};

} // namespace

class TestLiveEmoji : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void animationNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"👍"_s << u"thumbsUp"_s;
        QTest::newRow("blanks around") << u"  👍 \n"_s << u"thumbsUp"_s;
        QTest::newRow("toned, tones allowed") << u"👍🏽"_s << u"thumbsUpMedium"_s;
        QTest::newRow("lightest tone") << u"👍🏻"_s << u"thumbsUpLight"_s;
        QTest::newRow("darkest tone") << u"👍🏿"_s << u"thumbsUpDark"_s;
        // A tone the entry does not allow gives no name at all, not the untoned fire.
        QTest::newRow("toned, no tones") << u"🔥🏽"_s << QString();
        // The text has no U+FE0F but the key is 270c_fe0f, so the lookup must still find the entry
        // once the tone is set aside.
        QTest::newRow("toned, found with U+FE0F") << u"✌🏾"_s << u"victoryMediumDark"_s;
        QTest::newRow("with U+FE0F") << u"✌️"_s << u"victory"_s;
        QTest::newRow("not in the catalogue") << u"🦔"_s << QString();
        QTest::newRow("two emoji") << u"👍👍"_s << QString();
        QTest::newRow("empty") << u"  "_s << QString();
        // A name that could leave the folder never enters the catalogue.
        QTest::newRow("unsafe name") << u"😀"_s << QString();
    }

    void animationNames() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(emojiAnimationAsset(text, fixture).value_or(QString()), name);
    }

    void defaultReactionsAnimate() {
        QTemporaryDir dir;
        for (const QString &emoji : ReactionCatalogue::defaultReactions()) {
            const auto name = emojiAnimationAsset(emoji, emojiCatalogue());
            QVERIFY2(name, qPrintable(emoji));
            const QUrl file = emojiAnimationFile(*name, dir.path());
            QVERIFY2(!file.isEmpty(), qPrintable(*name));
            QFile unpacked(file.toLocalFile());
            QVERIFY(unpacked.open(QIODevice::ReadOnly));
            // Broken JSON parses to an empty object, so the two checks below catch that too; op is
            // a Lottie animation's end frame.
            const QJsonObject lottie = QJsonDocument::fromJson(unpacked.readAll()).object();
            QVERIFY(lottie.value(u"layers"_s).isArray());
            QVERIFY(lottie.value(u"op"_s).toDouble() > 0);
        }
        // Unpacked once: a second ask reuses the file.
        const QUrl again = emojiAnimationFile(u"fire"_s, dir.path());
        QVERIFY(QFile::exists(again.toLocalFile()));
        // Only names of the catalogue's shape, and only bundled ones.
        QVERIFY(emojiAnimationFile(u"../fire"_s, dir.path()).isEmpty());
        // This name has the right shape, and animationNames() gets it from the fixture, yet no
        // file is found for it: a name alone does not promise a file.
        QVERIFY(emojiAnimationFile(u"thumbsUpMedium"_s, dir.path()).isEmpty());
    }

    void gunzipRefusesBrokenInput() {
        QFile packed(u":/Velmorix/Messages/assets/emoji/fire.json.gz"_s);
        QVERIFY(packed.open(QIODevice::ReadOnly));
        const QByteArray bytes = packed.readAll();
        const auto whole = gunzip(bytes, 1 << 20);
        QVERIFY(whole && whole->startsWith('{'));
        // Half a stream is refused outright, not returned as a partial result. The same goes below
        // for output larger than the limit, here 16 bytes.
        QVERIFY(!gunzip(bytes.left(bytes.size() / 2), 1 << 20));
        QVERIFY(!gunzip(bytes, 16));
        QVERIFY(!gunzip("not gzip", 1 << 20));
    }

    void historyNeverAutoplays() {
        Rig rig(false);
        QVERIFY(rig.state.animated());
        rig.state.geometryChanged(true, false);
        rig.state.loaded(true, false);
        QCOMPARE(rig.plays.size(), 0);
        QCOMPARE(rig.rests.size(), 1); // rests on its last frame
        rig.state.tapped();
        QCOMPARE(rig.plays.size(), 1);
    }

    void arrivalPlaysOnceWhenItComesIntoView() {
        Rig rig(true);
        rig.state.loaded(false, false);
        rig.state.geometryChanged(false, false);
        QCOMPARE(rig.asked, 0); // not asked while out of view
        rig.state.geometryChanged(true, false);
        QCOMPARE(rig.plays.size(), 1);
        // Scrolled out while playing: it stops on the last frame.
        const qsizetype rests = rig.rests.size();
        rig.state.geometryChanged(false, true);
        QCOMPARE(rig.rests.size(), rests + 1);
        // Back in view: no second autoplay, and fresh arrival was asked once.
        rig.state.geometryChanged(true, false);
        QCOMPARE(rig.plays.size(), 1);
        QCOMPARE(rig.asked, 1);
    }

    void arrivalSeenBeforeTheAnimationLoaded() {
        Rig rig(true);
        rig.state.geometryChanged(true, false);
        QCOMPARE(rig.plays.size(), 0); // the length is not known yet
        // The view came first here, so loading is what releases the play: it was postponed, not
        // lost.
        rig.state.loaded(true, false);
        QCOMPARE(rig.plays.size(), 1);
    }

    void reducedMotionShowsTheGlyph() {
        Rig rig(true);
        rig.state.setReducedMotion(true);
        QVERIFY(!rig.state.animated());
        rig.state.loaded(true, false);
        rig.state.geometryChanged(true, false);
        rig.state.tapped();
        QCOMPARE(rig.plays.size(), 0);
        // The fresh mark is still taken, so it cannot play later.
        QCOMPARE(rig.asked, 1);
    }

    void emojiWithoutAnimationStaysStatic() {
        Rig rig(true, u"🦔"_s);
        QVERIFY(!rig.state.animated());
        rig.state.geometryChanged(true, false);
        // Without an animation the fresh mark is left alone even in view, unlike under reduced
        // motion.
        QCOMPARE(rig.asked, 0);
    }
};

QTEST_MAIN(TestLiveEmoji)
#include "test_live_emoji.moc"
