#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QVariant>

namespace velmorix {

// The content bodies' rules, for QML.
class MessageContentRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // [{index, x, y, width, height, more}] of an album's mosaic.
    Q_INVOKABLE [[nodiscard]] static QVariantList mosaic(int count, double width);
    Q_INVOKABLE [[nodiscard]] static bool foldOverflows(const QString &text, double scale,
                                                        double width);
    // Font size of an emoji-only text of `count` emoji (never scaled).
    Q_INVOKABLE [[nodiscard]] static double emojiSize(int count);
    // Opens the gallery of an album's ready media at `current`.
    Q_INVOKABLE static void openGallery(QQuickItem *context, const QVariantList &gallery,
                                        const QVariant &current);
};

// The copy button of a code snippet: "Скопировано" for two seconds after the
// last copy.
class SnippetBodyState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(int resetInterval READ resetInterval WRITE setResetInterval NOTIFY changed)
public:
    explicit SnippetBodyState(QObject *parent = nullptr);
    ~SnippetBodyState() override;

    [[nodiscard]] QString source() const { return m_source; }
    void setSource(const QString &source);
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] int resetInterval() const { return m_reset.interval(); }
    void setResetInterval(int ms);

    Q_INVOKABLE void copy();

Q_SIGNALS:
    void changed();

private:
    QString m_source;
    bool m_copied = false;
    QTimer m_reset;
};

} // namespace velmorix
