// The call screen under a talking room: a speaking flag changing in a model
// of 50 participants (the change reaches one row), and the grid's layout for
// 100 participants.

#include <QUrl>

#include "features/gazebos/presentation/gazebo_call_participant_model.h"
#include "features/gazebos/presentation/gazebo_call_rules.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

GazeboCallParticipants room(int count) {
    GazeboCallParticipants participants;
    for (int i = 0; i < count; ++i)
        participants.push_back({QStringLiteral("user-%1").arg(i),
                                QStringLiteral("Участник %1").arg(i), false, i == 0, false, true});
    return participants;
}

// 1 000 speaking changes, each handed to the model as the controller does:
// the whole list, one flag different.
void speakingChanges(benchmark::State &state) {
    GazeboCallParticipantModel model;
    GazeboCallParticipants participants = room(50);
    model.setParticipants(participants);
    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            auto &speaker = participants[std::size_t(i % 50)];
            speaker.speaking = !speaker.speaking;
            model.setParticipants(participants);
        }
    }
    state.counters["per_change"] =
        benchmark::Counter(double(state.iterations()) * 1000,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    benchmark::DoNotOptimize(changed);
}
BENCHMARK(speakingChanges)->Unit(benchmark::kMillisecond);

void gridLayout(benchmark::State &state) {
    double width = 1200;
    for (auto _ : state) {
        const auto grid = GazeboParticipantGrid::layout(width, 800, 100);
        benchmark::DoNotOptimize(grid.positions.data());
        width = width == 1200 ? 1201 : 1200;
    }
}
BENCHMARK(gridLayout)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
