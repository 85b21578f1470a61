#pragma once

#include "core/json.h"
#include "features/messages/domain/message_content.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace velmorix {

// One mention in a text; offsets in UTF-16 code units, end exclusive.
struct MentionSpan {
    QString userId;
    qsizetype start = 0;
    qsizetype end = 0;
    QString displayName;

    // "MentionSpan(@<name> → <user>, <start>..<end>)"
    [[nodiscard]] QString toString() const;
    friend bool operator==(const MentionSpan &, const MentionSpan &) = default;
};

struct LinkPreviewImage {
    QString url;
    std::int64_t width = 0;
    std::int64_t height = 0;

    // None unless an object with a non-empty "url" and positive sizes.
    [[nodiscard]] static std::optional<LinkPreviewImage> fromData(const Json &value);
    friend bool operator==(const LinkPreviewImage &, const LinkPreviewImage &) = default;
};

// The preview card the backend attached to one link of a text.
struct LinkPreview {
    QUrl url;
    qsizetype start = 0;
    qsizetype end = 0;
    QString siteName;
    QString title;
    QString description;
    std::optional<LinkPreviewImage> image;

    // The URL's host without a leading "www.".
    [[nodiscard]] QString host() const;
    [[nodiscard]] QString sourceLabel() const;
    // "LinkPreview(<label>, <start>..<end> → <url>)"
    [[nodiscard]] QString toString() const;
};

// The backend's description of a URL, for the composer's preview card.
struct LinkPreviewMetadata {
    QUrl url;
    QString siteName;
    QString title;
    QString description;
    std::optional<LinkPreviewImage> image;

    // None unless an object whose "url" is an http(s) URL with a host.
    [[nodiscard]] static std::optional<LinkPreviewMetadata> fromData(const Json &value);
    [[nodiscard]] QString sourceLabel() const;
};

// Readers never fail: a broken mention list gives no mentions at all, a
// preview whose range is not exactly a link of the text gives none.
[[nodiscard]] std::vector<MentionSpan> mentionsOf(const MessageContent &content);
[[nodiscard]] std::vector<MentionSpan> mentionsIn(const std::optional<QString> &text,
                                                  const Json &annotations);
// Where the mentions of a text of `textSize` UTF-16 units lie, checked as
// mentionsIn checks them but without making any: a very long text makes
// only the mentions of the part it shows. Index i of the answer is entry i
// of the annotations' "mentions".
struct MentionRange {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const MentionRange &, const MentionRange &) = default;
};
[[nodiscard]] std::vector<MentionRange> mentionRangesIn(qsizetype textSize,
                                                        const Json &annotations);
// The mention at `index` of annotations whose ranges mentionRangesIn gave.
[[nodiscard]] MentionSpan mentionSpanAt(const QString &text, const Json &annotations,
                                        std::size_t index);
// The annotations a content's text carries (null for none).
[[nodiscard]] const Json &textAnnotationsOf(const MessageContent &content);
[[nodiscard]] std::optional<LinkPreview> linkPreviewOf(const MessageContent &content);
[[nodiscard]] std::optional<LinkPreview> linkPreviewIn(const std::optional<QString> &text,
                                                       const Json &annotations);
[[nodiscard]] bool linkPreviewSuppressedIn(const Json &annotations);

// What a send carries: no display names. None for no spans.
[[nodiscard]] std::optional<Json> mentionAnnotationsPayload(const std::vector<MentionSpan> &spans);
// What the local form of an own message keeps: with display names.
[[nodiscard]] std::optional<Json> mentionAnnotationsLocal(const std::vector<MentionSpan> &spans);
// The annotations with "version": 1 and "suppressLinkPreview": true added
// when `suppress` holds; unchanged otherwise.
[[nodiscard]] std::optional<Json> withLinkPreviewSuppressed(std::optional<Json> annotations,
                                                            bool suppress);

} // namespace velmorix
