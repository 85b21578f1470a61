#pragma once

#include "features/gifs/data/gif_store.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <optional>

namespace velmorix {

// The country the GIF store searches for: the territory of the first
// preferred locale, outdated region codes replaced; none without one.
[[nodiscard]] std::optional<QString> gifCountryOf(const QLocale &locale);

// The service side of the GIF scope: tells the one store where the user is
// when it starts, whenever the system's locale changes and when the store is
// replaced. Screens find the store through `maybeOf`.
class GifScope : public QObject {
    Q_OBJECT
public:
    explicit GifScope(GifStore *store, QObject *parent = nullptr);
    ~GifScope() override;

    [[nodiscard]] GifStore *store() const { return m_store; }
    void setStore(GifStore *store);

    // The store of the nearest scope among `context`, its ancestors and
    // the scopes installed on them (the engine's children), or of the engine
    // that built `context`.
    [[nodiscard]] static GifStore *maybeOf(const QObject *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tellWhereWeAre();

    QPointer<GifStore> m_store;
};

} // namespace velmorix
