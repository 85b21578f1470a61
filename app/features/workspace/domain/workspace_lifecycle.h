#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace velmorix {

struct CreatedWorkspace {
    QString id;
};

// The answer to a delete or restore; callers read nothing from it.
struct WorkspaceLifecycle {};

// A failed workspace command: a Russian message for the screen, the
// backend's code when known, an English detail for diagnostics.
class WorkspaceCommandException : public std::runtime_error {
public:
    WorkspaceCommandException(const char *type, QString message, std::optional<QString> code,
                              std::optional<QString> detail);

    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] std::optional<QString> code() const { return m_code; }
    [[nodiscard]] std::optional<QString> detail() const { return m_detail; }
    // "<Type>(<code or null>): <message>"
    [[nodiscard]] QString toString() const { return QString::fromUtf8(what()); }

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<QString> m_detail;
};

class WorkspaceCreateException : public WorkspaceCommandException {
public:
    explicit WorkspaceCreateException(QString message, std::optional<QString> code = std::nullopt,
                                      std::optional<QString> detail = std::nullopt)
        : WorkspaceCommandException("WorkspaceCreateException", std::move(message), std::move(code),
                                    std::move(detail)) {}
};

class WorkspaceLifecycleException : public WorkspaceCommandException {
public:
    explicit WorkspaceLifecycleException(QString message,
                                         std::optional<QString> code = std::nullopt,
                                         std::optional<QString> detail = std::nullopt)
        : WorkspaceCommandException("WorkspaceLifecycleException", std::move(message),
                                    std::move(code), std::move(detail)) {}
};

} // namespace velmorix
