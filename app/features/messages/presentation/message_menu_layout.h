#pragma once

#include <QMarginsF>
#include <QObject>
#include <QQmlEngine>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace velmorix {

// Where the message menu overlay puts its three parts: the reaction strip,
// the lifted copy of the message ("subject") and the card of actions, one
// under the other, as close to the message as the screen allows.
struct MenuLayout {
    QSizeF screen;
    QMarginsF padding;
    QRectF anchor;
    bool own = false;
    double subjectInset = 0;

    static constexpr double edge = 8;
    static constexpr double gap = 8;
    static constexpr double maxSubjectHeight = 360;
    static constexpr double cardShare = 0.52;

    // The largest sizes the parts may take, given the sizes of those laid
    // out before them (the strip and the card before the subject).
    [[nodiscard]] QSizeF stripLimit() const;
    [[nodiscard]] QSizeF cardLimit() const;
    [[nodiscard]] QSizeF subjectLimit(std::optional<QSizeF> strip,
                                      std::optional<QSizeF> card) const;

    struct Placement {
        std::optional<QRectF> strip;
        std::optional<QRectF> subject;
        std::optional<QRectF> card;
    };
    // Parts are given at their laid-out sizes; an absent part stays absent.
    [[nodiscard]] Placement place(std::optional<QSizeF> strip, std::optional<QSizeF> subject,
                                  std::optional<QSizeF> card) const;

    // The left edge of a child `width` wide lined up with `rect`: its right
    // edge for own messages, its left edge otherwise, kept 8 px inside the
    // screen; centred when the screen has no such room.
    [[nodiscard]] double across(double width, const QRectF &rect) const;
};

// The reaction strip's first scroll offset: the chosen emoji centred when the
// strip overflows, else 0.
[[nodiscard]] double stripOffsetOfChosen(const QStringList &choices, const QString &chosen,
                                         double width, double itemExtent = 36);

// The geometry above for QML.
class MessageMenuGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static double stripOffset(const QStringList &choices, const QString &chosen,
                                          double width);
    // Sizes as {width, height}; a part of zero width is absent. Answers
    // {strip, subject, card} as rectangles, absent parts left out.
    Q_INVOKABLE static QVariantMap place(QSizeF screen, QRectF anchor, bool own,
                                         double subjectInset, QSizeF strip, QSizeF subject,
                                         QSizeF card);
    Q_INVOKABLE static double subjectMaxHeight(QSizeF screen, QSizeF strip, QSizeF card);
    Q_INVOKABLE static double cardMaxHeight(QSizeF screen);
};

} // namespace velmorix
