#pragma once

#include "bubble_frame.h"
#include "features/attachments/domain/attachment.h"
#include "features/gazebos/domain/gazebo_records.h"
#include "features/messages/domain/annotations.h"
#include "features/messages/domain/message.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class LongText;

// Which body component the bubble shows.
enum class MessageContentBody {
    textWithMeta,
    deletedText,
    largeEmoji,
    attachment,
    gif,
    snippet,
    collapsedText,
    album,
    gazeboInvitation,
};

struct MessageContentPresentation {
    MessageContentBody body = MessageContentBody::textWithMeta;
    // The text the body shows (plain text, never markup).
    QString text;
    std::vector<MentionSpan> mentions;
    int emojiCount = 0;
    // A text body's preview card and the address its open action uses.
    std::optional<LinkPreview> linkPreview;
    QUrl linkPreviewAddress;
    std::optional<Attachment> attachment;
    std::optional<GifSnapshot> gif;
    // The box of a GIF or of media (media only with a window width).
    QSizeF mediaSize;
    std::optional<CodeSnippet> snippet;
    std::optional<GazeboInvitationMessage> invitation;
    // Collapsed text: whether the reader unfolded it, and the whole text
    // when the fold shows only its beginning (then `mentions` stays empty:
    // the text makes those it shows).
    bool expanded = false;
    std::shared_ptr<const LongText> longText;
    // Album: every message of the album, oldest first.
    std::vector<Message> albumMessages;

    // The caption under an attachment, with its mentions.
    std::optional<QString> footer;
    std::vector<MentionSpan> footerMentions;
    MessageBubbleChrome chrome = MessageBubbleChrome::inset;
    MessageMetadataPlacement metadataPlacement = MessageMetadataPlacement::embedded;
    std::optional<QColor> metadataColor;
    std::optional<double> deliverySlotWidth;
    std::optional<double> mediaWidth;
    bool ownsReactions = false;
    bool seamless = false;
};

struct MessageContentRenderContext {
    const Message &message;
    bool isMine = false;
    // The window the media is sized for; media without a window gets no
    // media width (the body sizes itself on screen).
    double windowWidth = 0;
    // The user's text scale for 14 px text (`foldScaleOf`).
    double textScale = 1;
};

// Claims a message and says how to show it, or declines with none.
class MessageContentRenderer {
public:
    virtual ~MessageContentRenderer() = default;
    [[nodiscard]] virtual std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const = 0;
};

using MessageContentRendererPtr = std::shared_ptr<const MessageContentRenderer>;

#define VELMORIX_CONTENT_RENDERER(Name)                                                            \
    class Name final : public MessageContentRenderer {                                             \
    public:                                                                                        \
        [[nodiscard]] std::optional<MessageContentPresentation>                                    \
        render(const MessageContentRenderContext &context) const override;                         \
    };

VELMORIX_CONTENT_RENDERER(TombstoneMessageContentRenderer)
VELMORIX_CONTENT_RENDERER(AttachmentMessageContentRenderer)
VELMORIX_CONTENT_RENDERER(GifMessageContentRenderer)
VELMORIX_CONTENT_RENDERER(SnippetMessageContentRenderer)
VELMORIX_CONTENT_RENDERER(GazeboInvitationContentRenderer)
VELMORIX_CONTENT_RENDERER(TextMessageContentRenderer)
// Answers every message with its fallback text.
VELMORIX_CONTENT_RENDERER(FallbackMessageContentRenderer)

#undef VELMORIX_CONTENT_RENDERER

// The first renderer that claims a message wins; the fallback answers the rest.
class MessageContentRendererRegistry final {
public:
    explicit MessageContentRendererRegistry(std::vector<MessageContentRendererPtr> renderers);

    // Tombstone, attachment, GIF, snippet, gazebo invitation, text; then the
    // fallback.
    [[nodiscard]] static const MessageContentRendererRegistry &standard();

    [[nodiscard]] MessageContentPresentation
    render(const MessageContentRenderContext &context) const;
    [[nodiscard]] MessageContentRendererRegistry
    prepending(std::vector<MessageContentRendererPtr> renderers) const;
    [[nodiscard]] const std::vector<MessageContentRendererPtr> &renderers() const {
        return m_renderers;
    }

private:
    std::vector<MessageContentRendererPtr> m_renderers;
    FallbackMessageContentRenderer m_fallback;
};

// The attachment of an attachment message; none for other content or data
// that does not parse.
[[nodiscard]] std::optional<Attachment> attachmentOf(const Message &message);
// A picture or a video.
[[nodiscard]] bool isMediaAttachment(const Attachment &attachment);

} // namespace velmorix
