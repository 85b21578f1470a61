#include "message_content_renderers.h"

namespace velmorix {

std::optional<MessageContentPresentation>
TombstoneMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    const Message &message = context.message;
    if (!message.deletedAt && !message.content.isTombstone())
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::deletedText;
    presentation.text = QStringLiteral("Сообщение удалено");
    return presentation;
}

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
    static const MessageContentRendererRegistry registry(
        {std::make_shared<TombstoneMessageContentRenderer>()});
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

MessageContentRendererRegistry
MessageContentRendererRegistry::prepending(std::vector<MessageContentRendererPtr> renderers) const {
    renderers.insert(renderers.end(), m_renderers.begin(), m_renderers.end());
    return MessageContentRendererRegistry(std::move(renderers));
}

} // namespace velmorix
