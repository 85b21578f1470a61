/*
 * Builds the one-line text that what() and toString() return, next to the separate parts that
 * screens and diagnostics read.
 */
#include "workspace_lifecycle.h"

namespace velmorix {

// The base is initialised first, so it reads message and code before the members move them away.
// Without a code the text reads "WorkspaceCreateException(null): ...".
WorkspaceCommandException::WorkspaceCommandException(const char *type, QString message,
                                                     std::optional<QString> code,
                                                     std::optional<QString> detail)
    : std::runtime_error(
          QStringLiteral("%1(%2): %3")
              .arg(QString::fromLatin1(type), code.value_or(QStringLiteral("null")), message)
              .toStdString())
    , m_message(std::move(message))
    , m_code(std::move(code))
    , m_detail(std::move(detail)) {
}

} // namespace velmorix
