/*
 * Turns a message into a presentation that tells the bubble which body, chrome, metadata placement
 * and parsed content to use. A registry asks its renderers in order; each one either returns a
 * complete presentation or declines with none, and the first answer is taken. Content that fails
 * to parse counts as declined, so the message moves on to later renderers and finally to a
 * fallback that accepts everything. The renderers keep no state, which lets registries share them
 * through const pointers.
 */
#include "message_content_renderers.h"

#include "core/ui/media_size_rules.h"
#include "features/messages/domain/text_analysis.h"

namespace velmorix {

std::optional<Attachment> attachmentOf(const Message &message) {
    if (!message.content.isAttachment())
        return std::nullopt;
    // A member of the wrong type is as unreadable as a missing one: the
    // message still renders, through a later renderer.
    try {
        return Attachment::tryFrom(message.content.data());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool isMediaAttachment(const Attachment &attachment) {
    return attachment.isImage() || attachment.isVideo();
}

std::optional<MessageContentPresentation>
TombstoneMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    const Message &message = context.message;
    // Either sign of deletion is enough: a deletion time on the message, or tombstone content. A
    // message with a deletion time may still carry its old content, so this check has to run
    // before the renderers that would show it.
    if (!message.deletedAt && !message.content.isTombstone())
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::deletedText;
    presentation.text = QStringLiteral("Сообщение удалено");
    return presentation;
}

std::optional<MessageContentPresentation>
AttachmentMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    std::optional<Attachment> attachment = attachmentOf(context.message);
    if (!attachment)
        return std::nullopt;
    const bool media = isMediaAttachment(*attachment);
    // An absent caption leaves the footer unset and, for media, also decides where the metadata
    // goes.
    const std::optional<MessageCaption> caption = context.message.content.caption();

    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::attachment;
    if (caption) {
        presentation.footer = caption->text;
        // A caption without annotations is read as having an empty object, so the mention lookup
        // gets valid input either way.
        presentation.footerMentions =
            mentionsIn(caption->text, caption->annotations.value_or(Json::object()));
    }
    if (media) {
        // With the default window width of 0 this block is skipped: `mediaSize` stays invalid and
        // `mediaWidth` unset, while chrome and placement are still chosen below.
        if (context.windowWidth > 0) {
            // Keeps an unknown dimension as none instead of turning it into zero, so the sizing
            // rule can tell the two apart.
            const auto dimension = [](std::optional<std::int64_t> value) {
                return value ? std::optional<double>(double(*value)) : std::nullopt;
            };
            const QSizeF size =
                messageMediaSize(dimension(attachment->width), dimension(attachment->height),
                                 messageMediaMaxWidthOn(context.windowWidth),
                                 messageMediaMaxHeightOn(context.windowWidth),
                                 attachment->isVideo() ? 16.0 / 9.0 : 1.5);
            presentation.mediaSize = size;
            presentation.mediaWidth = size.width();
        }
        presentation.chrome = MessageBubbleChrome::edgeToEdge;
        // Captioned media puts time and status under the caption; media without one has no text
        // row to hold them, so they lie over the picture.
        presentation.metadataPlacement =
            caption ? MessageMetadataPlacement::belowCaption : MessageMetadataPlacement::overlay;
    } else {
        presentation.chrome = MessageBubbleChrome::inset;
        presentation.metadataPlacement = MessageMetadataPlacement::trailingRow;
    }
    presentation.seamless = media;
    // The attachment is moved out last, because the sizing above still reads its dimensions and
    // kind.
    presentation.attachment = std::move(attachment);
    return presentation;
}

std::optional<MessageContentPresentation>
GifMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    if (!context.message.content.isGif())
        return std::nullopt;
    // Declared outside the try block so that the parsed value outlives it. A throwing parse and an
    // empty result both decline the message.
    std::optional<GifSnapshot> gif;
    try {
        gif = context.message.content.gif();
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (!gif)
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::gif;
    presentation.text = context.message.content.fallback();
    // The GIF box is limited to 262.5 by 262.5 whatever the window width, so unlike an attachment
    // a GIF gets a size even when the context has no window. The dimensions are read before `gif`
    // is moved into the presentation.
    presentation.mediaSize =
        messageMediaSize(double(gif->width), double(gif->height), 262.5, 262.5, 1.5);
    presentation.mediaWidth = presentation.mediaSize.width();
    presentation.gif = std::move(gif);
    presentation.chrome = MessageBubbleChrome::edgeToEdge;
    presentation.metadataPlacement = MessageMetadataPlacement::overlay;
    presentation.seamless = true;
    return presentation;
}

std::optional<MessageContentPresentation>
SnippetMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    if (!context.message.content.isSnippet())
        return std::nullopt;
    // Snippet content can still yield no snippet; declining then leaves the message to a later
    // renderer instead of showing an empty code block.
    std::optional<CodeSnippet> snippet = context.message.content.snippet();
    if (!snippet)
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::snippet;
    presentation.snippet = std::move(snippet);
    presentation.metadataPlacement = MessageMetadataPlacement::trailingRow;
    return presentation;
}

