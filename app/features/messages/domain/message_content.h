#pragma once

#include "core/json.h"
#include "features/attachments/domain/attachment.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

// The caption of an attachment message.
struct MessageCaption {
    QString text;
    std::optional<Json> annotations; // only when an object

    // A caption when the value is an object with a non-empty "text".
    [[nodiscard]] static std::optional<MessageCaption> tryFrom(const Json &value);
};

struct CodeSnippet {
    QString title;
    QString language;
    QString source;

    // A snippet when "title", "language" and "source" are non-empty texts.
    [[nodiscard]] static std::optional<CodeSnippet> tryFrom(const Json &data);
};

// What a GIF message shows.
struct GifSnapshot {
    QString assetId;
    QString mediaUrl;
    std::int64_t width = 0;
    std::int64_t height = 0;
    QString alt;
    QString title;
    QString label;

    // None without a media URL or a positive size; a present text member of
    // another type raises JsonTypeError.
    [[nodiscard]] static std::optional<GifSnapshot> fromData(const Json &data);
    [[nodiscard]] QString describe(const QString &fallback) const;
};

// Typed, versioned content with the text a reader shows when it does not
// understand the type or version. Immutable; copies share the data object.
class MessageContent final {
public:
    // Raises FormatException("message content without a type"), or
    // JsonTypeError for a "version" or "fallback" of the wrong type.
    [[nodiscard]] static MessageContent fromJson(const Json &object);

    [[nodiscard]] static MessageContent text(const QString &text,
                                             std::optional<Json> annotations = std::nullopt);
    [[nodiscard]] static MessageContent
    fromAttachment(const Attachment &attachment, const QString &caption = {},
                   std::optional<Json> captionAnnotations = std::nullopt,
                   std::optional<QString> groupId = std::nullopt);
    [[nodiscard]] static MessageContent
    gifSelection(const QString &assetId, const QString &fallback, const QString &provider);
    [[nodiscard]] static MessageContent fromSnippet(const CodeSnippet &snippet);
    // The title, a line break and the first six lines of the source cut to
    // 500 code points, with "…" when anything was cut.
    [[nodiscard]] static QString snippetFallback(const QString &title, const QString &source);
    static constexpr int maxSnippetTitleLength = 120;
    [[nodiscard]] static bool snippetTitleFits(const QString &title);

    MessageContent(QString type, std::int64_t version, Json data, QString fallback);

    [[nodiscard]] const QString &type() const { return m_type; }
    [[nodiscard]] std::int64_t version() const { return m_version; }
    [[nodiscard]] const Json &data() const { return *m_data; }
    [[nodiscard]] const QString &fallback() const { return m_fallback; }

    [[nodiscard]] bool isPlainText() const;
    [[nodiscard]] bool isAttachment() const;
    [[nodiscard]] bool isSnippet() const;
    [[nodiscard]] bool isTombstone() const;
    [[nodiscard]] bool isSystem() const;
    [[nodiscard]] bool isGif() const;

    [[nodiscard]] QString display() const;
    [[nodiscard]] std::optional<MessageCaption> caption() const;
    [[nodiscard]] std::optional<QString> groupId() const;
    [[nodiscard]] std::optional<GifSnapshot> gif() const;
    [[nodiscard]] std::optional<CodeSnippet> snippet() const;

    // {"type", "version", "data", "fallback"}.
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const MessageContent &a, const MessageContent &b) {
        return a.m_type == b.m_type && a.m_version == b.m_version && *a.m_data == *b.m_data &&
               a.m_fallback == b.m_fallback;
    }

private:
    MessageContent(QString type, std::int64_t version, std::shared_ptr<const Json> data,
                   QString fallback);

    QString m_type;
    std::int64_t m_version = 1;
    std::shared_ptr<const Json> m_data;
    QString m_fallback;
};

} // namespace velmorix
