#include "compact_width.h"

#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace velmorix {

double compactWidth(const std::function<double(double)> &heightAt, double minIntrinsic,
                    double minWidth, double maxWidth) {
    if (!std::isfinite(maxWidth) || maxWidth <= minWidth)
        return std::max(minWidth, std::isfinite(maxWidth) ? maxWidth : minIntrinsic);
    const double height = heightAt(maxWidth);
    double lo = std::clamp(minIntrinsic, minWidth, maxWidth);
    double hi = maxWidth;
    for (int i = 0; i < 12; ++i) {
        const double mid = (lo + hi) / 2;
        if (heightAt(mid) > height + 0.01)
            lo = mid;
        else
            hi = mid;
    }
    return std::clamp(std::ceil(hi), minWidth, maxWidth);
}

double MessageTextFitting::fittedWidth(const QString &text, const QFont &font, double maxWidth) {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    document.setPlainText(text);
    // A text narrower than the maximum keeps its own width.
    document.setTextWidth(-1);
    const double natural = document.idealWidth();
    if (natural <= maxWidth)
        return std::ceil(natural);
    document.setTextWidth(0);
    const double longestWord = document.idealWidth();
    return compactWidth(
        [&document](double width) {
            document.setTextWidth(width);
            return document.size().height();
        },
        longestWord, 0, maxWidth);
}

} // namespace velmorix
