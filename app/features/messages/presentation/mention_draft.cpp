/*
 * Tracks which ranges of a message draft are chosen mentions and whether the cursor stands in an
 * unfinished "@" query. Changes of text or selection arrive in onChanged(), which first carries
 * the ranges over to the new text and then looks for a query; pick() replaces that query with a
 * name and records its range. Ranges are half-open, include the "@" and count from the start of
 * the untrimmed text, until spansForSend() converts them. They are valid only for the text in
 * m_lastText, so the two have to change together.
 */
#include "mention_draft.h"

#include <QRegularExpression>

#include <algorithm>

namespace velmorix {

namespace {

bool opensMention(QChar before) {
    return before == u' ' || before == u'\n' || before == u'\t' || before == u'(' ||
           before == u'[' || before == u'{';
}

// Has to count the same characters that QString::trimmed() strips from the front, since
// spansForSend() moves ranges by this number.
qsizetype leadingBlanks(const QString &text) {
    qsizetype lead = 0;
    while (lead < text.size() && text.at(lead).isSpace())
        ++lead;
    return lead;
}

} // namespace

MentionDraft::MentionDraft(DraftText *controller, QList<DraftMention> mentions, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_mentions(std::move(mentions)) {
    if (!controller)
        return;
    // Mentions handed to the constructor must already fit this text: the next edit is compared
    // with it.
    m_lastText = controller->text();
    connect(controller, &DraftText::textChanged, this, &MentionDraft::onChanged);
    connect(controller, &DraftText::selectionChanged, this, &MentionDraft::onChanged);
}

MentionDraft::~MentionDraft() = default;

void MentionDraft::onChanged() {
    if (m_writing || m_disposed || !m_controller)
        return;
    const QString &text = m_controller->text();
    if (text != m_lastText) {
        // The ranges move before queryAt() runs, because it compares them with positions in the
        // new text.
        m_mentions = shifted(m_mentions, m_lastText, text);
        m_lastText = text;
    }
    auto query =
        queryAt(text, m_controller->selectionStart(), m_controller->selectionEnd(), m_mentions);
    if (query != m_query) {
        m_query = std::move(query);
        Q_EMIT changed();
    }
}

std::optional<MentionQuery> MentionDraft::queryAt(const QString &text, int selectionStart,
                                                  int selectionEnd,
                                                  const QList<DraftMention> &mentions) {
    if (selectionStart != selectionEnd || selectionStart < 0)
        return std::nullopt;
    const qsizetype cursor = selectionStart;
    if (cursor <= 0 || cursor > text.size())
        return std::nullopt;
    // A chosen mention's range is never searched again: a name holding " @"
    // would open a query inside it, and the next pick would overlap it.
    qsizetype stop = std::max<qsizetype>(cursor - maxQueryScan, 0);
    for (const DraftMention &m : mentions)
        if (m.start < cursor)
            stop = std::max(stop, m.end);
    // The nearest "@" to the left decides. In "hi @an" with the cursor at 6 it is found at 3 and
    // the query text is "an"; blanks other than a line feed stay part of the query, so a full name
    // can be typed.
    for (qsizetype i = cursor - 1; i >= stop; --i) {
        const QChar c = text.at(i);
        if (c == u'\n')
            return std::nullopt;
        if (c != u'@')
            continue;
        // In "ann@site" the sign follows a letter, so no query opens and the search does not go on
        // to an earlier "@".
        if (i > 0 && !opensMention(text.at(i - 1)))
            return std::nullopt;
        return MentionQuery{i, text.mid(i + 1, cursor - i - 1)};
    }
    return std::nullopt;
}

QList<DraftMention> MentionDraft::shifted(const QList<DraftMention> &mentions,
                                          const QString &before, const QString &after) {
    // The edit is taken as one changed stretch between a common prefix and a common suffix. From
    // "@Ann ok @Bob" to "@Ann so ok @Bob" the prefix is 5, the suffix 7, the changed end 5 and the
    // delta 3: the range 0 to 4 stays and 8 to 12 becomes 11 to 15.
    if (mentions.isEmpty())
        return mentions;
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // Bounded by what the prefix left over, so that repeated characters are not counted twice:
    // "aa" to "aaa" gives prefix 2 and suffix 0.
    while (suffix < shorter - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    const qsizetype changedEnd = before.size() - suffix;
    const qsizetype delta = after.size() - before.size();
    QList<DraftMention> kept;
    kept.reserve(mentions.size());
    for (const DraftMention &mention : mentions) {
        // A mention that the edit reaches into fits neither branch and is dropped; its text stays
        // as plain words.
        if (mention.end <= prefix) {
            kept.append(mention);
        } else if (mention.start >= changedEnd) {
            DraftMention moved = mention;
            moved.start += delta;
            moved.end += delta;
            kept.append(moved);
        }
    }
    return kept;
}

void MentionDraft::pick(const QString &displayName, const QString &userId) {
    if (!m_query || m_disposed || !m_controller)
        return;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // The cleaned name goes both into the text and into the mention, so the comparison in
    // spansForSend() holds.
    const QString name = displayName.trimmed().replace(blanks, QStringLiteral(" "));
    if (name.isEmpty())
        return;
    const QString text = m_controller->text();
    // Clamped, and the start limited to it, so that the cuts below stay inside the text and in
    // order. Picking "Ann Lee" for "hi @an" gives "hi @Ann Lee " with the caret at 12 and the
    // range 3 to 11, which leaves out the trailing space.
    const qsizetype cursor = std::clamp<qsizetype>(m_controller->selectionStart(), 0, text.size());
    const qsizetype start = std::min(m_query->start, cursor);
    const QString inserted = u'@' + name + u' ';
    const QString next = text.left(start) + inserted + text.mid(cursor);
    const int caret = int(start + inserted.size());
    // Mutes onChanged() while the text is replaced; it would shift the ranges itself, and the loop
    // below would then shift them again.
    m_writing = true;
    // The flag must drop even when a listener of the text throws.
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_writing};
    m_controller->setValue(next, caret, caret);

    const qsizetype delta = next.size() - text.size();
    QList<DraftMention> rebuilt;
    rebuilt.reserve(m_mentions.size() + 1);
    for (const DraftMention &mention : std::as_const(m_mentions)) {
        DraftMention kept = mention;
        if (mention.end > start && mention.start >= cursor) {
            kept.start += delta;
            kept.end += delta;
        }
        rebuilt.append(kept);
    }
    rebuilt.append(DraftMention{userId, start, start + 1 + name.size(), name});
    // The new mention was appended last; sorting returns the list to text order, the order in
    // which spansForSend() hands the spans out.
    std::stable_sort(
        rebuilt.begin(), rebuilt.end(),
        [](const DraftMention &a, const DraftMention &b) { return a.start < b.start; });
    m_mentions = std::move(rebuilt);
    // Set by hand because onChanged() was muted; otherwise the next edit would be compared with
    // the text before the pick.
    m_lastText = next;
    m_query.reset();
    Q_EMIT changed();
}

void MentionDraft::dismissQuery() {
    if (!m_query || m_disposed)
        return;
    m_query.reset();
    Q_EMIT changed();
}

void MentionDraft::clearMentions() {
    if (m_disposed)
        return;
    m_mentions.clear();
    if (!m_query)
        return;
    m_query.reset();
    Q_EMIT changed();
}

void MentionDraft::restoreMentions(const QList<DraftMention> &mentions) {
    if (m_disposed || (mentions.isEmpty() && m_mentions.isEmpty()))
        return;
    // The ranges must fit the text already in the controller: text set afterwards counts as an
    // edit and may shift or drop them.
    m_mentions = mentions;
    Q_EMIT changed();
}

std::vector<MentionSpan> MentionDraft::spansForSend() const {
    std::vector<MentionSpan> spans;
    if (!m_controller)
        return spans;
    const QString &text = m_controller->text();
    const qsizetype lead = leadingBlanks(text);
    const QString trimmed = text.trimmed();
    for (const DraftMention &mention : m_mentions) {
        if (qsizetype(spans.size()) >= maxSpansPerMessage)
            break;
        // The sent text is trimmed, so positions move left by the leading blanks: in "  @Ann hi"
        // the range 2 to 6 becomes 0 to 4.
        const qsizetype start = mention.start - lead;
        const qsizetype end = mention.end - lead;
        if (start < 0 || end > trimmed.size() || end < start)
            continue;
        // A range that no longer covers exactly "@" and its name is left out, so a span always
        // matches the text it points at. The bounds check above keeps the slice valid.
        if (QStringView(trimmed).sliced(start, end - start) != QString(u'@' + mention.displayName))
            continue;
        spans.push_back(MentionSpan{mention.userId, start, end, mention.displayName});
    }
    return spans;
}

QList<DraftMention> MentionDraft::seedFrom(const std::vector<MentionSpan> &spans) {
    QList<DraftMention> mentions;
    mentions.reserve(qsizetype(spans.size()));
    for (const MentionSpan &span : spans)
        mentions.append(DraftMention{span.userId, span.start, span.end, span.displayName});
    return mentions;
}

void MentionDraft::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // Stops the controller's signals from reaching this object; the second disconnect cuts off
    // those listening to it.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
