#pragma once

#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>

namespace velmorix {

// The narrowest width, between `minWidth` and `maxWidth`, at which a child laid
// out by `heightAt` is no taller than at `maxWidth`: one layout at the
// maximum, twelve bisection steps, rounded up to a whole pixel.
// `minIntrinsic` is the child's narrowest possible width.
[[nodiscard]] double compactWidth(const std::function<double(double width)> &heightAt,
                                  double minIntrinsic, double minWidth, double maxWidth);

// Bubble text fitted with Qt's own text layout, as the bubble's text item
// lays it out (plain text, no margins).
class MessageTextFitting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE [[nodiscard]] static double fittedWidth(const QString &text, const QFont &font,
                                                        double maxWidth);
};

} // namespace velmorix
