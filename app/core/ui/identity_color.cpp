/*
 * Derives a colour index and initials from text alone, so equal input gives equal results on each
 * run.
 */
#include "identity_color.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace velmorix {

int identityColorIndex(QStringView id) {
    // The mask keeps 31 bits per step. For "ab": 97, then 97 * 31 + 98 = 3105, and 3105 % 4 = 1.
    std::uint32_t h = 0;
    for (const QChar unit : id)
        h = (h * 31u + unit.unicode()) & 0x7FFFFFFFu;
    return int(h % identityColorTable.size());
}

namespace {

// The first `count` grapheme clusters of a word.
QString leadingClusters(const QString &word, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // A word with fewer clusters than asked for is returned whole.
        if (next < 0)
            break;
        end = int(next);
    }
    return word.left(end);
}

} // namespace

QString initialsOf(const QString &name) {
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList parts = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return u"?"_s;
    // Upper-casing follows the cut, so the result can grow: "ß" becomes "SS".
    if (parts.size() == 1)
        return leadingClusters(parts.front(), 2).toUpper();
    return (leadingClusters(parts[0], 1) + leadingClusters(parts[1], 1)).toUpper();
}

} // namespace velmorix
