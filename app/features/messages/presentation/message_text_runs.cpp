/*
 * Splits a raw message text into the text shown on screen plus ranges for mentions and links, then
 * paints those ranges on a text document. messageTextRuns() builds the runs and textRunsMap()
 * flattens them into variant maps, the shape that setSpans() parses back. The parsed list is put
 * in order without overlaps, and the nested highlighter reads it through its owner whenever a
 * block is formatted, so the list has to be in place before rehighlight() is called. spanAt()
 * answers position lookups from that same list, and openLink() passes an address to the desktop
 * after a scheme check.
 */
#include "message_text_runs.h"

#include "features/messages/domain/text_analysis.h"

#include <QDesktopServices>
#include <QSyntaxHighlighter>
#include <QTextDocument>

#include <algorithm>

namespace velmorix {

namespace {

// Link offsets from findLinks() count from the start of the piece, so they are moved by the length
// of the text shown so far. With 10 units already in runs.text, a link at [2, 9) of the piece
// becomes [12, 19).
void appendLinked(MessageTextRuns &runs, const QString &piece, qsizetype *work) {
    const qsizetype base = runs.text.size();
    for (const LinkSpan &link : findLinks(piece, work)) {
        QString host = link.uri.host();
        if (host.startsWith(u"www."))
            host = host.mid(4);
        runs.spans.push_back({TextSpan::Kind::link,
                              base + link.start,
                              base + link.end,
                              link.uri,
                              {},
                              QStringLiteral("Ссылка: ") + host});
    }
    runs.text += piece;
}

QString kindName(TextSpan::Kind kind) {
    return kind == TextSpan::Kind::mention ? QStringLiteral("mention") : QStringLiteral("link");
}

} // namespace

// Two coordinate systems run side by side: `from` and the mention offsets count in the raw text,
// span offsets in the shown text, which is one unit shorter for each dropped "@". For "Hi @ann ok"
// with a mention at [3, 7), the shown text is "Hi ann ok" and the span is [3, 6).
MessageTextRuns messageTextRuns(const QString &text, const std::vector<MentionSpan> &mentions,
                                qsizetype *work) {
    MessageTextRuns runs;
    qsizetype from = 0;
    for (const MentionSpan &mention : mentions) {
        // Mentions are ordered and apart; one that is not is left as text.
        if (mention.start < from || mention.end > text.size() || mention.start >= mention.end)
            continue;
        appendLinked(runs, text.mid(from, mention.start - from), work);
        qsizetype start = mention.start;
        // A mention that consists of "@" alone keeps it, otherwise its span would be empty and
        // setSpans() would drop it.
        if (text.at(start) == u'@' && mention.end - start > 1)
            ++start;
        const qsizetype shownStart = runs.text.size();
        runs.text += text.mid(start, mention.end - start);
        runs.spans.push_back({TextSpan::Kind::mention,
                              shownStart,
                              runs.text.size(),
                              {},
                              mention.userId,
                              QStringLiteral("Упоминание: ") + mention.displayName});
        from = mention.end;
    }
    // The tail after the last accepted mention; without mentions this is the whole text.
    appendLinked(runs, text.mid(from), work);
    return runs;
}

QVariantMap textRunsMap(const MessageTextRuns &runs) {
    QVariantList spans;
    for (const TextSpan &span : runs.spans) {
        spans.append(QVariantMap{{QStringLiteral("kind"), kindName(span.kind)},
                                 {QStringLiteral("start"), int(span.start)},
                                 {QStringLiteral("end"), int(span.end)},
                                 {QStringLiteral("address"), span.address.toString()},
                                 {QStringLiteral("userId"), span.userId},
                                 {QStringLiteral("label"), span.label}});
    }
    return {{QStringLiteral("text"), runs.text}, {QStringLiteral("spans"), spans}};
}

// Both searches need the spans sorted and free of overlaps, or the predicates would not split the
// range in two. For spans [0, 3), [5, 8), [10, 12) and the query [3, 10), the first search stops
// at [5, 8) because 3 <= 3, the second at [10, 12) because 10 is not below 10, so just [5, 8) is
// returned.
std::span<const TextSpan> spansWithin(std::span<const TextSpan> spans, qsizetype start,
                                      qsizetype end) {
    // Apart and ordered by start, so the ends are ordered too.
    const auto first = std::partition_point(spans.begin(), spans.end(),
                                            [&](const TextSpan &s) { return s.end <= start; });
    const auto last =
        std::partition_point(first, spans.end(), [&](const TextSpan &s) { return s.start < end; });
    return {first, last};
}

// A mail address needs a path, which holds the recipient, so "mailto:" alone is refused; a web
// address needs a host. An empty or relative address has no scheme and fails too.
bool isOpenableAddress(const QUrl &address) {
    if (!address.isValid())
        return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == u"mailto")
        return !address.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !address.host().isEmpty();
}

