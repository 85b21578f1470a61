// The group roster model on a 5 000-member group: one member's busy mark
// flipping, and a further page of 50 members arriving. Both must announce
// rows without a reset and stay far below a frame.
#include "features/chats/presentation/group_members_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// Numbers members from `from` up to `from + count`, so roster(50, 5000) yields u5000 to u5049 and
// continues roster(5000) without a repeated id. Only index 0 is the owner, so a later page holds
// plain members.
std::vector<MemberRowData> roster(int count, int from = 0) {
    std::vector<MemberRowData> rows;
    rows.reserve(std::size_t(count));
    for (int i = from; i < from + count; ++i) {
        MemberRowData row;
        row.userId = QStringLiteral("u%1").arg(i);
        row.name = QStringLiteral("Участник %1").arg(i);
        row.initials = QStringLiteral("УЧ");
        row.role = i == 0 ? QStringLiteral("owner") : QStringLiteral("member");
        row.presence = i % 4;
        row.menu = {QStringLiteral("Сделать администратором"), QStringLiteral("Исключить")};
        rows.push_back(std::move(row));
    }
    return rows;
}

// One model lives through the whole run, and each pass differs from the pass before only in the
// busy mark of row 2500.
void busyMarkFlips(benchmark::State &state) {
    GroupMembersModel model;
    std::vector<MemberRowData> rows = roster(5000);
    model.apply(rows);
    bool busy = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Toggled rather than set: with a constant value, later passes would apply a list equal to
        // the one the model already got.
        busy = !busy;
        std::vector<MemberRowData> next = rows;
        next[2500].busy = busy;
        state.ResumeTiming();
        model.apply(std::move(next));
    }
}
BENCHMARK(busyMarkFlips)->Unit(benchmark::kMicrosecond);

// The model is rebuilt in each pass, since one that had already taken the page would have no new
// rows to announce.
void pageOfFiftyArrives(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        GroupMembersModel model;
        std::vector<MemberRowData> rows = roster(5000);
        model.apply(rows);
        std::vector<MemberRowData> more = roster(50, 5000);
        // Appended to the same 5000 rows the model was given, so the two lists differ only in
        // their tail.
        rows.insert(rows.end(), more.begin(), more.end());
        state.ResumeTiming();
        model.apply(std::move(rows));
    }
}
BENCHMARK(pageOfFiftyArrives)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
