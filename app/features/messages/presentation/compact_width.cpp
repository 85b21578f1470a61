#include "compact_width.h"

#include <QFontMetricsF>
#include <QHash>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmorix {

double compactWidth(const std::function<double(double)> &heightAt, double minIntrinsic,
                    double minWidth, double maxWidth) {
    // Nothing is known of lines: every step lays the child out.
    return compactLinesWidth(
        [&heightAt](double width) {
            return LinesLaidOut{heightAt(width), std::numeric_limits<double>::infinity()};
        },
        0, minIntrinsic, minWidth, maxWidth);
}

double compactLinesWidth(const std::function<LinesLaidOut(double)> &layOut, double overhang,
                         double minIntrinsic, double minWidth, double maxWidth) {
    if (!std::isfinite(maxWidth) || maxWidth <= minWidth)
        return std::max(minWidth, std::isfinite(maxWidth) ? maxWidth : minIntrinsic);
    const LinesLaidOut atMax = layOut(maxWidth);
    // Widths from `keeps` up keep the height: the lines break there as they
    // did at the width that kept it.
    double keeps = atMax.widest + overhang;
    double lo = std::clamp(minIntrinsic, minWidth, maxWidth);
    double hi = maxWidth;
    for (int i = 0; i < 12; ++i) {
        const double mid = (lo + hi) / 2;
        bool taller = false;
        if (mid < keeps) {
            const LinesLaidOut there = layOut(mid);
            taller = there.height > atMax.height + 0.01;
            if (!taller)
                keeps = std::min(keeps, there.widest + overhang);
        }
        if (taller)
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
    LinesLaidOut layOut(double width) {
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

// Texts fitted before, by text, font and width: a row reused for a text
// it showed before (a list scrolled back and forth, a row rebuilt as its
// message changes) lays nothing out again. Least recently used entries go
// first, and the texts held stay bounded in count and in length.
class FittedCache {
public:
    static constexpr qsizetype maxEntries = 1024;
    static constexpr qsizetype maxCharacters = 512 * 1024;

    std::optional<double> find(const QString &text, const QString &font, double maxWidth) {
        const auto found = m_index.constFind(Key{text, font, maxWidth});
        if (found == m_index.cend())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found.value());
        return found.value()->width;
    }

    void insert(const QString &text, const QString &font, double maxWidth, double width) {
        // A text longer than the whole budget would only push every other out.
        if (text.size() > maxCharacters)
            return;
        m_order.push_front({Key{text, font, maxWidth}, width});
        m_index.insert(m_order.front().key, m_order.begin());
        m_characters += text.size();
        while (m_order.size() > std::size_t(maxEntries) || m_characters > maxCharacters) {
            const Entry &last = m_order.back();
            m_characters -= last.key.text.size();
            m_index.remove(last.key);
            m_order.pop_back();
        }
    }

private:
    struct Key {
        QString text;
        QString font; // QFont::key(): no QFont outlives the application
        double maxWidth = 0;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.font, key.maxWidth);
        }
    };
    struct Entry {
        Key key;
        double width = 0;
    };
    std::list<Entry> m_order; // most recently used first
    QHash<Key, std::list<Entry>::iterator> m_index;
    qsizetype m_characters = 0;
};
// Bubble bindings ask for widths on the GUI thread only.
FittedCache &fittedCache() {
    static FittedCache cache;
    return cache;
}

double fitted(const QString &text, const QFont &font, double maxWidth) {
    Paragraphs paragraphs(text, font);
    // A text narrower than the maximum keeps its own width.
    const double natural = paragraphs.layOut(-1).widest;
    if (natural <= maxWidth)
        return std::ceil(natural);
    const double longestWord = paragraphs.layOut(0).widest;
    // A line is broken where its text and the ink its last glyph spills
    // past its advance no longer fit, while its width counts the text alone.
    const double overhang = std::max(0.0, -QFontMetricsF(font).minRightBearing()) + 1;
    return compactLinesWidth([&paragraphs](double width) { return paragraphs.layOut(width); },
                             overhang, longestWord, 0, maxWidth);
}

} // namespace

double MessageTextFitting::fittedWidth(const QString &text, const QFont &font, double maxWidth) {
    const QString fontKey = font.key();
    if (const std::optional<double> known = fittedCache().find(text, fontKey, maxWidth))
        return *known;
    const double width = fitted(text, font, maxWidth);
    fittedCache().insert(text, fontKey, maxWidth, width);
    return width;
}

} // namespace velmorix
