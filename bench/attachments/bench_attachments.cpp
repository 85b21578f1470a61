// 50 MiB through the storage PUT and the downloader over loopback, beside a
// plain QTcpSocket copy of the same bytes (for downloads also into a buffer
// of the file's size, as the downloader delivers it), with the growth of
// peak RSS.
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
#include <sys/resource.h>

#include <cstdint>

using namespace velmorix;
using velmorix::bench::runTask;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 payload = 50 * 1024 * 1024;
constexpr qint64 chunk = 256 * 1024;

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A bare HTTP peer: swallows a request body of any length and answers 200, or
// answers a GET with `payload` bytes, written chunk by chunk as the socket
// drains. Plain connections (no HTTP) are served the same way by `raw`.
class Peer final : public QObject {
public:
    bool raw = false;
    qint64 received = 0;

    Peer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void serve(QTcpSocket *socket) {
        auto header = std::make_shared<QByteArray>();
        auto bodyLeft = std::make_shared<qint64>(-1);
        auto sent = std::make_shared<qint64>(0);
        const QByteArray block(chunk, 'x');
        auto pump = [socket, sent, block] {
            while (*sent < payload && socket->bytesToWrite() < 4 * chunk) {
                const qint64 n = std::min<qint64>(chunk, payload - *sent);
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
                                 received += socket->readAll().size();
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
                                                   QByteArray::number(payload) + "\r\n\r\n");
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
                                 *bodyLeft -= socket->readAll().size();
                             }
                             if (*bodyLeft <= 0) {
                                 *bodyLeft = -1;
                                 socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                             }
                         });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
};

void BM_UploadPut(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"blob"_s);
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(chunk, 'y');
        for (qint64 written = 0; written < payload; written += chunk)
            file.write(block);
    }
    Peer peer;
    const QString url = u"http://127.0.0.1:%1/storage/blob"_s.arg(peer.port());
    const PickedFile file{u"blob"_s, payload, u"application/octet-stream"_s, path, {}, {}};
    const double before = peakRssMiB();
    for (auto _ : state) {
        IoUploadTransport transport;
        try {
            runTask(transport.put(file, {}, {}, url));
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
        }
    }
    state.SetBytesProcessed(state.iterations() * payload);
    state.counters["peak_rss_growth_MiB"] = peakRssMiB() - before;
}

void BM_Download(benchmark::State &state) {
    Peer peer;
    const QUrl base(u"http://127.0.0.1:%1"_s.arg(peer.port()));
    WorkspaceScopedClient client(base, [] { return std::nullopt; });
    AttachmentDownloader downloader(&client, base);
    const double before = peakRssMiB();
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
    state.counters["peak_rss_growth_MiB"] = peakRssMiB() - before;
}

void BM_PlainSocketUpload(benchmark::State &state) {
    Peer peer;
    peer.raw = true;
    const QByteArray block(chunk, 'z');
    for (auto _ : state) {
        peer.received = 0;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        socket.waitForConnected();
        qint64 sent = 0;
        QEventLoop loop;
        auto pump = [&] {
            while (sent < payload && socket.bytesToWrite() < 4 * chunk) {
                socket.write(block);
                sent += chunk;
            }
        };
        QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, pump);
        pump();
        while (peer.received < payload)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetBytesProcessed(state.iterations() * payload);
}

void BM_PlainSocketDownload(benchmark::State &state) {
    Peer peer;
    peer.raw = true;
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        socket.waitForConnected();
        socket.write("GET ");
        qint64 got = 0;
        while (got < payload) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            got += socket.readAll().size();
        }
    }
    state.SetBytesProcessed(state.iterations() * payload);
}

// The same bytes into one buffer of the file's size, as a download hands
// them over: the floor for a file held in memory, whose fresh pages the
// kernel must supply and clear.
void BM_PlainSocketDownloadIntoMemory(benchmark::State &state) {
    Peer peer;
    peer.raw = true;
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, peer.port());
        socket.waitForConnected();
        socket.write("GET ");
        QByteArray bytes(payload, Qt::Uninitialized);
        // In large pages, as the downloader asks for its buffers.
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
}

} // namespace

BENCHMARK(BM_PlainSocketUpload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UploadPut)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PlainSocketDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// After the downloader's case: its peak RSS is not to hide the other's.
BENCHMARK(BM_PlainSocketDownloadIntoMemory)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
