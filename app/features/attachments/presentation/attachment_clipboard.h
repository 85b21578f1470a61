#pragma once

#include <QByteArray>
#include <QString>

namespace velmorix {

class AttachmentsScope;

// Puts a downloaded attachment on the clipboard with the scope's writer:
// pictures as image data, other files as a copy in the app's own cache
// offered as a file. Raises AttachmentClipboardException with the text to
// show; without a scope or writer "Не удалось скопировать вложение".
void writeAttachmentToClipboard(const AttachmentsScope *scope, const QByteArray &bytes,
                                const QString &fileName, const QString &mimeType);

} // namespace velmorix
