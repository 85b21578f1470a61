#pragma once

#include "code_point_limit.h"
#include "glass_motion.h"
#include "otp_rule.h"
#include "toast_messenger.h"

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>

namespace velmorix {

// An input formatter for the kit's text fields: `CodePointLimit { maximum: 80 }`.
class CodePointLimitFormatter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(CodePointLimit)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
public:
    using QObject::QObject;
    [[nodiscard]] int maximum() const { return m_maximum; }
    void setMaximum(int maximum);

    // Answers {text, selectionStart, selectionEnd}.
    Q_INVOKABLE QVariantMap format(const QString &text, int selectionStart, int selectionEnd) const;

Q_SIGNALS:
    void maximumChanged();

private:
    int m_maximum = 0;
};

class OtpRuleQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(OtpRule)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static bool isComplete(const QString &code) { return OtpRule::isComplete(code); }
    Q_INVOKABLE static QString sanitize(const QString &text) { return OtpRule::sanitize(text); }
    Q_INVOKABLE static double shakeOffset(double t) { return OtpRule::shakeOffset(t); }
};

// The process-wide glass motion as QML sees it.
class GlassMotionQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(GlassMotion)
    QML_SINGLETON
    Q_PROPERTY(QPointF offset READ offset NOTIFY changed)
public:
    explicit GlassMotionQml(QObject *parent = nullptr);
    [[nodiscard]] QPointF offset() const { return GlassMotion::instance().offset(); }
    Q_INVOKABLE void acquire() { GlassMotion::instance().acquire(); }
    Q_INVOKABLE void release() { GlassMotion::instance().release(); }

Q_SIGNALS:
    void changed();
};

// Qt 6.4 leaves a Text whose text was never set watching the viewport, as
// only a very long text needs to. Every move of a list then walks each row
// down to such a text: rows with empty optional lines make scrolling cost
// in proportion to the rows built. `settle(root)` stops that for the empty
// texts under `root` (a text that gets words later is judged by Qt again)
// and answers how many it stopped.
class TextViewportQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TextViewport)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static int settle(QQuickItem *root);
};

} // namespace velmorix
