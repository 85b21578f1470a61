// Pictures of messages and the viewer: decoding and measuring a 4000 × 3000
// JPEG on the thread pool (as the screens do), and packing 1 000 GIFs into
// justified rows.
#include "features/attachments/presentation/image_decoding.h"
#include "features/gifs/presentation/gif_layout.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// Each benchmark builds its input before the timed loop, so only the work under test is measured.
// The two direct decoding cases and the pool case share one JPEG, encoded in memory on the first
// call and kept for the life of the process; the packing case draws its own random sizes. Random
// rectangles make the picture differ from run to run, but all cases within a run see the same
// bytes.
const QByteArray &photo() {
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor(0x2d, 0x6f, 0xd2));
        gradient.setColorAt(1, QColor(0xe0, 0x8a, 0x3a));
        painter.fillRect(image.rect(), gradient);
        for (int i = 0; i < 400; ++i)
            painter.fillRect(QRandomGenerator::global()->bounded(4000),
                             QRandomGenerator::global()->bounded(3000), 80, 80,
                             QColor::fromRgb(QRandomGenerator::global()->generate()));
        // Painting has to finish before the image is encoded.
        painter.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return out;
    }();
    return bytes;
}

void BM_DecodeJpeg4000x3000(benchmark::State &state) {
    const QByteArray &bytes = photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeImageNow(bytes));
}

void BM_MeasureJpeg4000x3000(benchmark::State &state) {
    const QByteArray &bytes = photo();
    for (auto _ : state)
        benchmark::DoNotOptimize(measureImageNow(bytes));
}

// The round trip the screens see: handed to the pool, answered on this
// thread's loop, which stays free to run meanwhile.
void BM_DecodeOffUiThread(benchmark::State &state) {
    const QByteArray &bytes = photo();
    QObject context;
    for (auto _ : state) {
        bool done = false;
        // The callback writes to done by reference, so the iteration must not leave this scope
        // before it has run.
        decodeImage(bytes, &context, [&done](QImage image) {
            benchmark::DoNotOptimize(image);
            done = true;
        });
        // WaitForMoreEvents sleeps until something arrives instead of spinning.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void BM_PackGifRows1000(benchmark::State &state) {
    QList<QSizeF> sizes;
    // Widths fall in 100 to 499 and heights in 100 to 399, since bounded excludes its upper limit.
    for (int i = 0; i < 1000; ++i)
        sizes.append(QSizeF(100 + QRandomGenerator::global()->bounded(400),
                            100 + QRandomGenerator::global()->bounded(300)));
    for (auto _ : state)
        benchmark::DoNotOptimize(GifRows::pack(sizes, 456));
}

} // namespace

BENCHMARK(BM_DecodeJpeg4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureJpeg4000x3000)->Unit(benchmark::kMillisecond);
// The decoding happens on another thread, so this thread's CPU time would miss it; wall time
// counts it.
BENCHMARK(BM_DecodeOffUiThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackGifRows1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
