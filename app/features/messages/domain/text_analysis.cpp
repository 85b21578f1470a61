/*
 * Finds web links in message text and counts the emoji of texts made of nothing else. Links are
 * found in two stages: a broad pattern proposes candidates, then trimming and QUrl checks decide
 * what remains. Emoji are judged per grapheme cluster, so a sequence of several code points counts
 * once.
 */
#include "text_analysis.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmorix {
namespace {

// ECMAScript's \s is Unicode-wide while its \w is ASCII, and PCRE reads both
// differently, so both classes are written out.
const QRegularExpression &linkCandidate() {
    static const QRegularExpression pattern(
        QStringLiteral("(?<![A-Za-z0-9_@./\\-])(?:https?://|www\\.)"
                       "[^\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
                       "\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}<>\\x{AB}\\x{BB}\"]+"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Round, square and curly: the index of a bracket kind, or -1.
int openerKind(QChar c) {
    return c == u'(' ? 0 : (c == u'[' ? 1 : (c == u'{' ? 2 : -1));
}
int closerKind(QChar c) {
    return c == u')' ? 0 : (c == u']' ? 1 : (c == u'}' ? 2 : -1));
}

bool isDroppedTail(QChar c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?' ||
           c == u'\'' || c == u'"';
}

// Drops trailing punctuation, and closing brackets while the candidate holds
// more of them than of their openers. The brackets are counted once and the
// counts follow the chops: recounting the whole candidate per chop made a
// link followed by many ")" quadratic. `work` grows by the code units read.
QStringView trimmedCandidate(QStringView candidate, qsizetype &work) {
    qsizetype opened[3] = {0, 0, 0};
    qsizetype closed[3] = {0, 0, 0};
    for (const QChar c : candidate) {
        if (const int kind = openerKind(c); kind >= 0)
            ++opened[kind];
        else if (const int shut = closerKind(c); shut >= 0)
            ++closed[shut];
    }
    work += candidate.size();
    while (!candidate.isEmpty()) {
        ++work;
        const QChar last = candidate.back();
        if (isDroppedTail(last)) {
            candidate.chop(1);
            continue;
        }
        if (const int kind = closerKind(last); kind >= 0) {
            if (opened[kind] >= closed[kind])
                break;
            --closed[kind];
            candidate.chop(1);
            continue;
        }
        break;
    }
    return candidate;
}

bool isEmojiCodePoint(char32_t c) {
    return c == 0xA9 || c == 0xAE || c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 ||
           (c >= 0x2194 && c <= 0x21AA) || c == 0x231A || c == 0x231B || c == 0x2328 ||
           c == 0x23CF || (c >= 0x23E9 && c <= 0x23FA) || c == 0x24C2 || c == 0x25AA ||
           c == 0x25AB || c == 0x25B6 || c == 0x25C0 || (c >= 0x25FB && c <= 0x25FE) ||
           (c >= 0x2600 && c <= 0x27BF) || c == 0x2934 || c == 0x2935 ||
           (c >= 0x2B00 && c <= 0x2BFF) || c == 0x3030 || c == 0x303D || c == 0x3297 ||
           c == 0x3299 || (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1FC00 && c <= 0x1FFFD);
}

bool isJoiningCodePoint(char32_t c) {
    return c == 0x200D || c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool isEmojiCluster(QStringView cluster) {
    const QList<uint> codePoints = cluster.toUcs4();
    constexpr char32_t keycap = 0x20E3;
    // Handled before the general loop, because digits, "#", "*" and U+20E3 are in neither code
    // point set and would be refused there. Accepted forms are "1" + U+20E3 and "1" + U+FE0F +
    // U+20E3.
    if (codePoints.contains(keycap)) {
        const auto n = codePoints.size();
        if ((n != 2 && n != 3) || codePoints.back() != keycap ||
            (n == 3 && codePoints[1] != 0xFE0F))
            return false;
        const char32_t first = codePoints.front();
        return (first >= u'0' && first <= u'9') || first == u'#' || first == u'*';
    }
    // Must precede the loop: regional indicators also lie within the range from 0x1F000 that
    // isEmojiCodePoint accepts, so a lone one would pass as an emoji. A flag takes exactly two.
    if (std::all_of(codePoints.begin(), codePoints.end(),
                    [](uint c) { return isRegionalIndicator(c); }))
        return codePoints.size() == 2;
    // Joiners, variation selectors and tags are tolerated but do not make an emoji by themselves.
    bool anyEmoji = false;
    for (const uint c : codePoints) {
        if (isEmojiCodePoint(c))
            anyEmoji = true;
        else if (!isJoiningCodePoint(c))
            return false;
    }
    return anyEmoji;
}

} // namespace

QString LinkSpan::toString() const {
    return QStringLiteral("LinkSpan(%1..%2 → %3)").arg(start).arg(end).arg(uri.toString());
}

std::vector<LinkSpan> findLinks(const QString &text, qsizetype *work) {
    std::vector<LinkSpan> links;
    qsizetype read = 0;
    auto matches = linkCandidate().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView candidate = trimmedCandidate(match.capturedView(), read);
        if (candidate.isEmpty())
            continue;
        QString written = candidate.toString();
        if (written.startsWith(u"www.", Qt::CaseInsensitive))
            written.prepend(QStringLiteral("https://"));
        const QUrl url(written);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.authority().isEmpty() ||
            (scheme != u"http" && scheme != u"https") || !url.host().contains(u'.'))
            continue;
        const qsizetype start = match.capturedStart();
        links.push_back(LinkSpan{start, start + candidate.size(), url});
    }
    // Added to the caller's counter, not assigned, so one counter can total several calls and must
    // start initialised.
    if (work)
        *work += read;
    return links;
}

std::optional<int> emojiOnlyCount(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QStringView cluster = QStringView(text).mid(start, end - start);
        start = end;
        // White space between emoji is neither counted nor refused: "👍 🎉" gives 2, while "👍 ok"
        // gives none at the "o".
        if (cluster.trimmed().isEmpty())
            continue;
        if (!isEmojiCluster(cluster))
            return std::nullopt;
        ++count;
    }
    if (count == 0)
        return std::nullopt;
    return count;
}

} // namespace velmorix
