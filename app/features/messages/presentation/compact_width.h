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

// A layout of lines at one width: its height and its widest line.
struct LinesLaidOut {
    double height = 0;
    double widest = 0;
};

// compactWidth for lines broken one after the other, each as long as the
// width holds: a width at which the child keeps its height breaks its lines
// as it did, so every width from its widest line (plus `overhang`, what a
// glyph may reach past its advance at a line's end) up to it keeps the
// height too. The bisection steps there are answered without a layout; the
// answer is compactWidth's, to the pixel.
[[nodiscard]] double compactLinesWidth(const std::function<LinesLaidOut(double width)> &layOut,
                                       double overhang, double minIntrinsic, double minWidth,
                                       double maxWidth);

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
