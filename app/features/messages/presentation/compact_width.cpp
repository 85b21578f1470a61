#include "compact_width.h"

#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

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

namespace {

// The text's paragraphs, each shaped once and then only broken into lines
// again at every width tried: a QTextDocument shapes the whole text anew at
// each width, and bisecting made every row built in a scroll pay for
// fifteen full layouts.
class Paragraphs {
public:
    // Wider than any bubble, within what Qt's fixed-point widths hold.
    static constexpr double unbounded = 1e6;

    Paragraphs(const QString &text, const QFont &font) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const QStringList lines = text.split(u'\n');
        m_layouts.reserve(std::size_t(lines.size()));
        for (const QString &line : lines) {
            auto layout = std::make_unique<QTextLayout>(line, font);
            layout->setTextOption(option);
            layout->setCacheEnabled(true);
            m_layouts.push_back(std::move(layout));
        }
    }

    // Total height at `width`, and the widest line's natural width; a
    // negative width lays each paragraph out on one line.
    std::pair<double, double> layOut(double width) {
        double height = 0;
        double widest = 0;
        for (const auto &layout : m_layouts) {
            layout->beginLayout();
            for (QTextLine line = layout->createLine(); line.isValid();
                 line = layout->createLine()) {
                line.setLineWidth(width >= 0 ? width : unbounded);
                height += line.height();
                widest = std::max(widest, line.naturalTextWidth());
            }
            layout->endLayout();
        }
        return {height, widest};
    }

private:
    std::vector<std::unique_ptr<QTextLayout>> m_layouts;
};

// The last texts fitted: a bubble's text item asks again with the same
// text, font and width as its row is built or reused.
struct Fitted {
    QString text;
    QString font; // QFont::key(): no QFont outlives the application
    double maxWidth = 0;
    double width = 0;
};
thread_local std::array<Fitted, 8> recentlyFitted;
thread_local std::size_t nextFitted = 0;

double fitted(const QString &text, const QFont &font, double maxWidth) {
    Paragraphs paragraphs(text, font);
    // A text narrower than the maximum keeps its own width.
    const double natural = paragraphs.layOut(-1).second;
    if (natural <= maxWidth)
        return std::ceil(natural);
    const double longestWord = paragraphs.layOut(0).second;
    return compactWidth([&paragraphs](double width) { return paragraphs.layOut(width).first; },
                        longestWord, 0, maxWidth);
}

} // namespace

double MessageTextFitting::fittedWidth(const QString &text, const QFont &font, double maxWidth) {
    const QString fontKey = font.key();
    for (const Fitted &entry : recentlyFitted) {
        if (entry.maxWidth == maxWidth && entry.text == text && entry.font == fontKey)
            return entry.width;
    }
    const double width = fitted(text, font, maxWidth);
    recentlyFitted[nextFitted] = {text, fontKey, maxWidth, width};
    nextFitted = (nextFitted + 1) % recentlyFitted.size();
    return width;
}

} // namespace velmorix
