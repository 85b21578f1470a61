#pragma once

#include <QString>

namespace velmorix {

class OtpRule final {
public:
    static constexpr int length = 6;

    // Exactly six ASCII digits (no sign, spaces or hexadecimal).
    [[nodiscard]] static bool isComplete(const QString &code);
    // What the code field lets through: the decimal digits of `text`, the
    // first six of them.
    [[nodiscard]] static QString sanitize(const QString &text);
    // Horizontal offset of the wrong-code shake at time t in [0, 1], before
    // easing is applied by the caller's curve.
    [[nodiscard]] static double shakeOffset(double t);
};

} // namespace velmorix
