#pragma once

#include "message_content_renderers.h"

#include <QRectF>
#include <QSet>
#include <QString>

#include <limits>

namespace velmorix {

// The user's text scale for 14 px text: the scaled size of 14 px over 14.
[[nodiscard]] double foldScaleOf(double scaledSizeOf14);

// A cheap test, linear in the text, whether a text could be taller than the
// fold; only texts that pass it are laid out. Limits of 200 UTF-16 units and
// 10 line feeds at scale 1 or less, divided by larger scales (rounded up).
[[nodiscard]] bool mayOutgrowFold(const QString &text, double scale);

// Long plain texts, folded behind "Показать полностью"; the expanded set is
// the transcript's. Put in front of the standard renderers for single rows.
// `known` is what the row made of its message last time: while the content
// is the same, the text is neither read nor parsed again.
class CollapsedTextContentRenderer final : public MessageContentRenderer {
public:
    explicit CollapsedTextContentRenderer(QSet<QString> expanded,
                                          std::shared_ptr<const LongText> known = {})
        : m_expanded(std::move(expanded))
        , m_known(std::move(known)) {}
    [[nodiscard]] std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const override;

private:
    QSet<QString> m_expanded;
    std::shared_ptr<const LongText> m_known;
};

// Draws a whole album in the bubble of its first message; declines every
// other message.
class AlbumMessageContentRenderer final : public MessageContentRenderer {
public:
    explicit AlbumMessageContentRenderer(std::vector<Message> messages)
        : m_messages(std::move(messages)) {}
    [[nodiscard]] std::optional<MessageContentPresentation>
    render(const MessageContentRenderContext &context) const override;

private:
    std::vector<Message> m_messages;
};

// An album is a mosaic when every item is a picture or a video that parses.
[[nodiscard]] bool isMediaAlbum(const std::vector<Message> &messages);

// One cell of the mosaic in a box of the given width and 260 px height with
// 2 px gaps; `more` on the last shown cell when items are hidden.
struct MosaicCell {
    int index = 0;
    QRectF rect;
    int more = 0;
};
[[nodiscard]] std::vector<MosaicCell> albumMosaic(int count, double width);

// The album's ready pictures and videos, in album order: what the gallery
// pages through.
[[nodiscard]] std::vector<Attachment> albumGallery(const std::vector<Message> &messages);

} // namespace velmorix

namespace velmorix {

// Whether a text, laid out at 14 px with line height 1.4 at the user's text
// scale and at most 420 px wide, is taller than the 200 px fold. Texts that
// fail `mayOutgrowFold` are never laid out, texts longer than the fold's
// prefix (see foldPrefixEnd) always fold, and the rest are laid out only
// until they pass the fold.
[[nodiscard]] bool collapsedTextOverflows(const QString &text, double scale, double width);
// The height of such a layout; once it passes `stopAbove` no further line
// is laid out and the height so far is returned.
[[nodiscard]] double
collapsedTextHeight(QStringView text, double scale, double width,
                    double stopAbove = std::numeric_limits<double>::infinity());

} // namespace velmorix
