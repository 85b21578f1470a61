#pragma once

#include "core/diagnostics/diagnostic_record.h"

#include <QString>

#include <exception>

namespace velmorix {

// Records a failure its caller caught and got past, so that it is not lost
// without a trace: one diagnostics line with `event`, then `facts`, then the
// failure's type and its SQLite result code when it has one. The failure's
// text is left out: it may quote what the user wrote. Runs detached and never
// throws, so it belongs inside a catch block. UI thread only.
void recordCaughtFailure(const QString &event, const std::exception_ptr &failure,
                         DiagnosticFacts facts = {});

// The unqualified type name of `failure` ("SqliteException"), or "unknown"
// for one that is not a std::exception.
[[nodiscard]] QString failureTypeName(const std::exception_ptr &failure);

} // namespace velmorix
