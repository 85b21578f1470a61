#include "long_text.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmorix {

namespace {

// The fold holds about eleven lines of 14 px text (200 / 19.6) of at most
// 420 px; even the narrowest printable glyphs put under 150 on a line.
constexpr qsizetype foldChars = 2048;
constexpr int foldLineFeeds = 16;
// Mentions on one page of an opened text.
constexpr std::ptrdiff_t pageMentions = 64;

// The mentions a runs builder would use, in order and apart; a hostile or
// broken list loses the ones that are not.
std::vector<MentionSpan> orderedMentions(const std::vector<MentionSpan> &mentions, qsizetype size) {
    std::vector<MentionSpan> ordered;
    qsizetype from = 0;
    for (const MentionSpan &mention : mentions) {
        if (mention.start < from || mention.end > size || mention.start >= mention.end)
            continue;
        ordered.push_back(mention);
        from = mention.end;
    }
    return ordered;
}

// The runs of [start, end) of a long text with the mentions wholly inside
// it.
MessageTextRuns runsOf(const LongText &text, qsizetype start, qsizetype end) {
    return messageTextRuns(text.text.mid(start, end - start), text.mentionsWithin(start, end));
}

bool isBlank(QChar c) {
    return c.isSpace();
}

// A link that touches a cut inside a run of non-blanks is only part of an
// address: it stays plain text.
void dropCutLinks(MessageTextRuns &runs, bool atStart, bool atEnd) {
    std::erase_if(runs.spans, [&](const TextSpan &span) {
        return span.kind == TextSpan::Kind::link &&
               ((atStart && span.start == 0) || (atEnd && span.end == runs.text.size()));
    });
}

} // namespace

FoldBounds foldBounds(double scale) {
    const double s = std::isnan(scale) || scale <= 0 ? 1 : scale;
    const double grow = std::max(1.0, 1 / s);
    return {qsizetype(std::ceil(double(foldChars) * grow)),
            int(std::ceil(double(foldLineFeeds) * grow))};
}

