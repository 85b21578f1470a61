/*
 * Shortens an edited text to a maximum number of code points, cutting only between grapheme
 * clusters. formatEditUpdate() returns a text within the limit unchanged; otherwise fit() picks
 * the prefix and the selection is adjusted to it.
 */
#include "code_point_limit.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velmorix {

int CodePointLimit::countCodePoints(QStringView text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString CodePointLimit::fit(const QString &text) const {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    int total = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        // The slice from kept to next is one cluster. With a maximum of 3, "ab" and a flag of two
        // code points count 1, 2, then 4, so the whole flag goes.
        total += countCodePoints(QStringView(text).mid(kept, next - kept));
        if (total > m_maximum)
            break;
        kept = next;
    }
    return text.left(kept);
}

EditingValue CodePointLimit::formatEditUpdate(const EditingValue &,
                                              const EditingValue &proposed) const {
    if (countCodePoints(proposed.text) <= m_maximum)
        return proposed;
    EditingValue result;
    result.text = fit(proposed.text);
    const int length = static_cast<int>(result.text.size());
    const int start = std::min(proposed.selectionBase, proposed.selectionExtent);
    const int end = std::max(proposed.selectionBase, proposed.selectionExtent);
    // Clamped because the cut may lie before the selection; a reversed selection comes out in
    // ascending order.
    result.selectionBase = std::min(start, length);
    result.selectionExtent = std::min(end, length);
    return result;
}

} // namespace velmorix
