// Files of 10 and 50 MiB through the storage PUT and the downloader over
// loopback, beside the same bytes over a plain QTcpSocket to the same peer:
// uploads read the same file in the same blocks, downloads land in one
// buffer of the file's size as the downloader hands them over. Each case
// runs several times (interleaved with the others unless told otherwise)
// and reports its min and median, and how far peak RSS rose above where it
// started: for an upload that is not to grow with the file; a download
// holds the file once.
#include "core/net/workspace_scoped_client.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/upload_transport.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "run_task.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace velmorix;
using velmorix::bench::runTask;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 mib = 1024 * 1024;
constexpr qint64 chunk = 256 * 1024;

// The process's peak RSS (VmHWM) in MiB.
double peakRssMiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Peak RSS back to the current RSS, so that an earlier case's peak does not
// hide the growth of the next. Heap memory an earlier case freed stays
// resident and is reused (pages are not handed back: a fresh page costs a
// fault, which would swamp a small case): a case run alone, with
// --benchmark_filter, shows the growth from a cold heap.
void resetPeakRss() {
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// How far peak RSS rose over a case.
class RssGrowth {
public:
    RssGrowth() {
        resetPeakRss();
        m_start = peakRssMiB();
    }
    void report(benchmark::State &state) const {
        state.counters["peak_rss_growth_MiB"] = peakRssMiB() - m_start;
    }

private:
    double m_start = 0;
};

// The file of `size` bytes that both upload cases send, written once.
QString uploadFile(qint64 size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(u"blob-%1"_s.arg(size));
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(chunk, 'y');
        for (qint64 written = 0; written < size; written += chunk)
            file.write(block.constData(), std::min(chunk, size - written));
    }
    return path;
}

// A bare HTTP peer: swallows a request body of any length and answers 200, or
// answers a GET with `payload` bytes, written chunk by chunk as the socket
// drains. Plain connections (no HTTP) are served the same way by `raw`. It
// costs both sides of a comparison alike and as little as it can: bodies
// are read into one reused buffer and blocks are sent without a copy.
class Peer final : public QObject {
public:
    bool raw = false;
    qint64 received = 0;

    explicit Peer(qint64 payload)
        : m_payload(payload) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Everything the socket holds, read and dropped.
    qint64 drain(QTcpSocket *socket) {
        qint64 total = 0;
        while (true) {
            const qint64 n = socket->read(m_sink.data(), m_sink.size());
            if (n <= 0)
                return total;
            total += n;
        }
    }

    void serve(QTcpSocket *socket) {
        auto header = std::make_shared<QByteArray>();
        auto bodyLeft = std::make_shared<qint64>(-1);
        auto sent = std::make_shared<qint64>(0);
        const QByteArray block(chunk, 'x');
        auto pump = [socket, sent, block, payload = m_payload] {
            while (*sent < payload && socket->bytesToWrite() < 4 * chunk) {
                const qint64 n = std::min<qint64>(chunk, payload - *sent);
                if (n == chunk)
                    socket->write(block);
                else
                    socket->write(block.constData(), n);
                *sent += n;
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, header, bodyLeft, sent, pump] {
                             if (raw) {
                                 const QByteArray first = socket->peek(4);
                                 if (first == "GET ") {
                                     (void)socket->readAll();
                                     *sent = 0;
                                     pump();
                                     return;
                                 }
                                 received += drain(socket);
                                 return;
                             }
                             if (*bodyLeft < 0) {
                                 header->append(socket->readAll());
                                 const qsizetype end = header->indexOf("\r\n\r\n");
                                 if (end < 0)
                                     return;
                                 const QByteArray head = header->left(end);
                                 if (head.startsWith("GET ")) {
                                     // A kept-alive connection asks again.
                                     header->clear();
                                     *sent = 0;
                                     socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                   QByteArray::number(m_payload) + "\r\n\r\n");
                                     pump();
                                     return;
                                 }
                                 qint64 length = 0;
                                 for (const QByteArray &line : head.split('\n'))
                                     if (line.toLower().startsWith("content-length:"))
                                         length = line.mid(15).trimmed().toLongLong();
                                 *bodyLeft = length - (header->size() - end - 4);
                                 header->clear();
                             } else {
                                 *bodyLeft -= drain(socket);
                             }
                             if (*bodyLeft <= 0) {
                                 *bodyLeft = -1;
                                 socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                             }
                         });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    qint64 m_payload;
    QTcpServer m_server;
    QByteArray m_sink = QByteArray(chunk, Qt::Uninitialized);
};