qsizetype foldPrefixEnd(const QString &text, double scale) {
    const FoldBounds bounds = foldBounds(scale);
    const qsizetype limit = std::min(text.size(), bounds.chars);
    int lineFeeds = 0;
    for (qsizetype i = 0; i < limit; ++i) {
        if (text.at(i) == u'\n' && ++lineFeeds >= bounds.lineFeeds)
            return i;
    }
    qsizetype end = limit;
    if (end < text.size() && end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

FoldedRuns foldedTextRuns(const LongText &text, double scale) {
    const qsizetype end = foldPrefixEnd(text.text, scale);
    FoldedRuns folded{runsOf(text, 0, end), end < text.text.size()};
    if (folded.cut) {
        dropCutLinks(folded.runs, false,
                     !isBlank(text.text.at(end)) && end > 0 && !isBlank(text.text.at(end - 1)));
    }
    return folded;
}

FoldedRuns foldedTextRuns(const QString &text, const std::vector<MentionSpan> &mentions,
                          double scale) {
    if (foldPrefixEnd(text, scale) == text.size())
        return {messageTextRuns(text, mentions), false};
    return foldedTextRuns(LongText(text, mentions), scale);
}

qsizetype foldShownEnd(const QString &text, const QFont &font, double width, double foldHeight) {
    // Lines that start below the fold and are still counted as shown: line
    // heights and shaping of the formatted text may differ a little.
    constexpr int linesBelow = 2;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const double lineWidth = std::isnan(width) ? 1 : std::max(1.0, width);
    double height = 0;
    int below = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype feed = text.indexOf(u'\n', start);
        const qsizetype end = feed < 0 ? text.size() : feed;
        // One layout per paragraph, as the text item breaks them; lines are
        // made one at a time, so the work stops soon after the fold.
        QTextLayout layout(text.mid(start, end - start), font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            if (height > foldHeight && ++below > linesBelow) {
                const qsizetype shown = start + line.textStart();
                layout.endLayout();
                return shown;
            }
            height += line.height();
        }
        layout.endLayout();
        if (feed < 0)
            return text.size();
        start = feed + 1;
    }
}

int FoldLayout::shownEnd(const QString &text, const QFont &font, double width, double foldHeight) {
    return int(foldShownEnd(text, font, width, foldHeight));
}

LongText::LongText(QString whole, const std::vector<MentionSpan> &given)
    : text(std::move(whole))
    , m_given(orderedMentions(given, text.size())) {
    mentions.reserve(m_given.size());
    for (const MentionSpan &mention : m_given)
        mentions.push_back({mention.start, mention.end});
}

LongText::LongText(const MessageContent &content)
    : LongText(content, content.display()) {
}

LongText::LongText(const MessageContent &content, QString displayed)
    : text(std::move(displayed))
    , m_content(content) {
    // Mentions belong to the content's own text, never to its fallback.
    const Json *own = content.isPlainText() ? findField(content.data(), "text") : nullptr;
    if (own && own->is_string() && !own->get_ref<const std::string &>().empty())
        mentions = mentionRangesIn(text.size(), textAnnotationsOf(content));
}

std::vector<MentionSpan> LongText::mentionsWithin(qsizetype start, qsizetype end) const {
    const auto first = std::partition_point(mentions.begin(), mentions.end(),
                                            [&](const MentionRange &m) { return m.start < start; });
    std::vector<MentionSpan> inside;
    for (auto it = first; it != mentions.end() && it->start < end; ++it) {
        if (it->end > end)
            break;
        const auto index = std::size_t(it - mentions.begin());
        MentionSpan mention =
            m_content ? mentionSpanAt(text, textAnnotationsOf(*m_content), index) : m_given[index];
        mention.start -= start;
        mention.end -= start;
        inside.push_back(std::move(mention));
    }
    return inside;
}

bool LongText::isOf(const MessageContent &content) const {
    return m_content && (isCopyOf(*m_content, content) || *m_content == content);
}

bool isCopyOf(const MessageContent &a, const MessageContent &b) {
    return &a.data() == &b.data() && a.type() == b.type() && a.version() == b.version() &&
           a.fallback().size() == b.fallback().size() &&
           a.fallback().constData() == b.fallback().constData();
}

std::vector<TextPage> textPages(const LongText &source, qsizetype pageChars) {
    const QString &text = source.text;
    const auto &mentions = source.mentions;
    pageChars = std::max<qsizetype>(pageChars, 2);
    std::vector<TextPage> pages;
    auto mention = mentions.begin();
    auto first = mentions.begin();
    qsizetype pos = 0;
    bool hardBefore = false;
    while (pos < text.size() || pages.empty()) {
        // Each mention is a formatted, tappable range: a page holds a
        // bounded number of them, so that no page costs much more than
        // another.
        while (first != mentions.end() && first->start < pos)
            ++first;
        const qsizetype overflowing =
            mentions.end() - first > pageMentions ? (first + pageMentions)->start : text.size();
        if (text.size() - pos <= pageChars && overflowing >= text.size()) {
            pages.push_back({pos, text.size(), hardBefore, false});
            break;
        }
        const qsizetype limit = std::min(pos + pageChars, text.size());
        const qsizetype least = pos + (limit - pos) / 2;
        qsizetype end = -1;
        qsizetype next = -1;
        bool hard = false;
        for (qsizetype i = limit - 1; i >= least && end < 0; --i) {
            if (text.at(i) == u'\n') {
                end = i;
                next = i + 1;
            }
        }
        for (qsizetype i = limit; i > least && end < 0; --i) {
            if (isBlank(text.at(i - 1)))
                end = next = i;
        }
        if (end < 0) {
            end = limit;
            if (end < text.size() && text.at(end - 1).isHighSurrogate())
                --end;
            next = end;
            hard = end < text.size();
        }
        if (overflowing < end && overflowing > pos) {
            end = next = overflowing;
            hard = false;
        }
        // A mention cut in two would show as two plain halves: the page
        // ends before it instead, unless it alone is longer than a page.
        while (mention != mentions.end() && mention->end <= end)
            ++mention;
        if (mention != mentions.end() && mention->start < end && mention->start > pos) {
            end = next = mention->start;
            hard = false;
        }
        pages.push_back({pos, end, hardBefore, hard});
        hardBefore = hard;
        pos = next;
    }
    return pages;
}

MessageTextRuns pageRuns(const LongText &text, const TextPage &page) {
    MessageTextRuns runs = runsOf(text, page.start, page.end);
    dropCutLinks(runs, page.hardStart, page.hardEnd);
    return runs;
}

LongTextPages::LongTextPages(QObject *parent)
    : QObject(parent) {
}

void LongTextPages::setSource(const QVariant &source) {
    // A row built again for an unchanged message brings the same text: its
    // pages, and the pages shown, stay.
    const auto handle = source.value<LongTextHandle>();
    if (handle == LongTextHandle{m_text})
        return;
    m_source = source;
    m_text = handle.text;
    m_pages = m_text ? textPages(*m_text) : std::vector<TextPage>{};
    Q_EMIT changed();
}

QVariantMap LongTextPages::page(int index) const {
    if (!m_text || index < 0 || std::size_t(index) >= m_pages.size())
        return textRunsMap({});
    return textRunsMap(pageRuns(*m_text, m_pages[std::size_t(index)]));
}

} // namespace velmorix
