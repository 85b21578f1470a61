/*
 * Filters typed text down to a code, tests whether it is complete, and computes the shake offset
 * by piecewise linear interpolation.
 */
#include "otp_rule.h"

#include <algorithm>
#include <array>

namespace velmorix {

bool OtpRule::isComplete(const QString &code) {
    return code.size() == length &&
           std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString OtpRule::sanitize(const QString &text) {
    QString digits;
    for (const QChar c : text) {
        // An explicit range, because QChar::isDigit() would also accept decimal digits of other
        // scripts.
        if (c >= u'0' && c <= u'9')
            digits.append(c);
        if (digits.size() == length)
            break;
    }
    return digits;
}

double OtpRule::shakeOffset(double t) {
    struct Segment {
        double from, to, weight;
    };
    static constexpr std::array<Segment, 5> segments{
        {{0, -8, 1}, {-8, 7, 2}, {7, -5, 2}, {-5, 3, 2}, {3, 0, 1}}};
    t = std::clamp(t, 0.0, 1.0);
    double start = 0;
    for (const Segment &s : segments) {
        // The weights add up to 8, so the spans fill [0, 1]. At t = 0.25 the second segment,
        // starting at 0.125 and 0.25 long, is half done: -8 + 15 * 0.5 = -0.5.
        const double span = s.weight / 8.0;
        if (t <= start + span) {
            const double local = (t - start) / span;
            return s.from + (s.to - s.from) * local;
        }
        start += span;
    }
    return 0;
}

} // namespace velmorix
