#pragma once

#include "core/ui/attachments_scope.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace velmorix {

// Writing a saved attachment failed; `message` is always the Russian text.
class AttachmentSaveException : public std::runtime_error {
public:
    explicit AttachmentSaveException(QString reason);
    [[nodiscard]] QString message() const;
    [[nodiscard]] const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// Saves into the user's Downloads folder (else "Velmorix" in Documents),
// under a safe name that never replaces an existing file, and opens the
// result with the system's default application.
class IoAttachmentSaver final : public AttachmentSaver {
public:
    struct Environment {
        // Empty when the platform names no such folder.
        std::function<QString()> downloads;
        std::function<QString()> documents;
        std::function<void(const QString &path)> open;
        std::function<qint64()> micros;
    };

    IoAttachmentSaver();
    explicit IoAttachmentSaver(Environment environment);

    QCoro::Task<std::optional<QString>> save(QByteArray bytes, QString fileName,
                                             std::optional<QRectF> anchor,
                                             QString mimeType) override;

    static constexpr int numberedVariants = 999;

private:
    [[nodiscard]] QString destination() const;

    Environment m_environment;
};

[[nodiscard]] std::unique_ptr<AttachmentSaver> createAttachmentSaver();

} // namespace velmorix