// Formats each block's part of the spans; block positions of a plain-text
// document count one unit per line break, as the text does.
class MessageTextFormats::Highlighter final : public QSyntaxHighlighter {
public:
    Highlighter(QTextDocument *document, const MessageTextFormats *owner)
        : QSyntaxHighlighter(document)
        , m_owner(owner) {}

protected:
    void highlightBlock(const QString &block) override {
        const qsizetype blockStart = currentBlock().position();
        const qsizetype blockEnd = blockStart + block.size();
        for (const TextSpan &span : spansWithin(m_owner->m_spans, blockStart, blockEnd)) {
            // A span may cross line breaks, so it is cut to this block. For a block at 10 with 5
            // units, the span [8, 12) is cut to [10, 12) and formatted as offset 0, length 2.
            const qsizetype start = std::max(span.start, blockStart);
            const qsizetype end = std::min(span.end, blockEnd);
            // An empty line inside a span has equal start and end, yet spansWithin() still returns
            // that span; there is nothing to format then.
            if (start >= end)
                continue;
            QTextCharFormat format;
            format.setForeground(m_owner->m_color);
            if (span.kind == TextSpan::Kind::mention) {
                format.setFontWeight(QFont::DemiBold);
            } else {
                format.setFontUnderline(true);
                format.setUnderlineColor(m_owner->m_color);
            }
            setFormat(int(start - blockStart), int(end - start), format);
        }
    }

private:
    const MessageTextFormats *m_owner;
};

MessageTextFormats::MessageTextFormats(QObject *parent)
    : QObject(parent) {
}

MessageTextFormats::~MessageTextFormats() = default;

void MessageTextFormats::setDocument(QQuickTextDocument *document) {
    if (m_document == document)
        return;
    delete m_highlighter;
    m_highlighter = nullptr;
    m_document = document;
    // Without a text document no highlighter is made and rehighlight() does nothing, while
    // spanAt() still works, as it needs just the parsed spans.
    if (document && document->textDocument())
        m_highlighter = new Highlighter(document->textDocument(), this);
    Q_EMIT changed();
}

// The list is kept as given for the getter and for the equality check, so spans dropped below
// still show up in spans() but not in parsedSpans().
void MessageTextFormats::setSpans(const QVariantList &spans) {
    if (m_spansValue == spans)
        return;
    m_spansValue = spans;
    m_spans.clear();
    for (const QVariant &value : spans) {
        const QVariantMap map = value.toMap();
        TextSpan span;
        // Any kind other than "mention" is read as a link. Missing offsets convert to 0, so an
        // entry without them is empty and gets dropped further down.
        span.kind = map.value(QStringLiteral("kind")).toString() == u"mention"
                        ? TextSpan::Kind::mention
                        : TextSpan::Kind::link;
        span.start = map.value(QStringLiteral("start")).toInt();
        span.end = map.value(QStringLiteral("end")).toInt();
        span.address = QUrl(map.value(QStringLiteral("address")).toString());
        span.userId = map.value(QStringLiteral("userId")).toString();
        span.label = map.value(QStringLiteral("label")).toString();
        m_spans.push_back(std::move(span));
    }
    // Kept ordered and apart, which the per-line lookup relies on.
    std::stable_sort(m_spans.begin(), m_spans.end(),
                     [](const TextSpan &a, const TextSpan &b) { return a.start < b.start; });
    std::vector<TextSpan> apart;
    apart.reserve(m_spans.size());
    for (TextSpan &span : m_spans) {
        // Compared with the last span kept, not the last one seen: of [0, 5), [3, 8), [6, 9) the
        // second is dropped and the third stays, since 6 is past 5. On equal starts the stable
        // sort lets the earlier list entry win.
        if (span.end <= span.start || (!apart.empty() && span.start < apart.back().end))
            continue;
        apart.push_back(std::move(span));
    }
    m_spans = std::move(apart);
    // Must follow the assignment to m_spans, because the highlighter reads that member while it
    // runs.
    rehighlight();
    Q_EMIT changed();
}

void MessageTextFormats::setSpanColor(const QColor &color) {
    if (m_color == color)
        return;
    m_color = color;
    rehighlight();
    Q_EMIT changed();
}

void MessageTextFormats::rehighlight() {
    if (m_highlighter)
        m_highlighter->rehighlight();
}

// The end is exclusive: the span [3, 6) answers for positions 3 to 5, and position 6 gives an
// empty map unless another span starts there.
QVariantMap MessageTextFormats::spanAt(int position) const {
    for (const TextSpan &span : m_spans) {
        if (position >= span.start && position < span.end) {
            return {{QStringLiteral("kind"), kindName(span.kind)},
                    {QStringLiteral("address"), span.address.toString()},
                    {QStringLiteral("userId"), span.userId},
                    {QStringLiteral("label"), span.label}};
        }
    }
    return {};
}

// The address arrives as a plain string from the caller, so it is checked here again whatever span
// it came from. False can also mean that the desktop did not take the URL.
bool MessageTextFormats::openLink(const QString &address) const {
    const QUrl url(address);
    if (!isOpenableAddress(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace velmorix
