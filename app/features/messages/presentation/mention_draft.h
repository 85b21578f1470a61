#pragma once

#include "features/messages/data/draft_text.h"
#include "features/messages/domain/annotations.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// One chosen person in a draft. The range covers "@" and the name, not the
// blank after it; offsets in UTF-16 code units, end exclusive.
struct DraftMention {
    QString userId;
    qsizetype start = 0;
    qsizetype end = 0;
    QString displayName;

    friend bool operator==(const DraftMention &, const DraftMention &) = default;
};

// The open "@" word at the cursor: the offset of the "@" and the text typed
// after it up to the cursor, blanks included.
struct MentionQuery {
    qsizetype start = 0;
    QString query;

    friend bool operator==(const MentionQuery &, const MentionQuery &) = default;
};

[[nodiscard]] inline size_t qHash(const MentionQuery &query, size_t seed = 0) noexcept {
    return qHashMulti(seed, query.start, query.query);
}

// Watches a composer text: finds the open "@" query at the cursor, inserts a
// chosen person, keeps the chosen mentions aligned with the text while the
// user edits, and gives the spans that go out with the message. Notifies when
// the query or the mention list changes; a mere shift of mentions does not.
class MentionDraft : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its composer text")
    Q_PROPERTY(bool hasQuery READ hasQuery NOTIFY changed)
    Q_PROPERTY(int queryStart READ queryStart NOTIFY changed)
    Q_PROPERTY(QString queryText READ queryText NOTIFY changed)
    Q_PROPERTY(int mentionCount READ mentionCount NOTIFY changed)
public:
    // How far back from the cursor an "@" is looked for.
    static constexpr qsizetype maxQueryScan = 101;
    static constexpr qsizetype maxSpansPerMessage = 50;

    explicit MentionDraft(DraftText *controller, QList<DraftMention> mentions = {},
                          QObject *parent = nullptr);
    ~MentionDraft() override;

    [[nodiscard]] const std::optional<MentionQuery> &query() const { return m_query; }
    [[nodiscard]] const QList<DraftMention> &mentions() const { return m_mentions; }
    [[nodiscard]] DraftText *controller() const { return m_controller; }

    [[nodiscard]] bool hasQuery() const { return m_query.has_value(); }
    [[nodiscard]] int queryStart() const { return m_query ? int(m_query->start) : -1; }
    [[nodiscard]] QString queryText() const { return m_query ? m_query->query : QString(); }
    [[nodiscard]] int mentionCount() const { return int(m_mentions.size()); }

    // Replaces the open query by "@", the name with single blanks, and one
    // blank; nothing without a query or with a blank name.
    Q_INVOKABLE void pick(const QString &displayName, const QString &userId);
    Q_INVOKABLE void dismissQuery();
    void clearMentions();
    void restoreMentions(const QList<DraftMention> &mentions);
    // The spans for the trimmed text that the composer sends: at most 50, only
    // mentions whose text still reads "@" and the name.
    [[nodiscard]] std::vector<MentionSpan> spansForSend() const;
    [[nodiscard]] static QList<DraftMention> seedFrom(const std::vector<MentionSpan> &spans);
    // Stops listening to the text and silences the draft. Idempotent.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // The open query of `text` with the cursor at the selection, or none.
    [[nodiscard]] static std::optional<MentionQuery> queryAt(const QString &text,
                                                             int selectionStart, int selectionEnd,
                                                             const QList<DraftMention> &mentions);
    // The mentions that an edit from `before` to `after` leaves intact, moved
    // with the text after the edit.
    [[nodiscard]] static QList<DraftMention> shifted(const QList<DraftMention> &mentions,
                                                     const QString &before, const QString &after);

Q_SIGNALS:
    void changed();

private:
    void onChanged();

    QPointer<DraftText> m_controller;
    QString m_lastText;
    QList<DraftMention> m_mentions;
    std::optional<MentionQuery> m_query;
    bool m_writing = false;
    bool m_disposed = false;
};

} // namespace velmorix
