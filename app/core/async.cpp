/*
 * Turns a caught exception into text and logs the failures of tasks nobody awaits under their
 * label.
 */
#include "async.h"

#include <QLoggingCategory>

namespace velmorix {

QString describeFailure(const std::exception_ptr &error) {
    try {
        // Rethrowing is how the stored exception's type is reached; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

namespace detail {

Q_LOGGING_CATEGORY(lcDetached, "velmorix.async")

void logDetachedFailure(const QString &label, const std::exception_ptr &error) {
    qCWarning(lcDetached).noquote() << label << "failed:" << describeFailure(error);
}

} // namespace detail
} // namespace velmorix
