// A call over the loopback media server: from `connect` to the first decoded
// remote audio, and the client's CPU in a two-party audio call. The server
// (with a participant sending a tone) runs in a child process.

#include "core/async.h"
#include "fakes/media/fake_media_server.h"
#include "fakes/media_access_token.h"
#include "features/gazebos/call/livekit/livekit_media_room_factory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <functional>

using namespace velmorix;
using namespace std::chrono_literals;

namespace {
// Both processes share this constant: the child started with --serve gives it to the fake server,
// and join dials it on 127.0.0.1.
constexpr quint16 port = 18788;

// Runs a Qt event loop until done() holds or limit passes, so that replies and coroutine
// continuations are still delivered while a benchmark waits. It doesn't say which of the two ended
// the wait.
void spin(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(2);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // A condition that already holds skips the loop, and with it the wait for the first 2 ms poll.
    if (!done())
        loop.exec();
}

// Any sample above the noise in the speaker file: decoded remote audio.
bool heardSomething(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    const auto *pcm = reinterpret_cast<const qint16 *>(data.constData());
    // The file may be read while the pipeline is still writing it, so an odd last byte is dropped:
    // 5 bytes give two samples.
    for (qsizetype i = 0; i < data.size() / 2; ++i)
        if (pcm[i] > 1000 || pcm[i] < -1000)
            return true;
    return false;
}

// User plus system time of this process, over its threads. RUSAGE_SELF leaves out a running child,
// so the server's work isn't counted.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Call {
    std::shared_ptr<GazeboMediaRoom> room;
    bool failed = false;
};

Call join(const QString &speakerFile) {
    media::MediaClientOptions options;
    options.loopbackIceOnly = true;
    // Remote audio goes to the file as raw mono 16-bit samples, the layout heardSomething reads.
    // With sync=false the sink writes buffers as they arrive instead of holding them for the
    // clock.
    options.speakerBin = QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=1 ! "
                                        "filesink sync=false async=false location=") +
                         speakerFile;
    // A 440 Hz sine, while the participant added in serve sends 880. is-live=true paces the source
    // in real time.
    options.testInputs = {
        {QStringLiteral("tone"), QStringLiteral("audiotestsrc wave=sine freq=440 is-live=true")}};
    auto factory = makeLiveKitMediaRoomFactory(std::make_shared<AudioDeviceSelection>(), options);
    Call call{factory->create()};
    const Instant now = systemClock()();
    // The grant runs from 10 s before now to 600 s after, and its room name is the one serve gives
    // the tone participant.
    const QString token = test::signMediaToken(test::MediaGrant{
        QStringLiteral("devkey"), "devsecret-devsecret-devsecret-00", QStringLiteral("bench"),
        QStringLiteral("Bench"), QStringLiteral("room"), now - 10s, now + 600s});
    bool connected = false;
    // The lambda captures nothing: parameters are copied into the coroutine frame and outlive a
    // suspension, and the shared pointer keeps the room alive meanwhile.
    auto connecting = [](std::shared_ptr<GazeboMediaRoom> room, QString token, bool *ok,
                         bool *failed) -> QCoro::Task<void> {
        try {
            const QString url = QStringLiteral("ws://127.0.0.1:%1").arg(port);
            auto connecting = room->connect(url, token);
            co_await std::move(connecting);
            auto microphone = room->setMicrophoneEnabled(true);
            co_await std::move(microphone);
            *ok = true;
        } catch (...) {
            *failed = true;
        }
    };
    // The task starts running at once and goes on inside spin, which returns when either flag is
    // set.
    auto task = connecting(call.room, token, &connected, &call.failed);
    spin([&] { return connected || call.failed; }, 10s);
    return call;
}

void dispose(Call &call) {
    bool done = false;
    auto disposing = [](std::shared_ptr<GazeboMediaRoom> room, bool *flag) -> QCoro::Task<void> {
        auto disposing = room->dispose();
        co_await std::move(disposing);
        *flag = true;
    };
    auto task = disposing(call.room, &done);
    spin([&] { return done; }, 5s);
}

void connectToFirstRemoteAudio(benchmark::State &state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString speaker = dir.filePath(QStringLiteral("speaker.pcm"));
        const auto start = std::chrono::steady_clock::now();
        Call call = join(speaker);
        if (call.failed) {
            state.SkipWithError("connect failed");
            return;
        }
        // Time runs from before join to the first loud sample, so it includes building the factory
        // and enabling the microphone, but not dispose. Polling adds about 2 ms at most between
        // checks.
        spin([&] { return heardSomething(speaker); }, 10s);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        dispose(call);
    }
}
BENCHMARK(connectToFirstRemoteAudio)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void twoPartyCallCpu(benchmark::State &state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        Call call = join(dir.filePath(QStringLiteral("speaker.pcm")));
        if (call.failed) {
            state.SkipWithError("connect failed");
            return;
        }
        spin([] { return false; }, 1s); // settle
        const double before = cpuSeconds();
        // The condition is never true, so this lasts the full 10 s; 1.5 CPU seconds spent in it
        // would give a share of 0.15.
        spin([] { return false; }, 10s);
        state.counters["cpu_share_of_a_core"] = (cpuSeconds() - before) / 10.0;
        dispose(call);
    }
}
BENCHMARK(twoPartyCallCpu)->Iterations(1)->Unit(benchmark::kSecond);

int serve(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    test::FakeMediaServerSettings settings;
    settings.port = port;
    test::FakeMediaServer server(settings);
    server.addToneParticipant(QStringLiteral("room"), QStringLiteral("tone"),
                              QStringLiteral("Tone"), 880);
    return app.exec();
}
} // namespace

int main(int argc, char **argv) {
    // The child takes this branch before the benchmark library sees the arguments.
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);
    QCoreApplication app(argc, argv);
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    server.waitForStarted();
    // waitForStarted only tells that the process runs; the pause gives the server time to start
    // listening.
    QThread::msleep(500);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // serve stays in its event loop, so the parent ends it by force and then waits for the exit.
    server.kill();
    server.waitForFinished();
    return 0;
}
