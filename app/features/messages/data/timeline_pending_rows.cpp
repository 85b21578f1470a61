/*
 * Rebuilds the rows of own messages that still wait in an outbox, so they can be shown before the
 * server has them. For the durable outbox, the uploads are first indexed by attachment id; the
 * message's payload is then decoded and its command decides the content, with a file's row taking
 * its details from the matching upload. Entries of the outbox cache map directly to a text row.
 * The progress helpers decide which figure is shown and avoid rebuilding content that would not
 * change.
 */
#include "timeline_pending_rows.h"

#include "core/errors.h"
#include "features/attachments/data/durable_attachment_payload.h"
#include "features/attachments/domain/pending_upload.h"
#include "features/cache/outbox_cache.h"
#include "features/messages/data/message_outbox_payload.h"
#include "features/outbox/domain/durable_outbox_operation.h"

using namespace Qt::StringLiterals;

namespace velmorix {

DurableUploads DurableUploads::of(const std::vector<DurableOutboxOperation> &operations) {
    DurableUploads uploads;
    for (const DurableOutboxOperation &operation : operations) {
        if (operation.kind != OutboxKind::attachment || !operation.resourceId)
            continue;
        // Stores a pointer into the caller's vector, so resizing that vector also invalidates it.
        // When two operations name the same attachment, the later one wins.
        uploads.byAttachment.insert(*operation.resourceId, &operation);
        // Both conditions are needed: a permanent failure with another code does not mark the file
        // as rejected.
        if (operation.state == OutboxState::permanentFailure &&
            operation.lastFailureCode == u"attachment_rejected"_s)
            uploads.rejected.insert(*operation.resourceId);
    }
    return uploads;
}

// 0.4 is passed on, while 1.0 and above become none, the same as having no figure.
std::optional<double> shownUploadProgress(std::optional<double> fraction) {
    return fraction && *fraction < 1.0 ? fraction : std::nullopt;
}

std::optional<MessageContent> withUploadProgress(const MessageContent &content,
                                                 std::optional<double> progress) {
    Json data = content.data();
    const auto shown = data.find("uploadProgress");
    // Nothing changes if the figure is absent and none is asked for, or if the same number is
    // already there. With 0.4 shown, asking for 0.4 gives none, 0.6 replaces it, and no progress
    // removes the key. A value that is not a number counts as different.
    const bool same = shown == data.end()
                          ? !progress
                          : progress && shown->is_number() && shown->get<double>() == *progress;
    if (same)
        return std::nullopt;
    if (progress)
        data["uploadProgress"] = *progress;
    else
        data.erase("uploadProgress");
    return MessageContent(content.type(), content.version(), std::move(data), content.fallback());
}

// Works on its own copy of `row` and fills in the content, reply and client id; the remaining
// fields pass through as the caller set them.
std::optional<Message>
pendingRowOf(Message row, const DurableOutboxOperation &operation, const DurableUploads &uploads,
             const std::function<std::optional<double>(const QString &attachmentId)> &transferOf) {
    std::optional<MessageOutboxPayload> payload;
    try {
        payload =
            MessageOutboxPayload::decode(operation.payload, operation.legacyIdentity.has_value());
    } catch (const FormatException &) {
        return std::nullopt;
    }
    // Built once for the commands that carry a reply; the forward case leaves it out.
    const auto reply = payload->replyToMessageId()
                           ? std::optional(MessageReply{*payload->replyToMessageId()})
                           : std::nullopt;
    switch (payload->command()) {
    case MessageOutboxCommand::attachment: {
        // A file's message waits for its upload, which holds what the
        // person picked; without it there is nothing to show it by.
        const auto upload = uploads.byAttachment.constFind(payload->attachmentId());
        if (upload == uploads.byAttachment.constEnd())
            return std::nullopt;
        std::optional<DurableAttachmentPayload> file;
        try {
            file = DurableAttachmentPayload::decode((*upload)->payload);
        } catch (const FormatException &) {
            return std::nullopt;
        }
        Attachment attachment = provisionalAttachment(file->file(), payload->attachmentId());
        // Shows the refusal as a failed scan on the file, as the upload's own details do not carry
        // it.
        if (uploads.rejected.contains(attachment.id))
            attachment.scanStatus = ScanStatus::failed;
        // An empty std::function throws when called, so a caller without transfers may pass none
        // and gets no progress.
        attachment.uploadProgress =
            shownUploadProgress(transferOf ? transferOf(attachment.id) : std::nullopt);
        row.content =
            MessageContent::fromAttachment(attachment, payload->caption().value_or(QString()),
                                           payload->captionAnnotations(), payload->groupId());
        row.replyTo = reply;
        break;
    }
    case MessageOutboxCommand::forward:
        // A fixed placeholder stands in for the forwarded content, which is not taken from the
        // payload.
        row.content = MessageContent::text(u"Пересылается…"_s);
        // Assigned even when there is no legacy identity, which clears a client id the row came
        // with; the text case below leaves it alone then.
        row.clientId = operation.legacyIdentity;
        break;
    case MessageOutboxCommand::gif:
        row.content = MessageContent(
            u"gif"_s, 1,
            Json{{"provider", toStd(payload->provider())}, {"assetId", toStd(payload->assetId())}},
            payload->fallback().value_or(QString()));
        row.replyTo = reply;
        break;
    case MessageOutboxCommand::snippet:
        row.content = MessageContent::fromSnippet(payload->snippet());
        row.replyTo = reply;
        break;
    // Commands without a case of their own are shown as text. With a legacy identity the row's own
    // id doubles as its client id.
    default:
        row.content = MessageContent::text(payload->text(), payload->annotations());
        row.replyTo = reply;
        if (operation.legacyIdentity)
            row.clientId = row.id;
        break;
    }
    return row;
}

// No decoding happens here, so a row always results; missing text becomes an empty string. The
// client id also serves as the row's id, since the entry has no other.
Message pendingRowOf(const OutboxEntry &entry, const QString &chatId, const QString &senderId) {
    Message row;
    row.id = entry.clientId;
    row.clientId = entry.clientId;
    row.chatId = chatId;
    row.senderId = senderId;
    row.createdAt = entry.createdAt;
    row.content = MessageContent::text(entry.text.value_or(QString()), entry.annotations);
    if (entry.replyTo)
        row.replyTo = MessageReply{*entry.replyTo};
    row.delivery = entry.failed ? MessageDelivery::failed : MessageDelivery::pending;
    return row;
}

} // namespace velmorix
