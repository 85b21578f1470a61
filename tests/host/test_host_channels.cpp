/*
 * Talks to the desktop host over its method channels as the app does, and checks the replies. A
 * request goes from call() through the messenger to the handlers that MainWindow sets up, and from
 * there to the services that HostFixture replaces with recording fakes; the reply comes back as an
 * Answer. Tests set the fixture's fields before they call, since the fakes read them when they are
 * asked. Other tests use host code directly: the real sound player, the choice of a settings
 * program, the saved window frame and the parsing of command-line arguments.
 */
#include "audio_test_handler.h"
#include "core/channels/channel_names.h"
#include "core/channels/method_channel.h"
#include "host_arguments.h"
#include "main_window.h"
#include "permissions_handler.h"
#include "support/await_task.h"
#include "system_idle_handler.h"
#include "test_sound_player.h"

#include <QCoroTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The outcome of a channel call as plain data. kind tells how to read the rest: value holds the
// result for "value" and the error details for "error"; code and message are filled for "error"
// alone.
struct Answer {
    QString kind; // "value", "error", "missing"
    QVariant value;
    QString code;
    QString message;
};

// Waits for the call to finish and turns its two expected exceptions into an Answer, so a test
// compares fields instead of catching. An exception of another type is passed on to the test.
Answer call(ChannelMessenger &messenger, const QString &channel, const QString &method,
            const QVariant &arguments = {}) {
    try {
        return {u"value"_s,
                test::awaitTask(messenger.invokeMethod(channel, method, arguments)),
                {},
                {}};
    } catch (const PlatformException &e) {
        return {u"error"_s, e.details(), e.code(), e.message()};
    } catch (const MissingPluginException &) {
        return {u"missing"_s, {}, {}, {}};
    }
}

// Stores each request before it answers, so a play that fails is recorded too. The text in failure
// is the reason reported to the host; nullopt means that the sound plays.
class FakePlayer final : public TestSoundPlayer {
public:
    std::optional<QString> play(const AudioTestRequest &request) override {
        requests.append(request);
        return failure;
    }
    QList<AudioTestRequest> requests;
    std::optional<QString> failure;
};

// Both arguments are taken by value: the coroutine is suspended while the timer runs, and its own
// copies live on in its frame whatever the caller does meanwhile.
QCoro::Task<std::optional<bool>> lockedAfter(std::optional<bool> value, bool fail) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5ms); // sources answer on a later turn, like D-Bus
    co_await timer;
    // Thrown only after the wait, so the failure reaches the host through the awaited task and not
    // from the call that created it.
    if (fail)
        throw std::runtime_error("bus gone");
    co_return value;
}

// The same late answer for the idle time; nullopt is a source that knows nothing.
QCoro::Task<std::optional<qint64>> idleAfter(std::optional<qint64> value) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5ms);
    co_await timer;
    co_return value;
}

// A window and the host's channels around it, with fakes for the desktop.
struct HostFixture {
    // The lambdas capture this, so a fixture has to stay where it was built. In return a test may
    // change most fields after construction, because they are read when the host asks;
    // settingsPath is the exception and is fixed here.
    explicit HostFixture(const QString &settingsPath = {}) {
        window = std::make_unique<QWindow>();
        window->setGeometry(100, 100, 640, 480);
        window->show();
        MainWindowServices services;
        // The pane is recorded even when settingsOpen makes the attempt fail, so a test can see
        // what was asked for in both cases.
        services.permissions.openSettings = [this](SettingsPane pane) {
            openedPanes.append(pane);
            return settingsOpen;
        };
        // nullopt means that the new process was started, and the host is then expected to quit
        // this one; a text is the reason why it could not.
        services.permissions.relaunch = [this] { return relaunchFailure; };
        services.permissions.quit = [this] { ++quits; };
        services.idle = std::make_shared<IdleSources>();
        services.idle->sessionLocked = [this] { return lockedAfter(locked, lockFails); };
        services.idle->inputIdleMilliseconds = [this] { return idleAfter(idle); };
        // The host owns the player and the fixture keeps only a borrowed pointer. playerFailure is
        // copied when the player is made, so a test has to set it before the first play.
        services.makeSoundPlayer = [this] {
            auto p = std::make_unique<FakePlayer>();
            player = p.get();
            p->failure = playerFailure;
            return p;
        };
        services.frameSettingsPath = settingsPath;
        // Keeps the host's callback, so that a test can announce sleep with sleep(true) and waking
        // with sleep(false). The returned object does nothing here.
        services.watchSleep = [this](std::function<void(bool)> onSleep) {
            sleep = std::move(onSleep);
            return std::make_unique<QObject>();
        };
        host = std::make_unique<MainWindow>(window.get(), &messenger, std::move(services));
    }

