/*
 * Turns the callbacks a message offers into menu entries and supplies the rules and the action for
 * copying its content. Menu building is synchronous and depends only on its inputs. Copying a file
 * runs in two stages: attachmentCopyAction decides up front whether the entry exists, and the
 * function it returns starts a coroutine that looks up the scope and token afresh, downloads the
 * bytes and writes them to the clipboard.
 */
#include "message_menu_entries.h"

#include "core/async.h"
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/domain/attachment.h"
#include "features/attachments/presentation/attachment_body_state.h"
#include "features/attachments/presentation/attachment_clipboard.h"
#include "features/attachments/presentation/attachment_fetch.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

// The callback stays behind, so whoever gets the map has only the key to tell which entry was
// chosen.
QVariantMap MessageMenuAction::toVariant() const {
    return {{u"key"_s, key},
            {u"iconCodePoint"_s, int(icon)},
            {u"label"_s, label},
            {u"destructive"_s, destructive}};
}

std::vector<MessageMenuAction> messageMenuActions(const MessageMenuInputs &in) {
    std::vector<MessageMenuAction> entries;
    const auto add = [&entries](const std::function<void()> &action, QString key, char16_t icon,
                                QString label, bool destructive = false) {
        // An empty std::function marks an action that is not offered. The order of the calls below
        // is the order of the menu.
        if (action)
            entries.push_back({std::move(key), icon, std::move(label), action, destructive});
    };
    add(in.reply, u"reply"_s, 0xE22A, u"Ответить"_s);
    add(in.onThread, u"thread"_s, 0xE40D, in.threaded ? u"Открыть ветку"_s : u"Обсудить в ветке"_s);
    add(in.copy, u"copy"_s, 0xE09E, u"Скопировать"_s);
    add(in.pin, u"pin"_s, in.pinned ? 0xE2B6 : 0xE259, in.pinned ? u"Открепить"_s : u"Закрепить"_s);
    add(in.forward, u"forward"_s, 0xE229, u"Переслать"_s);
    add(in.select, u"select"_s, 0xE3FB, u"Выбрать"_s);
    add(in.onEdit, u"edit"_s, 0xE1F9, u"Изменить"_s);
    add(in.onShowReceipts, u"receipts"_s, 0xE38E, u"Кто прочитал"_s);
    add(in.remove, u"delete"_s, 0xE18E, u"Удалить"_s, true);
    return entries;
}

std::optional<QString> copyableText(const Message &message) {
    const MessageContent &content = message.content;
    QString text;
    if (content.isPlainText()) {
        text = content.display();
    } else if (content.isSnippet()) {
        // A snippet that yields no value leaves the text empty and ends as nullopt; the caption is
        // not tried for it.
        if (auto snippet = content.snippet())
            text = snippet->source;
    } else if (auto caption = content.caption()) {
        text = caption->text;
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool hasCopyableAttachment(const Message &message) {
    if (!message.content.isAttachment())
        return false;
    const auto attachment = Attachment::tryFrom(message.content.data());
    // Both states must be ready: an uploaded file whose scan has not reached ready does not
    // qualify.
    return attachment && attachment->status == UploadStatus::ready &&
           attachment->scanStatus == ScanStatus::ready;
}

namespace {

// The parameters are taken by value because they must live in the coroutine frame across the
// co_await; references could outlive the lambda that passed them. The QPointer does not keep the
// context alive, it only shows when it has gone.
QCoro::Task<void> copyAttachment(QPointer<const QObject> context, Attachment attachment,
                                 std::function<void(const QString &)> failed) {
    QPointer<AttachmentsScope> scope = context ? attachmentsScopeOf(context) : nullptr;
    const std::optional<QString> token = scope ? scope->token() : std::nullopt;
    if (!token)
        co_return;
    std::optional<QString> failure;
    try {
        QByteArray bytes = co_await fetchAttachmentBytes(scope, attachment.downloadUrl, *token);
        // The context may have been destroyed during the download, in which case the clipboard is
        // left untouched.
        if (!context)
            co_return;
        writeAttachmentToClipboard(scope, bytes, attachment.fileName, attachment.mimeType);
    } catch (const AttachmentDownloadException &e) {
        // The two specific exceptions carry their own text, so their handlers must stay ahead of
        // the general one.
        failure = e.message();
    } catch (const AttachmentClipboardException &e) {
        failure = e.message();
    } catch (const std::exception &) {
        // Any other failure is still a failed copy, never a silent one.
        failure = u"Не удалось скопировать вложение"_s;
    }
    // Checked again because a download that throws skips the check inside the try block.
    if (failure && context && failed)
        failed(*failure);
}

} // namespace

std::function<void()> attachmentCopyAction(const QObject *context, const Message &message,
                                           std::function<void(const QString &)> failed) {
    if (!context || !hasCopyableAttachment(message) || !attachmentsScopeOf(context))
        return {};
    // The result of tryFrom can be dereferenced because hasCopyableAttachment has just parsed the
    // same content. The attachment is captured by value, so the action does not depend on the
    // message staying alive.
    return [context = QPointer<const QObject>(context),
            attachment = *Attachment::tryFrom(message.content.data()), failed = std::move(failed)] {
        fireAndForget(copyAttachment(context, attachment, failed), u"[messages] copy attachment"_s);
    };
}

bool isInteractiveMessage(const Message &message, bool deleting) {
    return message.delivery == MessageDelivery::stored && !message.isDeleted() && !deleting;
}

} // namespace velmorix
