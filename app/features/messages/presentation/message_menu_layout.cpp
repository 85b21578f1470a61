/*
 * Computes sizes and rectangles for the strip, subject and card stacked in a vertical band inside
 * the screen. The limits come first: the strip and card are measured, the subject gets what height
 * remains, and place then positions the final sizes. The anchor steers only the horizontal
 * position; vertically the stack is centred in the band. MessageMenuGeometry wraps this with no
 * padding, so there the band is the screen less the edges.
 */
#include "message_menu_layout.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

struct Band {
    double top;
    double bottom;
    double available;
};

// With a height of 800 and no padding the band runs from 8 to 792, which leaves 784. Padding
// larger than the screen gives 0 available, not a negative height.
Band bandOf(const QSizeF &screen, const QMarginsF &padding) {
    const double top = padding.top() + MenuLayout::edge;
    const double bottom = screen.height() - padding.bottom() - MenuLayout::edge;
    return {top, bottom, std::max(0.0, bottom - top)};
}

double heightOf(const std::optional<QSizeF> &size) {
    return size ? size->height() : 0;
}

} // namespace

QSizeF MenuLayout::stripLimit() const {
    return {screen.width() - 2 * edge, screen.height()};
}

QSizeF MenuLayout::cardLimit() const {
    return {screen.width() - 2 * edge,
            std::max(0.0, cardShare * bandOf(screen, padding).available)};
}

QSizeF MenuLayout::subjectLimit(std::optional<QSizeF> strip, std::optional<QSizeF> card) const {
    const double gaps = (strip ? gap : 0) + (card ? gap : 0);
    // In a band of 784, a strip of 40 and a card of 300 with two gaps leave 428, which is cut to
    // 360. With no room left the result is 0.
    const double room = bandOf(screen, padding).available - heightOf(strip) - heightOf(card) - gaps;
    return {std::max(0.0, screen.width() - 2 * edge), std::clamp(room, 0.0, maxSubjectHeight)};
}

double MenuLayout::across(double width, const QRectF &rect) const {
    const double free = screen.width() - width;
    const double wanted = own ? rect.right() - width : rect.left();
    // std::clamp needs its lower bound not to exceed the upper one, so it is used only when more
    // than 16 px are free. On a 400 px screen, a 200 px own part whose anchor ends at 390 starts
    // at 190, within 8 to 192.
    if (free - edge > edge)
        return std::clamp(wanted, edge, free - edge);
    return std::max(0.0, free / 2);
}

MenuLayout::Placement MenuLayout::place(std::optional<QSizeF> strip, std::optional<QSizeF> subject,
                                        std::optional<QSizeF> card) const {
    const Band band = bandOf(screen, padding);
    const double gaps = (strip ? gap : 0) + (card ? gap : 0);
    const double total = heightOf(strip) + heightOf(subject) + heightOf(card) + gaps;
    // A total of 584 in a band from 8 to 792 starts at 108. A stack taller than the band starts at
    // its top and runs past the bottom; the inner max keeps the clamp bounds in order.
    double y = std::clamp(band.top + (band.available - total) / 2, band.top,
                          std::max(band.top, band.bottom - total));
    Placement placement;
    if (strip) {
        placement.strip = QRectF(QPointF(across(strip->width(), anchor), y), *strip);
        y += strip->height() + gap;
    }
    QRectF reference = anchor;
    if (subject) {
        const double x = across(subject->width(), anchor);
        placement.subject = QRectF(QPointF(x, y), *subject);
        // The card lines up with the subject where it was really placed, less the inset on its
        // left. A 300 px subject at 8 with an inset of 40 gives 48 to 308, so the right edge used
        // for own messages does not move.
        reference =
            QRectF(QPointF(x + subjectInset, y),
                   QSizeF(std::max(0.0, subject->width() - subjectInset), subject->height()));
        y += subject->height() + gap;
    }
    if (card)
        placement.card = QRectF(QPointF(across(card->width(), reference), y), *card);
    return placement;
}

double stripOffsetOfChosen(const QStringList &choices, const QString &chosen, double width,
                           double itemExtent) {
    const auto index = choices.indexOf(chosen);
    if (chosen.isEmpty() || index < 0)
        return 0;
    const double overflow = double(choices.size()) * itemExtent - width;
    if (overflow <= 0)
        return 0;
    // Ten items of 36 in a width of 200 overflow by 160. Index 5 gives 180 - 82 = 98, while index
    // 9 would give 242 and stops at 160.
    return std::clamp(double(index) * itemExtent - (width - itemExtent) / 2, 0.0, overflow);
}

double MessageMenuGeometry::stripOffset(const QStringList &choices, const QString &chosen,
                                        double width) {
    return stripOffsetOfChosen(choices, chosen, width);
}

QVariantMap MessageMenuGeometry::place(QSizeF screen, QRectF anchor, bool own, double subjectInset,
                                       QSizeF strip, QSizeF subject, QSizeF card) {
    const MenuLayout layout{screen, {}, anchor, own, subjectInset};
    const auto present = [](QSizeF size) {
        return size.width() > 0 ? std::optional<QSizeF>(size) : std::nullopt;
    };
    const auto placed = layout.place(present(strip), present(subject), present(card));
    QVariantMap answer;
    if (placed.strip)
        answer.insert(u"strip"_s, *placed.strip);
    if (placed.subject)
        answer.insert(u"subject"_s, *placed.subject);
    if (placed.card)
        answer.insert(u"card"_s, *placed.card);
    return answer;
}

double MessageMenuGeometry::subjectMaxHeight(QSizeF screen, QSizeF strip, QSizeF card) {
    // The anchor, side and inset can stay empty because subjectLimit does not read them.
    const MenuLayout layout{screen, {}, {}, false, 0};
    const auto present = [](QSizeF size) {
        return size.width() > 0 ? std::optional<QSizeF>(size) : std::nullopt;
    };
    return layout.subjectLimit(present(strip), present(card)).height();
}

double MessageMenuGeometry::cardMaxHeight(QSizeF screen) {
    return MenuLayout{screen, {}, {}, false, 0}.cardLimit().height();
}

} // namespace velmorix
