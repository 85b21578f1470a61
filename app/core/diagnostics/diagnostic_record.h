#pragma once

#include "core/instant.h"

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

// Facts in the order they are written. A null or invalid value leaves the
// fact out.
using DiagnosticFacts = std::vector<std::pair<QString, QVariant>>;

// Rare failures that nobody sees but that matter afterwards go to a one-line
// event log in the application-support directory. Writing never fails the
// caller: a line that cannot be written is lost.
class DiagnosticRecord final {
public:
    static constexpr const char *logFileName = "velmorix-diagnostics.log";
    static constexpr qint64 rotationBytes = 204800;

    // Completes once the line is on storage or has been given up; never throws.
    static QCoro::Task<void> write(QString event, DiagnosticFacts facts = {});

    // The line `write` appends, stamped with `at`, ending in a line feed.
    [[nodiscard]] static QString formatLine(Instant at, const QString &event,
                                            const DiagnosticFacts &facts);
};

// Appends one finished line, rotating the log first when it has reached
// rotationBytes. All appends run on one serial writer, in call order, so a
// rotation never races an append.
QCoro::Task<void> appendDiagnostic(QString line);

// Where the log lives. Replaceable for tests; the default is the platform's
// per-application data directory. Called on the UI thread at each append.
using DirectoryProvider = std::function<QString()>;
void setDiagnosticsDirectoryProvider(DirectoryProvider provider);

// The SQLite result code carried by `error`, or none for any other error.
[[nodiscard]] std::optional<int> sqliteCodeOf(const std::exception_ptr &error);
[[nodiscard]] std::optional<int> sqliteCodeOf(const std::exception &error);

} // namespace velmorix
