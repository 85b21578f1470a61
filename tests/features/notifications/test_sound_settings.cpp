/*
 * Checks how the sound switch follows the signed-in user and survives a slow or broken store. Rig
 * joins a real SoundSettings to a FakeStore and a user id that the test can change; reload() then
 * reads that user's value, and setEnabled() changes it and writes it back. Each change signal is
 * recorded along with the value it showed. The last test leaves the fakes aside and runs the real
 * preference store on a temporary ini file.
 */
#include "core/errors.h"
#include "features/notifications/sound_preference_store.h"
#include "features/notifications/sound_settings.h"
#include "support/await_task.h"

#include <QCoroSignal>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Starts open, so reads pass straight through unless a test closes it first.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() {
        isOpen = true;
        Q_EMIT opened();
    }
    bool isOpen = true;
Q_SIGNALS:
    void opened();
};

class FakeStore final : public SoundPreferenceStore {
public:
    // Counts the call even if it fails later. The local copy of the pointer keeps the gate alive
    // during the wait, and values is looked up only after it, so the answer is what the map holds
    // at that moment.
    QCoro::Task<std::optional<bool>> read(QString userId) override {
        ++reads;
        auto gate = readGate;
        if (!gate->isOpen)
            co_await qCoro(gate.get(), &Gate::opened);
        if (failReads)
            throw std::runtime_error("disk on fire");
        const auto it = values.find(userId);
        co_return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    // Only logs the write: values stays as it was, so a later read does not see it. A failing
    // write leaves no entry.
    QCoro::Task<void> write(QString userId, bool enabled) override {
        if (failWrites)
            throw std::runtime_error("read-only");
        writes.emplace_back(userId, enabled);
        co_return;
    }

    std::map<QString, bool> values;
    std::vector<std::pair<QString, bool>> writes;
    std::shared_ptr<Gate> readGate = std::make_shared<Gate>();
    int reads = 0;
    bool failReads = false;
    bool failWrites = false;
};

// The lambda shares the user string, so assigning to *user changes who is signed in, but the
// settings take no notice until reload() is called. The connection captures this, so a Rig has to
// stay where it was built.
struct Rig {
    std::shared_ptr<QString> user = std::make_shared<QString>();
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    SoundSettings settings{[user = user] { return *user; }, store};
    QSignalSpy spy{&settings, &SoundSettings::changed};
    std::vector<bool> seen;

    Rig() {
        QObject::connect(&settings, &SoundSettings::changed, &settings,
                         [this] { seen.push_back(settings.enabled()); });
    }
};

} // namespace

class TestSoundSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reloadFollowsTheSignedInUser() {
        Rig rig;
        QVERIFY(rig.settings.enabled());
        QCOMPARE(rig.store->reads, 0); // nobody signed in yet

        rig.store->values = {{u"alice"_s, false}, {u"bob"_s, false}};
        *rig.user = u"alice"_s;
        test::awaitTask(rig.settings.reload());
        // The default, true, was already showing, so alice's stored false is the only change
        // announced.
        QCOMPARE(rig.seen, std::vector{false});
        test::awaitTask(rig.settings.reload()); // same user: nothing read
        QCOMPARE(rig.store->reads, 1);

        // The default is shown first, then the stored value.
        *rig.user = u"bob"_s;
        test::awaitTask(rig.settings.reload());
        QCOMPARE(rig.seen, (std::vector{false, true, false}));

        *rig.user = u"carol"_s; // nothing stored: the default
        test::awaitTask(rig.settings.reload());
        QVERIFY(rig.settings.enabled());
    }

    // The read for alice is held at the gate and will answer true. The switch made meanwhile is
    // newer, so the late answer has to be dropped, or it would undo what the user just chose.
    void aSwitchDuringAReadWins() {
        Rig rig;
        rig.store->values = {{u"alice"_s, true}};
        rig.store->readGate->isOpen = false;
        *rig.user = u"alice"_s;
        auto reload = rig.settings.reload();
        test::awaitTask(rig.settings.setEnabled(false));
        rig.store->readGate->open();
        test::awaitTask(std::move(reload));
        QVERIFY(!rig.settings.enabled());
        QCOMPARE(rig.store->writes, (std::vector{std::pair{u"alice"_s, false}}));
    }

    void switchingWithoutAUserWritesNothing() {
        Rig rig;
        test::awaitTask(rig.settings.setEnabled(false));
        QVERIFY(!rig.settings.enabled());
        QCOMPARE(rig.spy.count(), 1);
        QVERIFY(rig.store->writes.empty());
        test::awaitTask(rig.settings.setEnabled(false)); // unchanged: no notice
        QCOMPARE(rig.spy.count(), 1);
    }

    // The stored false cannot be read, so the default of true stays. The failed write is only
    // logged: the switch still takes effect, and neither error reaches the caller.
    void storageFailuresKeepTheValueInMemory() {
        Rig rig;
        rig.store->values = {{u"alice"_s, false}};
        rig.store->failReads = true;
        *rig.user = u"alice"_s;
        QTest::ignoreMessage(QtInfoMsg,
                             "[sounds] preference unreadable, using the default: disk on fire");
        test::awaitTask(rig.settings.reload());
        QVERIFY(rig.settings.enabled());

        rig.store->failWrites = true;
        QTest::ignoreMessage(QtInfoMsg, "[sounds] preference not saved: read-only");
        test::awaitTask(rig.settings.setEnabled(false));
        QVERIFY(!rig.settings.enabled());
    }

    // The value is kept as the text "false" or "true" under a key ending in the user id. No entry
    // reads as nullopt, whereas other text such as "loud" throws a FormatException.
    void preferencesKeepOneValuePerUser() {
        QTemporaryDir dir;
        QSettings ini(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        SharedPreferencesSoundStore store(&ini);
        QCOMPARE(test::awaitTask(store.read(u"u1"_s)), std::nullopt);
        test::awaitTask(store.write(u"u1"_s, false));
        test::awaitTask(store.write(u"u2"_s, true));

        QSettings reopened(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        QCOMPARE(reopened.value(u"sounds.inApp.u1"_s).toString(), u"false"_s);
        SharedPreferencesSoundStore again(&reopened);
        QCOMPARE(test::awaitTask(again.read(u"u1"_s)), std::optional(false));
        QCOMPARE(test::awaitTask(again.read(u"u2"_s)), std::optional(true));

        reopened.setValue(u"sounds.inApp.u3"_s, u"loud"_s);
        (void)test::awaitFailure<FormatException>(again.read(u"u3"_s));
    }
};

QTEST_GUILESS_MAIN(TestSoundSettings)
#include "test_sound_settings.moc"
