#pragma once

#include "toast_messenger.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QRectF>

#include <optional>
#include <vector>

class QQuickItem;

namespace velmorix {

// The engine's toast messenger, for QML (`Toasts.show(...)`) and for C++
// callers through `showToast`.
class Toasts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(velmorix::ToastMessenger *messenger READ messenger CONSTANT)
public:
    static Toasts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    static Toasts *of(QQmlEngine *engine);

    [[nodiscard]] ToastMessenger *messenger() const { return m_messenger; }

    // options: actionLabel (text), onAction (function), tone (AppToastTone
    // value, neutral by default). Answers the toast's handle.
    Q_INVOKABLE int show(const QString &message, const QJSValue &options = QJSValue());

    // Lucide code point and palette slot of a tone's icon.
    Q_INVOKABLE static QString toneGlyph(int tone);
    Q_INVOKABLE static QString toneColorSlot(int tone);

    // Keeps toasts off `item` (a screen's bottom toolbar) while it is shown;
    // forgotten when the item goes.
    Q_INVOKABLE void keepClear(QQuickItem *item);
    // The top edge, in `host`'s coordinates, of the highest shown kept-clear
    // item of host's window that `toast` (in host's coordinates) would
    // cover; infinity when it covers none.
    Q_INVOKABLE double clearAbove(QQuickItem *host, const QRectF &toast) const;

Q_SIGNALS:
    // A kept-clear item came, went, or was shown or hidden.
    void keptClearChanged();

private:
    Toasts();
    ToastMessenger *m_messenger;
    std::vector<QPointer<QQuickItem>> m_keptClear;
};

// Shows a toast in the window of `context`'s QML engine. Answers the handle,
// or -1 when `context` belongs to no engine.
int showToast(QObject *context, const QString &message,
              std::optional<QString> actionLabel = std::nullopt,
              std::function<void()> onAction = {}, AppToastTone tone = AppToastTone::Neutral);

// Names the tones for QML: Tone.Success and so on.
class ToastTone : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("enumeration only")
public:
    enum Value {
        Neutral = int(AppToastTone::Neutral),
        Success = int(AppToastTone::Success),
        Caution = int(AppToastTone::Caution),
        Failure = int(AppToastTone::Failure)
    };
    Q_ENUM(Value)
};

} // namespace velmorix

namespace velmorix {
struct ToastMessengerForeign {
    Q_GADGET
    QML_FOREIGN(velmorix::ToastMessenger)
    QML_NAMED_ELEMENT(ToastMessenger)
    QML_UNCREATABLE("use Toasts.messenger")
};
} // namespace velmorix
