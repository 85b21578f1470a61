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

QChar openerOf(QChar closer) {
    return closer == u')' ? u'(' : (closer == u']' ? u'[' : u'{');
}

QStringView trimmedCandidate(QStringView candidate) {
    static const QString dropped = QStringLiteral(".,;:!?'\"");
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        if (dropped.contains(last)) {
            candidate.chop(1);
            continue;
        }
        if (last == u')' || last == u']' || last == u'}') {
            if (candidate.count(openerOf(last)) >= candidate.count(last))
                break;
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
    if (codePoints.contains(keycap)) {
        const auto n = codePoints.size();
        if ((n != 2 && n != 3) || codePoints.back() != keycap ||
            (n == 3 && codePoints[1] != 0xFE0F))
            return false;
        const char32_t first = codePoints.front();
        return (first >= u'0' && first <= u'9') || first == u'#' || first == u'*';
    }
    if (std::all_of(codePoints.begin(), codePoints.end(),
                    [](uint c) { return isRegionalIndicator(c); }))
        return codePoints.size() == 2;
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

std::vector<LinkSpan> findLinks(const QString &text) {
    std::vector<LinkSpan> links;
    auto matches = linkCandidate().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView candidate = trimmedCandidate(match.capturedView());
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
