/*
 * Gives each QML engine one messenger and turns calls from QML and C++ into toast requests for it.
 * It also keeps a list of items that toasts should not cover: keepClear adds to it,
 * keptClearChanged tells that the answer may differ, and clearAbove works out how far up a given
 * toast has to move. Tones map to an icon and a colour slot here, with neutral as the fallback.
 */
#include "toasts.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmorix {

Toasts::Toasts()
    : m_messenger(new ToastMessenger(this)) {
}

Toasts *Toasts::create(QQmlEngine *, QJSEngine *) {
    return new Toasts();
}

Toasts *Toasts::of(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    int typeId = qmlTypeId("Velmorix.Ui", 1, 0, "Toasts");
    if (typeId < 0) {
        // The module registers its types when first imported.
        QQmlComponent importer(engine);
        importer.setData("import Velmorix.Ui\nimport QtQml\nQtObject {}", QUrl());
        typeId = qmlTypeId("Velmorix.Ui", 1, 0, "Toasts");
    }
    return typeId < 0 ? nullptr : engine->singletonInstance<Toasts *>(typeId);
}

int Toasts::show(const QString &message, const QJSValue &options) {
    ToastRequest request{message, std::nullopt, {}, AppToastTone::Neutral};
    if (options.isObject()) {
        if (const QJSValue label = options.property(u"actionLabel"_s); label.isString())
            request.actionLabel = label.toString();
        // The lambda holds the script function, so it can still be called after the options object
        // is gone. A script exception comes back as an error value and is only logged.
        if (const QJSValue action = options.property(u"onAction"_s); action.isCallable())
            request.onAction = [action]() mutable {
                const QJSValue result = action.call();
                if (result.isError())
                    qWarning("[toast] action failed: %s", qPrintable(result.toString()));
            };
        // A missing tone reads as 0, which is Neutral; a number outside the enum, such as 4,
        // leaves the default in place.
        const int tone = options.property(u"tone"_s).toInt();
        if (tone >= 0 && tone <= int(AppToastTone::Failure))
            request.tone = static_cast<AppToastTone>(tone);
    }
    return m_messenger->show(std::move(request));
}

void Toasts::keepClear(QQuickItem *item) {
    if (!item)
        return;
    // A second entry would also connect the signals twice.
    if (std::find(m_keptClear.begin(), m_keptClear.end(), item) != m_keptClear.end())
        return;
    m_keptClear.emplace_back(item);
    connect(item, &QQuickItem::visibleChanged, this, &Toasts::keptClearChanged);
    connect(item, &QObject::destroyed, this, [this] {
        // Guarded pointers are already null when destroyed is emitted, so the entry is found by
        // being null and not by its address.
        std::erase_if(m_keptClear, [](const QPointer<QQuickItem> &kept) { return kept.isNull(); });
        Q_EMIT keptClearChanged();
    });
    Q_EMIT keptClearChanged();
}

// If a toast spans 700 to 748 and meets items whose tops are at 720 and 690, the answer is 690. An
// item from 0 to 50 does not touch it and is passed over.
double Toasts::clearAbove(QQuickItem *host, const QRectF &toast) const {
    double top = std::numeric_limits<double>::infinity();
    if (!host || !host->window())
        return top;
    for (const QPointer<QQuickItem> &item : m_keptClear) {
        if (!item || !item->isVisible() || item->window() != host->window())
            continue;
        // Items may sit under different parents, so their bounds are brought into the host's
        // coordinates before comparing.
        const QRectF area = host->mapRectFromItem(item, item->boundingRect());
        if (area.intersects(toast))
            top = std::min(top, area.top());
    }
    return top;
}

QString Toasts::toneGlyph(int tone) {
    switch (static_cast<AppToastTone>(tone)) {
    case AppToastTone::Success:
        return QString(QChar(0xE226));
    case AppToastTone::Caution:
        return QString(QChar(0xE193));
    case AppToastTone::Failure:
        return QString(QChar(0xE077));
    case AppToastTone::Neutral:
        break;
    }
    // Reached by Neutral and by numbers that match no tone.
    return QString(QChar(0xE0F9));
}

QString Toasts::toneColorSlot(int tone) {
    switch (static_cast<AppToastTone>(tone)) {
    case AppToastTone::Success:
        return u"success"_s;
    case AppToastTone::Caution:
        return u"caution"_s;
    case AppToastTone::Failure:
        return u"danger"_s;
    case AppToastTone::Neutral:
        break;
    }
    return u"textSecondary"_s;
}

int showToast(QObject *context, const QString &message, std::optional<QString> actionLabel,
              std::function<void()> onAction, AppToastTone tone) {
    // Asks about the context object itself and does not climb its parents as RootPages::of does,
    // so a plain C++ child of a QML object gets -1.
    Toasts *toasts = Toasts::of(qmlEngine(context));
    if (!toasts)
        return -1;
    return toasts->messenger()->show({message, std::move(actionLabel), std::move(onAction), tone});
}

} // namespace velmorix