    // Members are destroyed in reverse order, so the host goes before the window and the messenger
    // it was given pointers to.
    ChannelMessenger messenger;
    std::unique_ptr<QWindow> window;
    std::unique_ptr<MainWindow> host;
    QList<SettingsPane> openedPanes;
    bool settingsOpen = true;
    std::optional<QString> relaunchFailure;
    int quits = 0;
    // nullopt is a lock source that gives no answer, which is not the same as false for "not
    // locked". idle follows the same rule.
    std::optional<bool> locked;
    bool lockFails = false;
    std::optional<qint64> idle;
    // Stays null until the host asks for a player, which lets a test check that none was made.
    FakePlayer *player = nullptr;
    std::optional<QString> playerFailure;
    std::function<void(bool)> sleep;
};

} // namespace

class TestHostChannels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullScreen_data() {
        QTest::addColumn<QString>("start"); // "normal", "maximized", "full", "maximized+full"
        // Kept as a QVariant so that rows can pass arguments of the wrong type.
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<int>("statesAfter");
        const int normal = Qt::WindowNoState;
        const int full = Qt::WindowFullScreen;
        const int maximized = Qt::WindowMaximized;
        // The reply tells whether the window was full screen before the call, not after it:
        // entering from a normal window answers false, and asking again when it is already full
        // answers true.
        QTest::newRow("enter") << "normal" << QVariant(true) << "value" << QVariant(false) << full;
        QTest::newRow("already full")
            << "full" << QVariant(true) << "value" << QVariant(true) << full;
        QTest::newRow("leave") << "full" << QVariant(false) << "value" << QVariant(true) << normal;
        QTest::newRow("already windowed")
            << "normal" << QVariant(false) << "value" << QVariant(false) << normal;
        // Leaving full screen goes back to the state before it, here maximised and not the plain
        // window.
        QTest::newRow("leave back to maximised")
            << "maximized+full" << QVariant(false) << "value" << QVariant(true) << maximized;
        // QVariant would convert the text "true" or the number 1 to a bool without complaint.
        // These rows require a real bool; anything else is answered as missing and leaves the
        // window as it was.
        QTest::newRow("text argument")
            << "normal" << QVariant(u"true"_s) << "missing" << QVariant() << normal;
        QTest::newRow("map argument")
            << "full" << QVariant(QVariantMap{{u"on"_s, true}}) << "missing" << QVariant() << full;
        QTest::newRow("no argument") << "normal" << QVariant() << "missing" << QVariant() << normal;
        QTest::newRow("number argument")
            << "normal" << QVariant(1) << "missing" << QVariant() << normal;
    }
    void fullScreen() {
        QFETCH(QString, start);
        QFETCH(QVariant, argument);
        QFETCH(QString, kind);
        QFETCH(QVariant, answer);
        QFETCH(int, statesAfter);
        HostFixture f;
        if (start.startsWith(u"maximized"))
            f.window->showMaximized();
        // Full screen is entered through the channel and after maximising, so "maximized+full"
        // passes through both steps and the host has a state to return to. The window was not full
        // before, hence the false.
        if (start.endsWith(u"full"))
            QCOMPARE(call(f.messenger, channels::window(), u"setFullScreen"_s, true).value,
                     QVariant(false));
        const Answer a = call(f.messenger, channels::window(), u"setFullScreen"_s, argument);
        QCOMPARE(a.kind, kind);
        QCOMPARE(a.value, answer);
        // Compares the complete set of state flags, so a leftover maximised or full-screen flag is
        // noticed as well.
        QCOMPARE(int(f.window->windowStates()), statesAfter);
    }

    void windowChannelAfterWindowIsGone() {
        HostFixture f;
        QCOMPARE(call(f.messenger, channels::window(), u"toggle"_s, true).kind, u"missing"_s);
        // The window is destroyed while the host still exists. Its handlers must notice that and
        // not use the pointer they were given.
        f.window.reset();
        QCOMPARE(call(f.messenger, channels::window(), u"setFullScreen"_s, true).kind,
                 u"missing"_s);
        // The audio test plays nothing once the window is gone, and says so with null.
        const QVariantMap args{{u"deviceId"_s, u"default"_s}};
        // A normal reply, unlike the missing one on the window channel; the null player shows that
        // the host did not even create one.
        const Answer a = call(f.messenger, channels::audioTest(), u"play"_s, args);
        QCOMPARE(a.kind, u"value"_s);
        QVERIFY(f.player == nullptr);
        // The host itself is gone: the channels close with it.
        f.host.reset();
        // The messenger outlives the host, so the call can still be made but finds nobody to
        // answer it.
        QCOMPARE(call(f.messenger, channels::permissions(), u"checkMicrophone"_s).kind,
                 u"missing"_s);
    }

    void audioTestArguments_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<QString>("device");
        QTest::addColumn<double>("volume");
        // Leaves the volume key out when no volume is given, which is a different case from a
        // volume of the wrong type.
        const auto args = [](QVariant device, QVariant volume = {}) {
            QVariantMap m{{u"deviceId"_s, device}};
            if (volume.isValid())
                m.insert(u"volume"_s, volume);
            return QVariant(m);
        };
        // Numbers are limited to the range 0 to 1: 3 becomes 1.0 and -1 becomes 0.0.
        QTest::newRow("volume above one") << args(u"dev-1"_s, 3) << true << "dev-1" << 1.0;
        QTest::newRow("negative volume") << args(u"dev-1"_s, -1) << true << "dev-1" << 0.0;
        // A volume that is not a number falls back to 0.5, even a text that could be converted,
        // such as "0.8". NaN gets 0.5 too, since limiting it to a range gives no useful result.
        QTest::newRow("text volume") << args(u"dev-1"_s, u"0.8"_s) << true << "dev-1" << 0.5;
        QTest::newRow("bool volume") << args(u"dev-1"_s, true) << true << "dev-1" << 0.5;
        QTest::newRow("no volume") << args(u"default"_s) << true << "default" << 0.5;
        QTest::newRow("fraction") << args(u"default"_s, 0.3) << true << "default" << 0.3;
        QTest::newRow("nan volume") << args(u"default"_s, qQNaN()) << true << "default" << 0.5;
        // Unlike the volume, the device id has no default: without a text under "deviceId" the
        // call is answered as missing. The device and volume columns are not read for such rows.
        QTest::newRow("no device id")
            << QVariant(QVariantMap{{u"volume"_s, 1}}) << false << "" << 0.0;
        QTest::newRow("numeric device id") << args(7) << false << "" << 0.0;
        QTest::newRow("empty map") << QVariant(QVariantMap{}) << false << "" << 0.0;
        QTest::newRow("not a map") << QVariant(u"default"_s) << false << "" << 0.0;
        QTest::newRow("no argument") << QVariant() << false << "" << 0.0;
    }
    void audioTestArguments() {
        QFETCH(QVariant, arguments);
        QFETCH(bool, plays);
        QFETCH(QString, device);
        QFETCH(double, volume);
        HostFixture f;
        const Answer a = call(f.messenger, channels::audioTest(), u"play"_s, arguments);
        // The host may refuse before or after it has made a player; either way no request may have
        // reached one.
        if (!plays) {
            QCOMPARE(a.kind, u"missing"_s);
            QVERIFY(!f.player || f.player->requests.isEmpty());
            return;
        }
        QCOMPARE(a.kind, u"value"_s);
        // Success is answered with null, so only the recorded request shows which device and
        // volume were used.
        QVERIFY(!a.value.isValid());
        QCOMPARE(f.player->requests.size(), 1);
        QCOMPARE(f.player->requests.first().deviceId, device);
        QCOMPARE(f.player->requests.first().volume, volume);
    }

    void audioTestFailures() {
        HostFixture f;
        // Must come before the call, because the fake player takes its failure text at the moment
        // it is created.
        f.playerFailure = u"no such device"_s;
        const QVariantMap args{{u"deviceId"_s, u"gone"_s}};
        const Answer a = call(f.messenger, channels::audioTest(), u"play"_s, args);
        QCOMPARE(a.code, u"AUDIO_TEST_FAILED"_s);
        QCOMPARE(a.message, u"no such device"_s);
        QVERIFY(!a.value.isValid()); // details are null
        // Only "play" is known on this channel, so even good arguments do not help another method.
        QCOMPARE(call(f.messenger, channels::audioTest(), u"stop"_s, args).kind, u"missing"_s);
    }

    // The real player: the bundled sound is a valid WAV, and an unknown output
    // fails instead of playing on the default one.
    void realPlayerRefusesUnknownDevice() {
        QFile file(u":/velmorix/host/test_sound.wav"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto sound = readWave(file.readAll());
        QVERIFY(sound);
        QCOMPARE(sound->format.sampleFormat(), QAudioFormat::Int16);
        // The duration is in microseconds, so this asks for more than a tenth of a second of
        // sound.
        QVERIFY(sound->format.durationForBytes(sound->samples.size()) > 100000);
        QVERIFY(!readWave("RIFF\x10\0\0\0WAVEdata\xff\xff\xff\x7f"));

        QtTestSoundPlayer player;
        const auto failure = player.play({u"no-such-output-device"_s, 0.5});
        QVERIFY(failure);
        QVERIFY(!player.isPlaying());
    }

    void permissions_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("settingsOpen");
        QTest::addColumn<QString>("relaunchFailure");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("quits");
        // These four methods answer true although the fixture supplies no service for them.
        for (const char *m :
             {"checkMicrophone", "requestMicrophone", "checkScreenCapture", "requestScreenCapture"})
            QTest::newRow(m) << QString::fromLatin1(m) << true << ""
                             << "value" << QVariant(true) << "" << 0;
        QTest::newRow("microphone settings") << "openMicrophoneSettings" << true << ""
                                             << "value" << QVariant() << "" << 0;
        // The fake reports that no tool could be opened, and the host has to turn that false into
        // an error with a code.
        QTest::newRow("no settings tool") << "openScreenCaptureSettings" << false << ""
                                          << "error" << QVariant() << "SETTINGS_UNAVAILABLE" << 0;
        // Quitting follows only a successful relaunch: quits is 1 here and 0 in the next row,
        // where the running app has to stay since nothing has taken its place.
        QTest::newRow("relaunch") << "relaunch" << true << ""
                                  << "value" << QVariant() << "" << 1;
        QTest::newRow("relaunch fails") << "relaunch" << true << "Could not start"
                                        << "error" << QVariant() << "RELAUNCH_FAILED" << 0;
        QTest::newRow("unknown") << "requestCamera" << true << ""
                                 << "missing" << QVariant() << "" << 0;
    }
    void permissions() {
        QFETCH(QString, method);
        QFETCH(bool, settingsOpen);
        QFETCH(QString, relaunchFailure);
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        QFETCH(QString, code);
        QFETCH(int, quits);
        HostFixture f;
        f.settingsOpen = settingsOpen;
        // Empty text in the table means that relaunching works, so the optional is left without a
        // value.
        if (!relaunchFailure.isEmpty())
            f.relaunchFailure = relaunchFailure;
        const Answer a = call(f.messenger, channels::permissions(), method);
        QCOMPARE(a.kind, kind);
        QCOMPARE(a.value, value);
        QCOMPARE(a.code, code);
        QCOMPARE(f.quits, quits);
        if (method == u"openScreenCaptureSettings")
            QCOMPARE(f.openedPanes, QList<SettingsPane>{SettingsPane::Privacy});
    }

    void settingsToolChoice_data() {
        // installed decides which programs can be found, failing which of those do not start. The
        // gnome row has two usable tools and expects the first choice to win.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<int>("pane");
        QTest::addColumn<QString>("started"); // empty: nothing
        QTest::newRow("gnome") << QStringList{u"gnome-control-center"_s, u"pavucontrol"_s}
                               << QStringList{} << int(SettingsPane::Sound)
                               << "gnome-control-center sound";
        QTest::newRow("only pavucontrol") << QStringList{u"pavucontrol"_s} << QStringList{}
                                          << int(SettingsPane::Sound) << "pavucontrol";
        // Being found is not enough: when the first program does not start, the next one is tried,
        // with its own arguments.
        QTest::newRow("first fails to start")
            << QStringList{u"gnome-control-center"_s, u"systemsettings"_s}
            << QStringList{u"gnome-control-center"_s} << int(SettingsPane::Sound)
            << "systemsettings kcm_pulseaudio";
        // pavucontrol serves the sound pane only, so for privacy nothing is started and the result
        // is false.
        QTest::newRow("no privacy tool")
            << QStringList{u"pavucontrol"_s} << QStringList{} << int(SettingsPane::Privacy) << "";
    }
    void settingsToolChoice() {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, failing);
        QFETCH(int, pane);
        QFETCH(QString, started);
        QString ran;
        // Lookup and start are passed in as functions, so no real program is searched for or
        // launched. An empty path from the first means "not installed".
        const bool opened = openDesktopSettings(
            SettingsPane(pane),
            [&](const QString &name) {
                return installed.contains(name) ? u"/usr/bin/"_s + name : QString();
            },
            [&](const QString &program, const QStringList &args) {
                // The start function gets a full path; its last part, "pavucontrol" from
                // "/usr/bin/pavucontrol", is what the table lists.
                const QString name = program.section(u'/', -1);
                if (failing.contains(name))
                    return false;
                // Reached only by a program that starts, so ran stays empty when nothing could be
                // opened.
                ran = (QStringList{name} + args).join(u' ');
                return true;
            });
        QCOMPARE(opened, !started.isEmpty());
        QCOMPARE(ran, started);
    }

    void idle_data() {
        QTest::addColumn<QVariant>("locked"); // invalid: silent
        QTest::addColumn<bool>("lockFails");
        QTest::addColumn<QVariant>("idle");
        QTest::addColumn<qint64>("expected");
        // A locked session counts as 300000 ms, five minutes, of idleness even though the last
        // input was 0 ms ago.
        QTest::newRow("locked right after input")
            << QVariant(true) << false << QVariant(0ll) << qint64(300000);
        QTest::newRow("unlocked") << QVariant(false) << false << QVariant(2500ll) << qint64(2500);
        QTest::newRow("no lock source") << QVariant() << false << QVariant(2500ll) << qint64(2500);
        // A source that throws is treated like a silent one: the input idle time of 800 ms is
        // still used.
        QTest::newRow("lock source fails") << QVariant() << true << QVariant(800ll) << qint64(800);
        // With no information at all the answer is 0, so the user counts as active. A negative
        // time is raised to 0 as well.
        QTest::newRow("nothing answers") << QVariant() << false << QVariant() << qint64(0);
        QTest::newRow("negative idle") << QVariant(false) << false << QVariant(-5ll) << qint64(0);
    }
    void idle() {
        QFETCH(QVariant, locked);
        QFETCH(bool, lockFails);
        QFETCH(QVariant, idle);
        QFETCH(qint64, expected);
        HostFixture f;
        // An invalid variant leaves the optional empty, which the fixture passes on as a source
        // with no answer.
        if (locked.isValid())
            f.locked = locked.toBool();
        f.lockFails = lockFails;
        if (idle.isValid())
            f.idle = idle.toLongLong();
        const Answer a = call(f.messenger, channels::systemIdle(), u"idleMilliseconds"_s);
        QCOMPARE(a.kind, u"value"_s);
        // The type is part of the contract: a 64-bit integer is expected even for small values,
        // not an int or a double.
        QCOMPARE(a.value.typeId(), QMetaType::LongLong);
        QCOMPARE(a.value.toLongLong(), expected);
        // systemSuspend travels the other way, from the host to the app, so the host does not
        // answer it.
        QCOMPARE(call(f.messenger, channels::systemIdle(), u"systemSuspend"_s).kind, u"missing"_s);
    }

    // The machine's sleep reaches the app's side of the system-idle channel;
    // without an app handler it goes nowhere, quietly.
    void sleepIsAnnouncedToTheApp() {
        HostFixture f;
        // The host must have registered its sleep callback while it was being constructed.
        QVERIFY(f.sleep);
        f.sleep(true); // nobody listens yet
        QStringList heard;
        // The app's end of the same channel on the same messenger. It is declared after heard,
        // which its handler fills by reference, so it is destroyed first.
        MethodChannel app(channels::systemIdle(), &f.messenger);
        app.setAppCallHandler([&](const MethodCall &call, MethodReply reply) {
            heard << call.method;
            reply.success();
        });
        f.sleep(true);
        f.sleep(false);
        // Two entries, not three: the sleep announced before the handler was set is lost, not kept
        // for later.
        QTRY_COMPARE(heard, (QStringList{u"systemSuspend"_s, u"systemResume"_s}));
    }

    // The plain frame survives a restart, also when the window was left
    // maximised.
    void frameIsRestoredAcrossLaunches() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"frame.ini"_s);
        {
            HostFixture first(path);
            first.window->setGeometry(120, 130, 700, 500);
            // The window learns its new frame from the platform's events.
            QTest::qWait(50);
            // Maximised only after the plain frame is known, so that the file must hold both: the
            // maximised state and the 700 by 500 frame beneath it.
            first.window->showMaximized();
            first.window->close(); // closing hides; the frame is written
            QVERIFY(!first.window->isVisible());
            // Closing only hid the window, so the same host can bring it back.
            first.host->present();
            QVERIFY(first.window->isVisible());
        }
        // The first fixture is gone by now, so the settings file is the only link between the two.
        HostFixture second(path);
        second.host->restoreFrame();
        QVERIFY(second.window->windowStates().testFlag(Qt::WindowMaximized));
        // Leaving the maximised state uncovers the plain frame, which must be the old one and not
        // the size of the screen. The platform applies it later, hence the retry.
        second.window->showNormal();
        QTRY_COMPARE(second.window->geometry(), QRect(120, 130, 700, 500));
    }

    void hostArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QStringList>("links");
        const QString invite = u"velmorix://invite/"_s + QString(43, u'a');
        QTest::newRow("invite link") << QStringList{invite} << false << QStringList{invite};
        // The fragment after # has to survive the parsing, since the link is compared in full.
        QTest::newRow("web link") << QStringList{u"https://velmorix.example/invite#tok"_s} << false
                                  << QStringList{u"https://velmorix.example/invite#tok"_s};
        QTest::newRow("quit") << QStringList{u"--quit"_s} << true << QStringList{};
        // Arguments that are neither a known option nor an accepted link are left out without an
        // error, and they do not make the app quit.
        QTest::newRow("file and other schemes dropped")
            << QStringList{u"/etc/passwd"_s, u"file:///etc/passwd"_s, u"javascript:x"_s,
                           u"--unknown"_s}
            << false << QStringList{};
        QTest::newRow("nothing") << QStringList{} << false << QStringList{};
    }
    void hostArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, quit);
        QFETCH(QStringList, links);
        const HostArguments parsed = parseHostArguments(arguments);
        QCOMPARE(parsed.quit, quit);
        // The URLs are compared as text and in order, so a link that was changed, dropped or added
        // shows up in the failure message.
        QStringList got;
        for (const QUrl &url : parsed.links)
            got.append(url.toString());
        QCOMPARE(got, links);
    }
};

// These tests create real QWindow objects, so unlike the state tests they need a GUI application
// and a platform plugin.
QTEST_MAIN(TestHostChannels)
#include "test_host_channels.moc"
