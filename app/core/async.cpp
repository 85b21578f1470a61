#include "async.h"

#include <QLoggingCategory>

namespace velmorix::detail {

Q_LOGGING_CATEGORY(lcDetached, "velmorix.async")

void logDetachedFailure(const QString &label, const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcDetached).noquote() << label << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcDetached).noquote() << label << "failed with a non-standard exception";
    }
}

} // namespace velmorix::detail
