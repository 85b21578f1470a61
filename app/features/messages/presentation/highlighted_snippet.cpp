/*
 * Lays out and paints a short text with some ranges emphasised, and cuts the same text into plain
 * and emphasised runs. Both setters filter the ranges, so layout, painting and runs can rely on
 * ranges that are sorted, apart and inside the text. A change of text, ranges, width or style
 * leads to relayout, which sets the implicit height and asks for a repaint. The paint step builds
 * a layout of its own from the same font, formats and width, so the two must go on breaking lines
 * alike.
 */
#include "highlighted_snippet.h"

#include <QFont>
#include <QPainter>
#include <QTextLayout>

namespace velmorix {

namespace {

constexpr int pixelSize = 12;
constexpr double lineHeight = 1.4;

QFont snippetFont() {
    QFont font;
    font.setPixelSize(pixelSize);
    return font;
}

// Ranges kept only when they lie inside the text, in order and apart: the
// reader promises it, a QML caller may not.
std::vector<SnippetHighlight> sane(const std::vector<SnippetHighlight> &ranges, qsizetype size) {
    // A range that breaks the rule is dropped whole, not clipped, and of two that overlap the
    // earlier one wins. For a size of 10, [2,5) [4,7) [7,12) [8,10) leaves [2,5) and [8,10).
    std::vector<SnippetHighlight> kept;
    qsizetype after = 0;
    for (const SnippetHighlight &range : ranges) {
        // Since `after` starts at 0, a negative start fails here too. Ranges that merely touch
        // pass, because start may equal the previous end.
        if (range.start < after || range.end <= range.start || range.end > size)
            continue;
        kept.push_back(range);
        after = range.end;
    }
    return kept;
}

// Formats of the text's window [from, to), positions relative to `from`.
QList<QTextLayout::FormatRange> formatsFor(const MessageSnippet &snippet, qsizetype from,
                                           qsizetype to, const QColor &plain,
                                           const QColor &emphasis) {
    QList<QTextLayout::FormatRange> formats;
    // The plain colour spans the whole window and goes in first; the emphasis entries that follow
    // cover only their own part of it.
    QTextLayout::FormatRange all;
    all.start = 0;
    all.length = int(to - from);
    all.format.setForeground(plain);
    formats << all;
    for (const SnippetHighlight &range : snippet.highlights) {
        // Clips the range to the window, then shifts it: range [8,13) in window [10,20) becomes
        // start 0, length 3. A range wholly outside ends up with start >= end and is skipped.
        const qsizetype start = std::max(range.start, from);
        const qsizetype end = std::min(range.end, to);
        if (start >= end)
            continue;
        QTextLayout::FormatRange strong;
        strong.start = int(start - from);
        strong.length = int(end - start);
        strong.format.setForeground(emphasis);
        strong.format.setFontWeight(600);
        formats << strong;
    }
    return formats;
}

} // namespace

// The cursor marks the end of what has been cut so far, so no empty run appears before a range at
// the start or between touching ones. With 9 units and highlights [0,5) [5,7) the runs are [0,5)
// and [5,7) emphasised, then [7,9) plain.
std::vector<SnippetSpan> snippetSpans(const MessageSnippet &snippet) {
    if (snippet.highlights.empty())
        return {SnippetSpan{snippet.text, false}};
    std::vector<SnippetSpan> spans;
    qsizetype cursor = 0;
    for (const SnippetHighlight &range : snippet.highlights) {
        if (cursor < range.start)
            spans.push_back({snippet.text.mid(cursor, range.start - cursor), false});
        spans.push_back({snippet.text.mid(range.start, range.end - range.start), true});
        cursor = range.end;
    }
    if (cursor < snippet.text.size())
        spans.push_back({snippet.text.mid(cursor), false});
    return spans;
}

QString searchShortDate(const QDateTime &local) {
    const QDate date = local.date();
    // 5 March 2005 gives "05.03.5". An invalid date reports zeros and so gives "00.00.0".
    return QString::asprintf("%02d.%02d.", date.day(), date.month()) +
           QString::number(date.year() % 100);
}

HighlightedSnippet::HighlightedSnippet(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    connect(this, &QQuickItem::widthChanged, this, &HighlightedSnippet::relayout);
    connect(this, &HighlightedSnippet::styleChanged, this, &HighlightedSnippet::relayout);
    relayout();
}

void HighlightedSnippet::setText(const QString &text) {
    if (m_snippet.text == text)
        return;
    m_snippet.text = text;
    // The old ranges are checked again, because a shorter text may end before them.
    m_snippet.highlights = sane(m_snippet.highlights, text.size());
    relayout();
    Q_EMIT snippetChanged();
}

QVariantList HighlightedSnippet::highlights() const {
    QVariantList list;
    for (const SnippetHighlight &range : m_snippet.highlights)
        list << QVariant(QVariantList{range.start, range.end});
    return list;
}

void HighlightedSnippet::setHighlights(const QVariantList &ranges) {
    std::vector<SnippetHighlight> read;
    for (const QVariant &range : ranges) {
        const QVariantList pair = range.toList();
        if (pair.size() == 2)
            read.push_back({pair[0].toLongLong(), pair[1].toLongLong()});
    }
    // Ranges are measured against the text held at this moment, so the text has to be set before
    // its highlights: while it is empty, every range is dropped.
    m_snippet.highlights = sane(read, m_snippet.text.size());
    relayout();
    Q_EMIT snippetChanged();
}

QVariantList HighlightedSnippet::spans() const {
    QVariantList list;
    for (const SnippetSpan &span : snippetSpans(m_snippet))
        list << QVariantMap{{QStringLiteral("text"), span.text},
                            {QStringLiteral("emphasised"), span.emphasised}};
    return list;
}

void HighlightedSnippet::relayout() {
    // One line is 12 × 1.4 = 16.8 pixels, so two lines ask for 33.6. Empty text or a width of zero
    // still reserves one line.
    const double line = pixelSize * lineHeight;
    // Height follows the lines the text takes at this width.
    int lines = 1;
    if (width() > 0 && !m_snippet.text.isEmpty()) {
        QTextLayout layout(m_snippet.text, snippetFont());
        layout.setFormats(
            formatsFor(m_snippet, 0, m_snippet.text.size(), m_plainColor, m_emphasisColor));
        layout.beginLayout();
        lines = 0;
        while (lines < m_maximumLineCount) {
            QTextLine next = layout.createLine();
            if (!next.isValid())
                break;
            // The width decides where this line ends, and so where the next one starts; it must be
            // set before the next createLine.
            next.setLineWidth(width());
            ++lines;
        }
        layout.endLayout();
        // A maximum of zero or less makes no lines at all, yet the item keeps the height of one.
        lines = std::max(lines, 1);
    }
    setImplicitHeight(lines * line);
    update();
}

void HighlightedSnippet::paint(QPainter *painter) {
    if (m_snippet.text.isEmpty() || width() <= 0)
        return;
    const double line = pixelSize * lineHeight;
    const QFont font = snippetFont();
    // The pen colours whatever has no format of its own, which below is the ellipsis.
    painter->setPen(m_plainColor);
    // The collected lines are handles into this layout, so it must live until they are drawn.
    auto layout = std::make_unique<QTextLayout>(m_snippet.text, font);
    layout->setFormats(
        formatsFor(m_snippet, 0, m_snippet.text.size(), m_plainColor, m_emphasisColor));
    layout->beginLayout();
    QList<QTextLine> lines;
    while (lines.size() < m_maximumLineCount) {
        QTextLine next = layout->createLine();
        if (!next.isValid())
            break;
        next.setLineWidth(width());
        lines << next;
    }
    // True when the last permitted line ends before the text does. That line is then left out of
    // `shown` and drawn separately with an ellipsis.
    const bool cut = !lines.isEmpty() &&
                     lines.last().textStart() + lines.last().textLength() < m_snippet.text.size();
    layout->endLayout();
    const int shown = int(lines.size()) - (cut ? 1 : 0);
    // Centres the font in its line: a font height of 14 in 16.8 pixels leaves 1.4 above.
    const double lead = (line - QFontMetricsF(font).height()) / 2;
    // Subtracting the line's own y leaves the row index alone to set the position.
    for (int i = 0; i < shown; ++i)
        lines[i].draw(painter, QPointF(0, i * line + lead - lines[i].y()));
    if (!cut)
        return;
    // The last line: the longest start of the rest that fits with "…".
    const qsizetype start = lines.last().textStart();
    const QString rest = m_snippet.text.mid(start);
    // Binary search over the prefix length, taking it that a longer start is never narrower. If 6
    // of 10 units fit, it tries 5 (fits), 8 (too wide), 6 (fits) and 7 (too wide), and `best`
    // keeps the layout for 6.
    qsizetype low = 0;
    qsizetype high = rest.size();
    std::unique_ptr<QTextLayout> best;
    while (low <= high) {
        const qsizetype mid = (low + high) / 2;
        auto trial = std::make_unique<QTextLayout>(rest.left(mid) + QChar(0x2026), font);
        trial->setFormats(formatsFor(m_snippet, start, start + mid, m_plainColor, m_emphasisColor));
        trial->beginLayout();
        QTextLine single = trial->createLine();
        // Counting columns instead of setting a width keeps the prefix and its ellipsis on one
        // line, so the natural width measures all of it.
        single.setNumColumns(int(mid) + 1);
        trial->endLayout();
        if (single.naturalTextWidth() <= width()) {
            best = std::move(trial);
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    // Nothing fitted if even the ellipsis alone is wider than the item; the last row then stays
    // blank. `shown` is that row's index, as the cut line was taken off the count.
    if (best)
        best->lineAt(0).draw(painter, QPointF(0, shown * line + lead));
}

SearchResultFormat *SearchResultFormat::create(QQmlEngine *, QJSEngine *) {
    return new SearchResultFormat();
}

QString SearchResultFormat::shortDate(const QDateTime &time) {
    return searchShortDate(time.toLocalTime());
}

} // namespace velmorix
