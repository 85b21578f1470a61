// How people read in rows: initials (with grapheme segmentation) and the
// presence line for a directory of 10 000 persons, as a list rebuilds them.
#include "core/json.h"
#include "features/users/presentation/user_row_view.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

using namespace velmorix;

namespace {

// Names cycle by six and statuses by five, so the name and status slots only line up again after
// 30 rows.
std::vector<WorkspaceUser> people(int count) {
    static const char *const names[] = {"Анна Петрова",           "Boris",
                                        "👩‍💻 Ольга", "ivan_petrov",
                                        "Мария-Луиза Кузнецова",  "Ёлка"};
    static const char *const statuses[] = {"online", "offline", "away", "busy", "offline"};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<WorkspaceUser> users;
    users.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        Json json = {
            {"id", (QStringLiteral("u") + n).toStdString()},
            {"displayName", names[i % 6]},
            {"email", (QStringLiteral("user") + n + QStringLiteral("@example.com")).toStdString()}};
        Json presence = {{"status", statuses[i % 5]}};
        // Only one of the two offline slots gets a last-seen time; rows with i % 5 == 4 are
        // offline without one. The times spread out: i = 1 is 97 seconds back, i = 9996 about
        // eleven days.
        if (i % 5 == 1)
            presence["lastSeenAt"] =
                now.addSecs(-qint64(i) * 97).toString(Qt::ISODateWithMs).toStdString();
        json["presence"] = presence;
        users.push_back(WorkspaceUser::fromJson(json));
    }
    return users;
}

void BM_InitialsAndPresence10k(benchmark::State &state) {
    // Built before the timed loop, so JSON parsing is not measured.
    const std::vector<WorkspaceUser> users = people(10'000);
    const QTimeZone zone = QTimeZone::systemTimeZone();
    for (auto _ : state) {
        // Taken once per pass, so that all rows of a pass are worded against the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        for (const WorkspaceUser &user : users) {
            QString initials = UserRowView::initialsOf(user);
            QString line = UserRowView::presenceSubtitle(user, now, false, zone);
            // Without these two calls the compiler could drop strings that nothing reads.
            benchmark::DoNotOptimize(initials);
            benchmark::DoNotOptimize(line);
        }
    }
}
BENCHMARK(BM_InitialsAndPresence10k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
