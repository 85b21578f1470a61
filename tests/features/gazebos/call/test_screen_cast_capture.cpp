// The screen share's capture of a desktop screen cast: real frames through a
// private PipeWire daemon, from the kind of connection the portal hands over.
#include "features/gazebos/call/livekit/livekit_video.h"
#include "support/await_task.h"

#include <gst/gst.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Ties three places together: the node is published under this name, looked up by it in the dump,
// and linked by it.
const QString sourceName = u"velmorix-test-screen"_s;

// A socket connected to the daemon, as OpenPipeWireRemote gives one.
int connectTo(const QString &runtime) {
    // Close-on-exec keeps the socket out of the helper processes this test starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = (runtime + u"/pipewire-0"_s).toLocal8Bit();
    // The address was zeroed and one byte is held back, so the path stays terminated even when it
    // is cut to fit.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Stands in for a portal's cast. It owns the socket and closes it on destruction, and the counter
// tells the test when the last holder let go.
class DaemonCast final : public ScreenCastStream {
public:
    DaemonCast(int fd, quint32 node, int *released)
        : m_fd(fd)
        , m_node(node)
        , m_released(released) {}
    ~DaemonCast() override {
        ::close(m_fd);
        ++*m_released;
    }
    int pipeWireFd() const override { return m_fd; }
    quint32 nodeId() const override { return m_node; }

private:
    int m_fd;
    quint32 m_node;
    // Belongs to the test and has to outlive the cast, whose destructor writes to it.
    int *m_released;
};

} // namespace

class TestScreenCastCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    QProcess m_daemon;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    GstElement *m_screen = nullptr;

    // Runs pw-dump against the private daemon and returns the id of the first object whose
    // info.props has this node.name. A timeout, unreadable output or no match gives nullopt, so
    // callers can poll it.
    std::optional<quint32> nodeNamed(const QString &name) {
        QProcess dump;
        dump.setProcessEnvironment(m_environment);
        dump.start(u"pw-dump"_s, {});
        if (!dump.waitForFinished(5000))
            return std::nullopt;
        for (const auto &value : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            const QJsonObject object = value.toObject();
            if (object.value(u"info"_s)[u"props"_s][u"node.name"_s].toString() == name)
                return quint32(object.value(u"id"_s).toInteger());
        }
        return std::nullopt;
    }

private Q_SLOTS:
    void initTestCase() {
        for (const QString &tool : {u"pipewire"_s, u"pw-dump"_s, u"pw-link"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("PipeWire is not installed");
        gst_init(nullptr, nullptr);
        // The lookup returns a reference that has to be given back, even though only its existence
        // matters here.
        if (auto *factory = gst_element_factory_find("pipewiresrc"))
            gst_object_unref(factory);
        else
            QSKIP("GStreamer's PipeWire elements are not installed");
        // Both variables point at the temporary directory, so the daemon and the tools meet there
        // and stay away from the user's own PipeWire session.
        m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        m_environment.insert(u"PIPEWIRE_RUNTIME_DIR"_s, m_runtime.path());
        m_environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
        m_daemon.setProcessEnvironment(m_environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(u"pipewire"_s, {});
        QVERIFY(m_daemon.waitForStarted(5000));
        // A started process may not be listening yet; its socket file shows that clients can be
        // pointed at it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_runtime.filePath(u"pipewire-0"_s)), 5000);

        // The "desktop": a screen of 320 × 240 offered as a video source node.
        const int fd = connectTo(m_runtime.path());
        QVERIFY(fd >= 0);
        const QByteArray screen =
            u"videotestsrc is-live=true ! video/x-raw,format=BGRx,width=320,height=240,"
            u"framerate=15/1 ! pipewiresink fd=%1 mode=provide "
            u"stream-properties=\"props,media.class=Video/Source,node.name=%2\""_s.arg(fd)
                .arg(sourceName)
                .toUtf8();
        GError *error = nullptr;
        m_screen = gst_parse_launch(screen.constData(), &error);
        QVERIFY2(!error, error ? error->message : "");
        // A live source need not report plain success when set to playing, so the check is against
        // failure alone.
        QVERIFY(gst_element_set_state(m_screen, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    }

    void cleanupTestCase() {
        if (m_screen) {
            // An element must be back in the NULL state before its last reference is dropped, and
            // this happens while the daemon is still running.
            gst_element_set_state(m_screen, GST_STATE_NULL);
            gst_object_unref(m_screen);
        }
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
    }

    void theCastsFramesReachThePreviewAndStopEndsTheCast() {
        std::optional<quint32> node;
        // Assigns inside the condition so that each poll asks again; the dereference of node
        // further down relies on this check having passed.
        QTRY_VERIFY_WITH_TIMEOUT((node = nodeNamed(sourceName)).has_value(), 5000);
        // No session manager here: what the desktop's would do, link the
        // capture to the cast's node, is done by hand once the capture is there.
        QProcess linker;
        linker.setProcessEnvironment(m_environment);
        // Tries to link the source to each listed input port and exits with 0 at the first
        // success. After 100 rounds with 0.1 s pauses, about 10 s plus the commands' own time, it
        // gives up with 1. It runs in its own process, so it keeps polling while the capture is
        // opened.
        linker.start(u"sh"_s, {u"-c"_s, u"for i in $(seq 100); do for port in $(pw-link -i); do "
                                        u"pw-link %1:out_0 \"$port\" && exit 0; done; "
                                        u"sleep 0.1; done; exit 1"_s.arg(sourceName)});
        QVERIFY(linker.waitForStarted(3000));

        int released = 0;
        LiveKitScreenShareCaptureOptions options;
        // The capture gets its own connection to the daemon, separate from the one that feeds the
        // source.
        options.screenCast =
            std::make_shared<DaemonCast>(connectTo(m_runtime.path()), *node, &released);
        auto track = media::ScreenShareTrack::open(options, QString());
        // Drops the test's own reference. Otherwise the cast would outlive stop() and released
        // could not reach 1.
        options.screenCast.reset();
        // Longer than the script's 10 s of pauses, so a failed link normally shows as exit code 1
        // and not as a timeout.
        QVERIFY(linker.waitForFinished(15000));
        QCOMPARE(linker.exitCode(), 0);

        QVideoSink sink;
        track->video()->attach(&sink);
        QTRY_VERIFY_WITH_TIMEOUT(sink.videoFrame().isValid(), 10000);
        // The size matches the source's caps, which shows that the frames come from the cast.
        QCOMPARE(sink.videoFrame().size(), QSize(320, 240));
        QVERIFY(track->capturing());
        // The cast must stay held for as long as the capture runs.
        QCOMPARE(released, 0);

        awaitTask(track->stop());
        QCOMPARE(released, 1);
        QVERIFY(!track->capturing());
        // The sink is declared after the track and so is destroyed first; it has to be detached
        // before that.
        track->video()->detach(&sink);
    }
};

QTEST_MAIN(TestScreenCastCapture)
#include "test_screen_cast_capture.moc"
