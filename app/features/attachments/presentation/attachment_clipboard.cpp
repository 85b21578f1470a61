#include "attachment_clipboard.h"

#include "core/ui/attachments_scope.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void writeAttachmentToClipboard(const AttachmentsScope *scope, const QByteArray &bytes,
                                const QString &fileName, const QString &mimeType) {
    AttachmentClipboard *clipboard = scope ? scope->clipboard() : nullptr;
    if (!clipboard)
        throw AttachmentClipboardException(u"Не удалось скопировать вложение"_s);
    try {
        clipboard->write(bytes, fileName, mimeType);
    } catch (const AttachmentClipboardException &) {
        throw;
    } catch (const std::exception &) {
        // The writer's own texts pass; anything else it meets is a plain
        // failure to copy, not a crash of the menu action.
        throw AttachmentClipboardException(u"Не удалось скопировать вложение"_s);
    }
}

} // namespace velmorix