void BM_UploadPut(benchmark::State &state) {
    const qint64 payload = state.range(0) * mib;
    const QString path = uploadFile(payload);
    Peer peer(payload);
    const QString url = u"http://127.0.0.1:%1/storage/blob"_s.arg(peer.port());
    const PickedFile file{u"blob"_s, payload, u"application/octet-stream"_s, path, {}, {}};
    // Progress goes where the interface would take it; the count of reports
    // shows they are throttled.
    qint64 reports = 0;
    qint64 lastTotal = 0;
    const UploadTransport::Progress progress = [&](std::int64_t total) {
        ++reports;
        lastTotal = total;
    };
    const RssGrowth rss;
    for (auto _ : state) {
        IoUploadTransport transport;
        try {
            runTask(transport.put(file, {}, progress, url));
            if (lastTotal != payload)
                state.SkipWithError("progress did not reach the end");
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
        }
    }
    state.SetBytesProcessed(state.iterations() * payload);
    state.counters["progress_reports"] = double(reports) / double(state.iterations());
    rss.report(state);
}

void BM_Download(benchmark::State &state) {
    const qint64 payload = state.range(0) * mib;
    Peer peer(payload);
    const QUrl base(u"http://127.0.0.1:%1"_s.arg(peer.port()));
    WorkspaceScopedClient client(base, [] { return std::nullopt; });
    AttachmentDownloader downloader(&client, base);
    const RssGrowth rss;
    for (auto _ : state) {
        try {
            if (runTask(downloader.fetch(u"/v1/file"_s, u"tok"_s)).size() != payload)
                state.SkipWithError("short download");
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
        }
        downloader.clear();
    }
    state.SetBytesProcessed(state.iterations() * payload);
    rss.report(state);
}

// The same file read in the same blocks, unbuffered, and handed to the
// socket without a copy, with as much in flight as the transport allows: a
// block is read into again once the socket has let go of it.
void BM_PlainSocketUpload(benchmark::State &state) {
    const qint64 payload = state.range(0) * mib;
    const QString path = uploadFile(payload);
    Peer peer(payload);
    peer.raw = true;
    std::vector<QByteArray> blocks;
    for (int i = 0; i < 6; ++i)
        blocks.emplace_back(chunk, Qt::Uninitialized);
    const RssGrowth rss;
    for (auto _ : state) {
        peer.received = 0;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            state.SkipWithError("cannot open the file");
            break;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        socket.waitForConnected();
        qint64 sent = 0;
        QEventLoop loop;
        auto pump = [&] {
            while (sent < payload && socket.bytesToWrite() < 4 * chunk) {
                const auto free = std::find_if(blocks.begin(), blocks.end(),
                                               [](const QByteArray &b) { return b.isDetached(); });
                if (free == blocks.end())
                    return;
                const qint64 n = file.read(free->data(), chunk);
                if (n <= 0)
                    return;
                free->resize(qsizetype(n));
                socket.write(*free);
                sent += n;
            }
        };
        QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, pump);
        pump();
        while (peer.received < payload)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetBytesProcessed(state.iterations() * payload);
    rss.report(state);
}

// The same bytes into one buffer of the file's size in large pages, as the
// downloader hands them over: a body held in memory needs fresh pages that
// the kernel must supply and clear.
void BM_PlainSocketDownload(benchmark::State &state) {
    const qint64 payload = state.range(0) * mib;
    Peer peer(payload);
    peer.raw = true;
    const RssGrowth rss;
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        socket.waitForConnected();
        socket.write("GET ");
        QByteArray bytes(payload, Qt::Uninitialized);
        const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
        constexpr std::uintptr_t large = 2 << 20;
        const std::uintptr_t from = (begin + large - 1) & ~(large - 1);
        const std::uintptr_t to = (begin + std::uintptr_t(payload)) & ~(large - 1);
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
        qint64 got = 0;
        while (got < payload) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            got += socket.read(bytes.data() + got, payload - got);
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * payload);
    rss.report(state);
}

double minimum(const std::vector<double> &values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void configure(benchmark::internal::Benchmark *b) {
    // The file's size in MiB: peak RSS of an upload is not to grow with it.
    b->Arg(10)
        ->Arg(50)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->ComputeStatistics("min", minimum)
        ->UseRealTime();
}

} // namespace

BENCHMARK(BM_PlainSocketUpload)->Apply(configure);
BENCHMARK(BM_UploadPut)->Apply(configure);
BENCHMARK(BM_PlainSocketDownload)->Apply(configure);
BENCHMARK(BM_Download)->Apply(configure);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Each case runs 15 times, one transfer each, and repetitions of the
    // cases take turns, so that a burst of load on the machine falls on all
    // of them alike. Flags on the command line win.
    char repetitions[] = "--benchmark_repetitions=15";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + 1, {repetitions, aggregates, interleave});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
