/*
 * Translates message data into QVariantMaps that QML can read, and recognises system messages that
 * point to a recording summary. contentMap is the main path: it writes a common set of keys,
 * chooses how much of the text to build, then adds one nested map for each optional part that is
 * present. The helpers for previews and albums feed it, and mediaAddress filters image and gif
 * addresses on the way. replyQuoteMap and recordingSummaryTarget work separately, straight from a
 * Message. Nothing here changes its input.
 */
#include "message_content_map.h"

#include "gazebo_invitation_card_state.h"
#include "long_text.h"
#include "message_row_renderers.h"
#include "message_text_runs.h"

#include <QRegularExpression>
#include <QUrl>

namespace velmorix {

namespace {

// The switch has no default, so a compiler can warn when an enumerator has no name here. A value
// outside the enum falls through to a null string.
QString bodyName(MessageContentBody body) {
    switch (body) {
    case MessageContentBody::textWithMeta:
        return QStringLiteral("text");
    case MessageContentBody::deletedText:
        return QStringLiteral("deleted");
    case MessageContentBody::largeEmoji:
        return QStringLiteral("largeEmoji");
    case MessageContentBody::attachment:
        return QStringLiteral("attachment");
    case MessageContentBody::gif:
        return QStringLiteral("gif");
    case MessageContentBody::snippet:
        return QStringLiteral("snippet");
    case MessageContentBody::collapsedText:
        return QStringLiteral("collapsedText");
    case MessageContentBody::album:
        return QStringLiteral("album");
    case MessageContentBody::gazeboInvitation:
        return QStringLiteral("gazeboInvitation");
    }
    return {};
}

QVariantMap previewMap(const LinkPreview &preview, const QUrl &address) {
    QVariantMap map{
        {QStringLiteral("source"), preview.sourceLabel()},
        {QStringLiteral("title"), preview.title},
        {QStringLiteral("description"), preview.description},
        // Only a web address opens from the card.
        {QStringLiteral("address"), address.scheme() == u"http" || address.scheme() == u"https"
                                        ? address.toString()
                                        : QString()},
    };
    // A refused image address arrives as an empty imageUrl with width and height still set, so the
    // presence of the key does not prove there is something to load.
    if (preview.image) {
        map.insert(QStringLiteral("imageUrl"), mediaAddress(preview.image->url));
        map.insert(QStringLiteral("imageWidth"), double(preview.image->width));
        map.insert(QStringLiteral("imageHeight"), double(preview.image->height));
    }
    return map;
}

QVariantMap albumMap(const std::vector<Message> &messages) {
    const bool mosaic = isMediaAlbum(messages);
    QVariantList items;
    for (const Message &message : messages) {
        const std::optional<Attachment> attachment = attachmentOf(message);
        // Outside a mosaic, a message without a readable attachment is dropped. In a mosaic it
        // would keep its place with only an id, so readers of an item must allow for the other
        // keys being absent.
        if (!mosaic && !attachment)
            continue;
        QVariantMap item{{QStringLiteral("id"), message.id}};
        if (attachment) {
            item.insert(QStringLiteral("attachment"), QVariant::fromValue(*attachment));
            item.insert(QStringLiteral("isVideo"), attachment->isVideo());
            // Both the upload and the scan must have finished; an uploaded file whose scan is
            // pending is not ready.
            item.insert(QStringLiteral("ready"), attachment->status == UploadStatus::ready &&
                                                     attachment->scanStatus == ScanStatus::ready);
            // -1 stands for no known progress, which keeps it apart from 0, an upload that has
            // only begun.
            item.insert(QStringLiteral("uploadProgress"),
                        attachment->uploadProgress.value_or(-1.0));
            const auto duration = attachment->duration();
            // A missing or zero duration becomes an empty string, so no zero length is shown.
            item.insert(QStringLiteral("duration"), duration && duration->count() > 0
                                                        ? readableDuration(*duration)
                                                        : QString());
        }
        items.append(item);
    }
    QVariantList gallery;
    for (const Attachment &attachment : albumGallery(messages))
        gallery.append(QVariant::fromValue(attachment));
    // count is the number of messages, not of items. Three messages of which one has no attachment
    // give, outside a mosaic, two items and a count of 3.
    return {{QStringLiteral("mosaic"), mosaic},
            {QStringLiteral("items"), items},
            {QStringLiteral("count"), int(messages.size())},
            {QStringLiteral("gallery"), gallery}};
}

} // namespace

QString mediaAddress(const QString &address) {
    // An empty result means refused. Strict parsing rejects malformed input instead of repairing
    // it; an address without a host, such as a local file path, is refused, and so is one that
    // carries a user name or password.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    // QUrl stores the scheme in lower case, so an address written with capitals passes this
    // comparison too.
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return {};
    return url.toString();
}

// The first seven keys and "runs" are present for every body. The others are added only when their
// part exists, so a reader must test for them.
QVariantMap contentMap(const MessageContentPresentation &p) {
    QVariantMap map{
        {QStringLiteral("body"), bodyName(p.body)},
        {QStringLiteral("chrome"), shortName(p.chrome)},
        {QStringLiteral("placement"), shortName(p.metadataPlacement)},
        {QStringLiteral("seamless"), p.seamless},
        {QStringLiteral("ownsReactions"), p.ownsReactions},
        {QStringLiteral("emojiCount"), p.emojiCount},
        {QStringLiteral("expanded"), p.expanded},
    };
    if (p.body == MessageContentBody::collapsedText) {
        // A folded text is built and laid out only as far as the fold
        // shows; the whole text waits, unbuilt, for its pages to be opened.
        if (p.longText) {
            // The LongText already prepared is shared with the handle, not built a second time.
            map.insert(QStringLiteral("runs"), textRunsMap(foldedTextRuns(*p.longText, 1).runs));
            map.insert(QStringLiteral("longText"), QVariant::fromValue(LongTextHandle{p.longText}));
        } else {
            FoldedRuns folded = foldedTextRuns(p.text, p.mentions, 1);
            map.insert(QStringLiteral("runs"), textRunsMap(folded.runs));
            // Only a text that was really cut gets a "longText" key. One that fits within the fold
            // is already complete in "runs", so there is nothing further to open.
            if (folded.cut) {
                map.insert(QStringLiteral("longText"),
                           QVariant::fromValue(LongTextHandle{
                               std::make_shared<const LongText>(p.text, p.mentions)}));
            }
        }
    } else {
        // Bodies that are not text pass through here as well, so "runs" exists for a gif or an
        // album too.
        map.insert(QStringLiteral("runs"), textRunsMap(messageTextRuns(p.text, p.mentions)));
    }
    if (p.mediaWidth)
        map.insert(QStringLiteral("mediaWidth"), *p.mediaWidth);
    // The caption goes with footerMentions, because mention ranges count from the start of their
    // own text and those of p.text would mark the wrong words.
    if (p.footer)
        map.insert(QStringLiteral("caption"),
                   textRunsMap(messageTextRuns(*p.footer, p.footerMentions)));
    if (p.linkPreview)
        map.insert(QStringLiteral("preview"), previewMap(*p.linkPreview, p.linkPreviewAddress));
    if (p.attachment)
        map.insert(QStringLiteral("attachment"), QVariant::fromValue(*p.attachment));
    // Width and height come from the size worked out for the presentation, not from the gif, while
    // the description is derived with the help of p.text.
    if (p.gif) {
        map.insert(QStringLiteral("gif"),
                   QVariantMap{{QStringLiteral("assetId"), p.gif->assetId},
                               {QStringLiteral("mediaUrl"), mediaAddress(p.gif->mediaUrl)},
                               {QStringLiteral("description"), p.gif->describe(p.text)},
                               {QStringLiteral("label"), p.gif->label},
                               {QStringLiteral("width"), p.mediaSize.width()},
                               {QStringLiteral("height"), p.mediaSize.height()}});
    }
    if (p.snippet) {
        map.insert(QStringLiteral("snippet"),
                   QVariantMap{{QStringLiteral("title"), p.snippet->title},
                               {QStringLiteral("language"), p.snippet->language},
                               {QStringLiteral("source"), p.snippet->source}});
    }
    if (p.invitation)
        map.insert(QStringLiteral("invitation"), GazeboInvitationCardState::mapOf(*p.invitation));
    if (p.body == MessageContentBody::album)
        map.insert(QStringLiteral("album"), albumMap(p.albumMessages));
    return map;
}

// An empty map means no quote is drawn: the message is no reply, or is itself deleted.
QVariantMap replyQuoteMap(const Message &message) {
    if (!message.replyTo || message.isDeleted())
        return {};
    const MessageReply &reply = *message.replyTo;
    const bool deleted = reply.contentType == u"tombstone";
    // A preview counts only when the reply carries a snapshot.
    const QString preview = reply.hasSnapshot() ? reply.preview.value_or(QString()) : QString();
    const bool available = !deleted && !preview.isEmpty();
    const QString author = reply.senderName.value_or(QString());
    // Three cases result. A usable preview is shown with its author and can be navigated to. A
    // tombstone loses its author and preview and shows the deleted notice, but stays navigable. A
    // reply with no snapshot or an empty preview shows the unavailable notice, keeps its author
    // and is not navigable.
    return {
        {QStringLiteral("author"), deleted ? QString() : author},
        {QStringLiteral("text"), available ? preview
                                 : deleted ? QStringLiteral("Сообщение удалено")
                                           : QStringLiteral("Сообщение недоступно")},
        {QStringLiteral("available"), available},
        {QStringLiteral("navigable"), available || deleted},
        {QStringLiteral("deleted"), deleted},
        {QStringLiteral("targetId"), reply.messageId},
    };
}

// Gives the gazebo id and session id, in that order, of a version 1 system message announcing a
// finished summary. Any missing or mistyped field yields nothing, so callers need no checks of
// their own on the JSON.
std::optional<std::pair<QString, QString>> recordingSummaryTarget(const Message &message) {
    const MessageContent &content = message.content;
    if (content.type() != u"system" || content.version() != 1 || !content.data().is_object())
        return std::nullopt;
    const Json &data = content.data();
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = data.find(key);
        // The type is tested before get, which throws when asked for a string from another kind of
        // value.
        if (it == data.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto version = data.find("summaryVersion");
    // An absent event is an empty optional, which compares unequal to the literal and ends here.
    // The version must be a JSON integer: 1 passes, while 1.0 and "1" do not. The end test has to
    // come before the iterator is dereferenced.
    if (text("event") != u"recording_summary_ready" || version == data.end() ||
        !version->is_number_integer() || version->get<std::int64_t>() != 1)
        return std::nullopt;
    // Static, so the pattern is compiled once and reused by later calls. It takes hex digits of
    // either case in groups of 8, 4, 4, 4 and 12.
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    const std::optional<QString> gazeboId = text("gazeboId");
    const std::optional<QString> sessionId = text("sessionId");
    if (!gazeboId || !sessionId || !uuid.match(*gazeboId).hasMatch() ||
        !uuid.match(*sessionId).hasMatch())
        return std::nullopt;
    return std::pair{*gazeboId, *sessionId};
}

} // namespace velmorix
