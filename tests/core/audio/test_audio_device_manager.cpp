/*
 * Tests how the audio device manager lists, refreshes and selects devices, and how the permission
 * and test-sound calls travel to a host handler. Timing cases run against a scripted backend whose
 * delays are set against the manager's own time limit; the channel cases use the LiveKit backend
 * with a messenger whose handlers the test installs. The mapping cases call a static function on
 * plain lists and need no backend. The last case enumerates the devices of the machine it runs on.
 */
#include "core/audio/audio_device_manager.h"
#include "core/audio/livekit_audio_device_backend.h"
#include "core/bounded_wait.h"
#include "core/channels/channel_names.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
MediaDeviceInfo input(QString id, QString label) {
    return {std::move(id), std::move(label), u"audioinput"_s, {}};
}
MediaDeviceInfo output(QString id, QString label) {
    return {std::move(id), std::move(label), u"audiooutput"_s, {}};
}

QStringList ids(const std::vector<GazeboAudioDevice> &devices) {
    QStringList out;
    for (const auto &d : devices)
        out << d.deviceId;
    return out;
}

// A backend whose enumerations the test answers one by one.
class ScriptedBackend final : public AudioDeviceBackend {
public:
    // Delay and list for each enumeration in turn; the last entry repeats once the others are used
    // up. It needs at least one entry before enumerate() runs, since at() throws on an empty
    // vector.
    std::vector<std::pair<std::chrono::milliseconds, MediaDeviceList>> answers;
    std::optional<QString> input;
    QVariant permissionAnswer = true;
    // Enumerations that have given their answer, waited for or not.
    int answered = 0;

    QCoro::Task<MediaDeviceList> enumerate() override {
        // With two answers, calls 0, 1 and 2 take entries 0, 1 and 1.
        auto [delay, list] = answers.at(std::min(m_calls++, answers.size() - 1));
        co_await delayFor(delay);
        ++answered;
        co_return list;
    }
    std::optional<QString> selectedInputId() const override { return input; }
    std::optional<QString> selectedOutputId() const override { return std::nullopt; }
    QCoro::Task<MicrophonePermissionStatus> requestMicrophonePermission() override {
        // The type is checked before the value, because QVariant would also turn a non-empty
        // string such as "yes" into true.
        co_return permissionAnswer.typeId() == QMetaType::Bool &&permissionAnswer.toBool()
            ? MicrophonePermissionStatus::granted
            : MicrophonePermissionStatus::denied;
    }
    QCoro::Task<void> openMicrophoneSettings() override { co_return; }
    QCoro::Task<void> playTest(QString, double) override { co_return; }

private:
    std::size_t m_calls = 0;
};

using Devices = MediaDeviceList;
} // namespace

