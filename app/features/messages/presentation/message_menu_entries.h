#pragma once

#include "features/messages/domain/message.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

// One entry of a message's menu.
struct MessageMenuAction {
    QString key;
    char16_t icon = 0;
    QString label;
    std::function<void()> onSelected;
    bool destructive = false;

    [[nodiscard]] QVariantMap toVariant() const;
};

// The actions a message offers; an absent one has no entry.
struct MessageMenuInputs {
    std::function<void()> copy;
    std::function<void()> remove;
    std::function<void()> forward;
    std::function<void()> pin;
    std::function<void()> reply;
    std::function<void()> select;
    bool pinned = false;
    std::function<void()> onThread;
    bool threaded = false;
    std::function<void()> onEdit;
    std::function<void()> onShowReceipts;
};

// The menu's entries in their fixed order: reply, thread, copy, pin, forward,
// select, edit, receipts, delete.
[[nodiscard]] std::vector<MessageMenuAction> messageMenuActions(const MessageMenuInputs &inputs);

// The text "Скопировать" puts on the clipboard: a plain text's display, a
// snippet's source, an attachment's caption; none otherwise or when empty.
[[nodiscard]] std::optional<QString> copyableText(const Message &message);

// Whether the message's file may be copied: a valid attachment, uploaded and
// scanned.
[[nodiscard]] bool hasCopyableAttachment(const Message &message);

// The action that copies the message's file to the clipboard: downloads it
// through the attachments scope of `context` with the session token and
// hands it to `writeAttachmentToClipboard`. None unless the file may be
// copied and the scope is there. A failure goes to `failed` as the text to
// show, unless `context` is gone by then.
[[nodiscard]] std::function<void()>
attachmentCopyAction(const QObject *context, const Message &message,
                     std::function<void(const QString &)> failed);

// Neither pending nor failed, not deleted and not being deleted.
[[nodiscard]] bool isInteractiveMessage(const Message &message, bool deleting);

} // namespace velmorix
