#pragma once

#include "core/errors.h"
#include "core/json.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_content.h"

#include <QString>

#include <optional>

namespace velmorix {

// What a durable message operation sends. Never persisted itself: the stored
// JSON carries a command word instead.
enum class MessageOutboxCommand { create, attachment, forward, snippet, gif };

// "MessageOutboxCommand.create" and so on.
[[nodiscard]] QString textForm(MessageOutboxCommand command);

// A stored payload that cannot be read back; its text names the command kind.
class MessageOutboxFormatException final : public FormatException {
public:
    using FormatException::FormatException;
};

// The persisted command of one durable message operation. Immutable; each
// field is used only by the commands noted beside its accessor.
class MessageOutboxPayload final {
public:
    static constexpr int payloadVersion = 1;
    static constexpr int fingerprintVersion = 1;

    [[nodiscard]] static MessageOutboxPayload
    text(QString text, std::optional<Json> annotations = std::nullopt,
         std::optional<QString> replyToMessageId = std::nullopt);
    [[nodiscard]] static MessageOutboxPayload
    attachment(QString attachmentId, QString contentType,
               std::optional<QString> caption = std::nullopt,
               std::optional<Json> captionAnnotations = std::nullopt,
               std::optional<QString> groupId = std::nullopt,
               std::optional<QString> replyToMessageId = std::nullopt);
    [[nodiscard]] static MessageOutboxPayload forward(QString sourceMessageId, ForwardMode mode);
    [[nodiscard]] static MessageOutboxPayload
    snippet(CodeSnippet snippet, std::optional<QString> replyToMessageId = std::nullopt);
    [[nodiscard]] static MessageOutboxPayload
    gif(QString provider, QString assetId, std::optional<QString> fallback = std::nullopt,
        std::optional<QString> replyToMessageId = std::nullopt);

    // Reads a stored payload. `legacy` is true for operations migrated from
    // the older outbox table, whose keys are "forwardOf", "forwardMode" and
    // "replyTo". Raises MessageOutboxFormatException.
    [[nodiscard]] static MessageOutboxPayload decode(const QString &text, bool legacy);

    // Keys in the fixed order of the stored form; optional keys only when set.
    [[nodiscard]] Json toJson() const;
    // Compact text of toJson with only the escapes JSON requires; the
    // fingerprint is taken over exactly these bytes.
    [[nodiscard]] QString encode() const;
    // Lowercase hexadecimal SHA-256 of encode's UTF-8 bytes.
    [[nodiscard]] QString fingerprint() const;
    [[nodiscard]] static QString fingerprintOf(const QString &encoded);

    [[nodiscard]] MessageOutboxCommand command() const { return m_command; }
    // create
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] const std::optional<Json> &annotations() const { return m_annotations; }
    // create, attachment, snippet, gif
    [[nodiscard]] const std::optional<QString> &replyToMessageId() const {
        return m_replyToMessageId;
    }
    // snippet
    [[nodiscard]] const CodeSnippet &snippet() const { return m_snippet; }
    // forward
    [[nodiscard]] const QString &sourceMessageId() const { return m_sourceMessageId; }
    [[nodiscard]] ForwardMode mode() const { return m_mode; }
    // attachment
    [[nodiscard]] const QString &attachmentId() const { return m_attachmentId; }
    [[nodiscard]] const QString &contentType() const { return m_contentType; }
    [[nodiscard]] const std::optional<QString> &caption() const { return m_caption; }
    [[nodiscard]] const std::optional<Json> &captionAnnotations() const {
        return m_captionAnnotations;
    }
    [[nodiscard]] const std::optional<QString> &groupId() const { return m_groupId; }
    // gif
    [[nodiscard]] const QString &provider() const { return m_provider; }
    [[nodiscard]] const QString &assetId() const { return m_assetId; }
    [[nodiscard]] const std::optional<QString> &fallback() const { return m_fallback; }

    friend bool operator==(const MessageOutboxPayload &a, const MessageOutboxPayload &b);

private:
    MessageOutboxPayload() = default;

    MessageOutboxCommand m_command = MessageOutboxCommand::create;
    QString m_text;
    std::optional<Json> m_annotations;
    std::optional<QString> m_replyToMessageId;
    CodeSnippet m_snippet;
    QString m_sourceMessageId;
    ForwardMode m_mode = ForwardMode::attributed;
    QString m_attachmentId;
    QString m_contentType;
    std::optional<QString> m_caption;
    std::optional<Json> m_captionAnnotations;
    std::optional<QString> m_groupId;
    QString m_provider;
    QString m_assetId;
    std::optional<QString> m_fallback;
};

} // namespace velmorix
