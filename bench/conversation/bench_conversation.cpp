// The transcript's rows (days, notices, albums, author runs) over a long
// history: the whole build the model repeats on every change of the store.

#include "features/messages/presentation/transcript_rows.h"

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// Oldest first, seven minutes apart from 11:00 Moscow time: 100 messages end at 22:33 the same
// day, while 10 000 cross a midnight about every 206 messages.
std::vector<Message> history(int count) {
    std::vector<Message> messages;
    messages.reserve(std::size_t(count));
    const Instant start = *parseIso8601(QStringLiteral("2026-01-01T08:00:00Z"));
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        m.chatId = QStringLiteral("c1");
        // Three messages in a row per author, four authors in turn: 0 to 2 are u0, 3 to 5 are u1,
        // and 12 starts u0 again.
        m.senderId = QStringLiteral("u%1").arg((i / 3) % 4);
        m.createdAt = start + std::chrono::minutes(7 * i);
        m.sequence = i + 1;
        // Tested before the image case, so message 0 is a notice and group g0 keeps only messages
        // 1 and 2.
        if (i % 50 == 0) {
            m.senderId.clear();
            m.content = MessageContent(QStringLiteral("system"), 1, Json{{"event", "member_left"}},
                                       QString());
        } else if (i % 17 < 3) {
            m.content = MessageContent(QStringLiteral("image"), 1,
                                       Json{{"groupId", "g" + std::to_string(i / 17)}},
                                       QStringLiteral("Фото"));
        } else {
            m.content = MessageContent(QStringLiteral("text"), 1, Json{{"text", "Привет"}},
                                       QStringLiteral("Привет"));
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

void BM_TranscriptRows(benchmark::State &state) {
    const auto messages = history(int(state.range(0)));
    // Taken from the history instead of the clock, so the input is the same whenever the benchmark
    // runs; this needs at least one message.
    const Instant now = messages.back().createdAt;
    const QTimeZone zone("Europe/Moscow");
    for (auto _ : state) {
        auto rows = transcriptRows(messages, now, zone);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TranscriptRows)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