// QTest::addColumn and QFETCH carry these types through QVariant, which needs them declared as
// meta types.
Q_DECLARE_METATYPE(Devices)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestAudioDeviceManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapDevices_data() {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<std::optional<QString>>("effective");
        // "Mic" and "mic " count as the same label once trimmed and compared without case. The
        // entry with the id "default" gives way to the concrete one.
        QTest::newRow("default first, concrete wins in its place")
            << Devices{input(u"default"_s, u"Mic"_s), input(u"hw"_s, u"mic "_s)}
            << std::optional<QString>() << QStringList{u"hw"_s} << std::optional<QString>(u"hw"_s);
        QTest::newRow("concrete first stays")
            << Devices{input(u"hw"_s, u"Mic"_s), input(u"default"_s, u"Mic"_s)}
            << std::optional<QString>(u"default"_s) << QStringList{u"hw"_s}
            << std::optional<QString>(u"hw"_s);
        // Both "USB" entries share a label, so one has to go; the selection decides for b although
        // a comes first.
        QTest::newRow("twins: the selected second stays")
            << Devices{input(u"a"_s, u"USB"_s), input(u"b"_s, u"USB"_s), input(u"c"_s, u"Cam"_s)}
            << std::optional<QString>(u"b"_s) << QStringList{u"b"_s, u"c"_s}
            << std::optional<QString>(u"b"_s);
        // The blank id, the blank label and the output all drop out of the inputs. The one device
        // left becomes the effective selection although none was asked for.
        QTest::newRow("blank ids and labels never appear")
            << Devices{input(u" "_s, u"X"_s), input(u"y"_s, u"  "_s), input(u"z"_s, u" Z "_s),
                       output(u"o"_s, u"Out"_s)}
            << std::optional<QString>() << QStringList{u"z"_s} << std::optional<QString>(u"z"_s);
        // With two devices left and a selection that matches neither, no device is guessed.
        QTest::newRow("no match among several: none")
            << Devices{input(u"a"_s, u"A"_s), input(u"b"_s, u"B"_s)}
            << std::optional<QString>(u"gone"_s) << QStringList{u"a"_s, u"b"_s}
            << std::optional<QString>();
    }

    void mapDevices() {
        QFETCH(Devices, devices);
        QFETCH(std::optional<QString>, selected);
        QFETCH(QStringList, inputs);
        QFETCH(std::optional<QString>, effective);
        const auto mapped = AudioDeviceManager::mapDevices(devices, selected, std::nullopt);
        QCOMPARE(ids(mapped.inputs), inputs);
        QCOMPARE(mapped.selectedInputId, effective);
        for (const auto &d : mapped.inputs)
            QCOMPARE(d.label, d.label.trimmed());
    }

    // The enumeration takes 50 ms and the change arrives while it is pending. The change ends the
    // loading state at once, and the older list that start() still waits for must not replace the
    // newer one.
    void refreshOvertakenByADeviceChange() {
        ScriptedBackend backend;
        backend.answers = {{50ms, {input(u"old"_s, u"Old"_s)}}};
        AudioDeviceManager manager(&backend, 1s);
        auto started = manager.start();
        QVERIFY(manager.loading());
        Q_EMIT backend.changes({input(u"new"_s, u"New"_s)});
        QVERIFY(!manager.loading());
        awaitTask(std::move(started));
        QCOMPARE(ids(manager.devices().inputs), QStringList{u"new"_s});
    }

    // The limit of 30 ms runs out long before the backend's 300 ms. The timeout sets an error and
    // ends loading, but the devices known before stay listed.
    void discoveryTimesOut() {
        ScriptedBackend backend;
        backend.answers = {{300ms, {input(u"late"_s, u"Late"_s)}}};
        AudioDeviceManager manager(&backend, 30ms);
        manager.installSessionSnapshot({{{u"kept"_s, u"Kept"_s}}, {}, {}, {}});
        awaitTask(manager.refresh());
        QCOMPARE(manager.error(), u"Audio discovery timed out"_s);
        QVERIFY(!manager.loading());
        QCOMPARE(ids(manager.devices().inputs), QStringList{u"kept"_s});
        // The late list is ignored.
        QVERIFY(runUntil([&] { return backend.answered == 1; }));
        // The backend has answered by now; draining the events gives the manager its chance to
        // apply the list, so that the check below means something.
        drainEvents();
        QCOMPARE(ids(manager.devices().inputs), QStringList{u"kept"_s});
    }

    void selectingAVanishedDeviceFailsBeforeSwitching() {
        ScriptedBackend backend;
        AudioDeviceManager manager(&backend);
        // Counts the switches really made. It stays at 1 after the second selection, which shows
        // that the missing device was noticed before apply ran.
        int applied = 0;
        auto apply = [&](GazeboAudioDevice) -> QCoro::Task<void> {
            ++applied;
            co_return;
        };
        // Empty lists accept any device.
        awaitTask(manager.selectInput({u"any"_s, u"Any"_s}, apply));
        QCOMPARE(manager.devices().selectedInputId, u"any"_s);
        manager.installSessionSnapshot({{{u"a"_s, u"A"_s}}, {}, u"a"_s, {}});
        awaitFailure<AudioDeviceUnavailable>(manager.selectInput({u"gone"_s, u"Gone"_s}, apply));
        QCOMPARE(applied, 1);
        QCOMPARE(manager.devices().selectedInputId, u"a"_s);
    }

    // Three requests in a row: a boolean true grants, the string "yes" denies because it is not a
    // boolean, and a removed handler raises MissingPluginException with the status still denied.
    void permissionRequest() {
        ChannelMessenger messenger;
        QVariant answer = true;
        messenger.setHandler(channels::permissions(), [&](const MethodCall &call, MethodReply r) {
            if (call.method == u"requestMicrophone"_s)
                r.success(answer);
            else
                r.notImplemented();
        });
        LiveKitAudioDeviceBackend backend(&messenger, nullptr);
        MicrophonePermissionController permission(&backend);
        QVERIFY(awaitTask(permission.request()));
        QCOMPARE(permission.status(), MicrophonePermissionStatus::granted);
        answer = u"yes"_s;
        QVERIFY(!awaitTask(permission.request()));
        QCOMPARE(permission.status(), MicrophonePermissionStatus::denied);
        // An empty handler removes the one installed above.
        messenger.setHandler(channels::permissions(), {});
        awaitFailure<MissingPluginException>(permission.request());
        QCOMPARE(permission.status(), MicrophonePermissionStatus::denied);
    }

    void playTestSendsDeviceAndVolume() {
        ChannelMessenger messenger;
        QVariantMap seen;
        messenger.setHandler(channels::audioTest(), [&](const MethodCall &call, MethodReply r) {
            seen = call.arguments.toMap();
            r.success();
        });
        LiveKitAudioDeviceBackend backend(&messenger, nullptr);
        AudioDeviceManager manager(&backend);
        awaitTask(manager.playTest(u"hw:1"_s, 0.5));
        QCOMPARE(seen.value(u"deviceId"_s).toString(), u"hw:1"_s);
        QCOMPARE(seen.value(u"volume"_s).toDouble(), 0.5);
    }

    // The result depends on the machine, so the test checks just that loading ends without an
    // error and that no input id appears twice. A machine without inputs passes too.
    void thisMachinesDevicesAreListedOnceEach() {
        ChannelMessenger messenger;
        LiveKitAudioDeviceBackend backend(&messenger, nullptr);
        AudioDeviceManager manager(&backend);
        awaitTask(manager.start());
        QVERIFY(!manager.loading());
        QVERIFY(!manager.error());
        QSet<QString> seen;
        for (const auto &d : manager.devices().inputs) {
            QVERIFY(!seen.contains(d.deviceId));
            seen.insert(d.deviceId);
        }
        manager.dispose();
    }
};

QTEST_GUILESS_MAIN(TestAudioDeviceManager)
#include "test_audio_device_manager.moc"
