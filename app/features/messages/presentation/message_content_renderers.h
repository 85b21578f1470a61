#pragma once

#include "bubble_frame.h"
#include "features/messages/domain/message.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// Which body component the bubble shows; renderers of later content kinds
// add theirs.
enum class MessageContentBody { textWithMeta, deletedText, largeEmoji };

struct MessageContentPresentation {
    MessageContentBody body = MessageContentBody::textWithMeta;
    // The text the body shows (plain text, never markup).
    QString text;
    int emojiCount = 0;
    std::optional<QString> footer;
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
};

// Claims a message and says how to show it, or declines with none.
class MessageContentRenderer {
public:
    virtual ~MessageContentRenderer() = default;
    [[nodiscard]] virtual std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const = 0;
};

using MessageContentRendererPtr = std::shared_ptr<const MessageContentRenderer>;

class TombstoneMessageContentRenderer final : public MessageContentRenderer {
public:
    [[nodiscard]] std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const override;
};

// Answers every message with its fallback text.
class FallbackMessageContentRenderer final : public MessageContentRenderer {
public:
    [[nodiscard]] std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const override;
};

// The first renderer that claims a message wins; the fallback answers the rest.
class MessageContentRendererRegistry final {
public:
    explicit MessageContentRendererRegistry(std::vector<MessageContentRendererPtr> renderers);

    // Tombstones first, then every renderer the other content kinds add.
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

} // namespace velmorix
