#include "message_row_renderers.h"

#include "features/messages/domain/text_analysis.h"
#include "long_text.h"

#include <QFont>
#include <QGuiApplication>
#include <QRectF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace velmorix {

double foldScaleOf(double scaledSizeOf14) {
    return scaledSizeOf14 / 14.0;
}

namespace {

// Whether a text's beginning already shows it is no emoji-only text, so that
// a long one is not split into clusters as a whole. The last cluster of the
// beginning may go on past it and is left out; the clusters before it are
// the text's own, as a cluster boundary depends only on what precedes it.
bool beginsWithPlainText(const QString &text) {
    constexpr qsizetype probe = 256;
    if (text.size() <= probe)
        return false;
    const QString beginning = text.left(probe);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, beginning);
    finder.toEnd();
    const qsizetype lastCluster = finder.toPreviousBoundary();
    if (lastCluster <= 0)
        return false;
    const QString whole = beginning.left(lastCluster);
    return !whole.trimmed().isEmpty() && !emojiOnlyCount(whole);
}

} // namespace

bool mayOutgrowFold(const QString &text, double scale) {
    const bool scaled = !std::isnan(scale) && scale > 1;
    const qsizetype charLimit = scaled ? qsizetype(std::ceil(200.0 / scale)) : 200;
    if (text.size() >= charLimit)
        return true;
    const int breakLimit = scaled ? int(std::ceil(10.0 / scale)) : 10;
    int breaks = 0;
    for (const QChar c : text) {
        if (c == u'\n' && ++breaks >= breakLimit)
            return true;
    }
    return false;
}

std::optional<MessageContentPresentation>
CollapsedTextContentRenderer::render(const MessageContentRenderContext &context) const {
    const MessageContent &content = context.message.content;
    // A deleted message may still carry its text: it must reach the
    // tombstone renderer, never be shown folded.
    if (!content.isPlainText() || context.message.deletedAt)
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::collapsedText;
    presentation.expanded = m_expanded.contains(context.message.id);
    // A text longer than the fold's prefix folds at every scale and is no
    // emoji-only text: nothing of it is read again.
    if (m_known && m_known->isOf(content)) {
        presentation.text = m_known->text;
        presentation.longText = m_known;
        return presentation;
    }
    const QString text = content.display();
    if (!mayOutgrowFold(text, context.textScale) ||
        (!beginsWithPlainText(text) && emojiOnlyCount(text)))
        return std::nullopt;
    presentation.text = text;
    if (foldPrefixEnd(text, 1) < text.size())
        presentation.longText = std::make_shared<const LongText>(content, text);
    else
        presentation.mentions = mentionsOf(content);
    return presentation;
}

std::optional<MessageContentPresentation>
AlbumMessageContentRenderer::render(const MessageContentRenderContext &context) const {
    if (m_messages.empty() || context.message.id != m_messages.front().id)
        return std::nullopt;
    MessageContentPresentation presentation;
    presentation.body = MessageContentBody::album;
    presentation.albumMessages = m_messages;
    presentation.chrome = MessageBubbleChrome::bare;
    presentation.metadataPlacement = MessageMetadataPlacement::trailingRow;
    presentation.ownsReactions = true;
    if (const auto caption = m_messages.front().content.caption();
        caption && !caption->text.isEmpty()) {
        presentation.footer = caption->text;
        presentation.footerMentions =
            mentionsIn(caption->text, caption->annotations.value_or(Json::object()));
    }
    return presentation;
}

bool isMediaAlbum(const std::vector<Message> &messages) {
    return std::all_of(messages.begin(), messages.end(), [](const Message &message) {
        const auto attachment = attachmentOf(message);
        return attachment && isMediaAttachment(*attachment);
    });
}

std::vector<MosaicCell> albumMosaic(int count, double width) {
    constexpr double height = 260;
    constexpr double gap = 2;
    const double half = (width - gap) / 2;
    const double halfHeight = (height - gap) / 2;
    switch (count) {
    case 0:
        return {};
    case 1:
        return {{0, QRectF(0, 0, width, height), 0}};
    case 2:
        return {{0, QRectF(0, 0, half, height), 0}, {1, QRectF(half + gap, 0, half, height), 0}};
    case 3: {
        const double wide = (width - gap) * 2 / 3;
        const double narrow = width - gap - wide;
        return {{0, QRectF(0, 0, wide, height), 0},
                {1, QRectF(wide + gap, 0, narrow, halfHeight), 0},
                {2, QRectF(wide + gap, halfHeight + gap, narrow, halfHeight), 0}};
    }
    default:
        return {{0, QRectF(0, 0, half, halfHeight), 0},
                {1, QRectF(half + gap, 0, half, halfHeight), 0},
                {2, QRectF(0, halfHeight + gap, half, halfHeight), 0},
                {3, QRectF(half + gap, halfHeight + gap, half, halfHeight), count - 4}};
    }
}

std::vector<Attachment> albumGallery(const std::vector<Message> &messages) {
    std::vector<Attachment> gallery;
    for (const Message &message : messages) {
        auto attachment = attachmentOf(message);
        if (attachment && isMediaAttachment(*attachment) &&
            attachment->status == UploadStatus::ready &&
            attachment->scanStatus == ScanStatus::ready)
            gallery.push_back(*std::move(attachment));
    }
    return gallery;
}

double collapsedTextHeight(QStringView text, double scale, double width, double stopAbove) {
    const double s = std::isnan(scale) || scale <= 0 ? 1 : scale;
    QFont font = QGuiApplication::font();
    font.setPixelSize(int(std::lround(14 * s)));
    const double lineHeight = 14 * s * 1.4;
    const double maxWidth = std::max(1.0, std::min(width, 420.0));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    double height = 0;
    // One layout per paragraph, as a text item breaks them; lines are made
    // one at a time, so the work stops with the line that passes the limit.
    for (const QStringView paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph.toString(), font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        while (height + lines * lineHeight <= stopAbove) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(maxWidth);
            ++lines;
        }
        layout.endLayout();
        height += std::max(lines, 1) * lineHeight;
        if (height > stopAbove)
            break;
    }
    return height;
}

bool collapsedTextOverflows(const QString &text, double scale, double width) {
    if (!mayOutgrowFold(text, scale))
        return false;
    // Only the prefix a fold would show is laid out: a text longer than it
    // is folded whatever its height.
    const qsizetype end = foldPrefixEnd(text, scale);
    if (end < text.size())
        return true;
    // Rounding of the line heights must not fold a text exactly 200 px high.
    constexpr double fold = 200 + 1e-6;
    return collapsedTextHeight(text, scale, width, fold) > fold;
}

} // namespace velmorix