std::optional<MessageContentPresentation>
GazeboInvitationContentRenderer::render(const MessageContentRenderContext &context) const {
    const MessageContent &content = context.message.content;
    // There is no type check before the parser: it receives data, type and version together, and a
    // result of none is what declines other messages.
    std::optional<GazeboInvitationMessage> invitation =
        GazeboInvitationMessage::tryParse(content.data(), content.type(), content.version());
    if (!invitation)
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::gazeboInvitation;
    presentation.invitation = std::move(invitation);
    presentation.chrome = MessageBubbleChrome::ownedSurface;
    presentation.metadataPlacement = MessageMetadataPlacement::overlay;
    presentation.deliverySlotWidth = 14;
    return presentation;
}

std::optional<MessageContentPresentation>
TextMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    const MessageContent &content = context.message.content;
    if (!content.isPlainText())
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.text = content.display();
    // A text made only of emoji returns early with the bare chrome, so mentions and link preview
    // are not looked up for it. The count is kept because the font size depends on it.
    if (const std::optional<int> count = emojiOnlyCount(presentation.text)) {
        presentation.body = MessageContentBody::largeEmoji;
        presentation.emojiCount = *count;
        presentation.chrome = MessageBubbleChrome::bare;
        return presentation;
    }
    presentation.mentions = mentionsOf(content);
    if (std::optional<LinkPreview> preview = linkPreviewOf(content)) {
        // The card opens the address of the link written at exactly its
        // range, never the URL the preview itself names.
        for (const LinkSpan &link : findLinks(presentation.text)) {
            // Start and end must both match. A preview for 4 to 23 is shown when a link spans
            // exactly 4 to 23, but a link spanning 4 to 22 gives no card. Address and preview are
            // set together, so a card does not appear without an address to open.
            if (link.start == preview->start && link.end == preview->end) {
                presentation.linkPreviewAddress = link.uri;
                presentation.linkPreview = std::move(preview);
                // The loop has to stop here, since `preview` has just been moved from and its
                // range is read by the condition above.
                break;
            }
        }
    }
    return presentation;
}

// Does not decline, which is what lets the registry dereference the result without checking it.
std::optional<MessageContentPresentation>
FallbackMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    MessageContentPresentation presentation;
    presentation.text = context.message.content.display();
    return presentation;
}

MessageContentRendererRegistry::MessageContentRendererRegistry(
    std::vector<MessageContentRendererPtr> renderers)
    : m_renderers(std::move(renderers)) {
}

const MessageContentRendererRegistry &MessageContentRendererRegistry::standard() {
    // Built once on first use and shared by every caller. The order matters where several
    // renderers could claim a message: a deleted photo has to reach the tombstone renderer before
    // the attachment renderer.
    static const MessageContentRendererRegistry registry({
        std::make_shared<TombstoneMessageContentRenderer>(),
        std::make_shared<AttachmentMessageContentRenderer>(),
        std::make_shared<GifMessageContentRenderer>(),
        std::make_shared<SnippetMessageContentRenderer>(),
        std::make_shared<GazeboInvitationContentRenderer>(),
        std::make_shared<TextMessageContentRenderer>(),
    });
    return registry;
}

MessageContentPresentation
MessageContentRendererRegistry::render(const MessageContentRenderContext &context) const {
    for (const auto &renderer : m_renderers) {
        if (auto presentation = renderer->render(context))
            return *std::move(presentation);
    }
    return *m_fallback.render(context);
}

// Builds a new registry and leaves this one unchanged. The given renderers come first and so can
// override existing ones: prepending A and B to the standard six gives eight, with A asked first.
// Only the shared pointers are copied, not the renderers.
MessageContentRendererRegistry
MessageContentRendererRegistry::prepending(std::vector<MessageContentRendererPtr> renderers) const {
    renderers.insert(renderers.end(), m_renderers.begin(), m_renderers.end());
    return MessageContentRendererRegistry(std::move(renderers));
}

} // namespace velmorix
