#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace velmorix {

// How a root page enters and what lies under it.
struct RootPageOptions {
    // An opaque page covers what lies below with the palette background and
    // enters by the standard transition; a see-through one fades in over a
    // barrier.
    bool opaque = true;
    QColor barrierColor = Qt::transparent;
    // What a screen reader says of the barrier.
    QString barrierLabel;
    bool barrierDismissible = false;
    int transitionMs = 300;
};

// One page over the whole window. Closing it answers a value (none for
// Escape, back and the barrier) once.
class RootPageRoute : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("pushed by RootPages")
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
    Q_PROPERTY(bool opaque READ opaque CONSTANT)
    Q_PROPERTY(QColor barrierColor READ barrierColor CONSTANT)
    Q_PROPERTY(QString barrierLabel READ barrierLabel CONSTANT)
    Q_PROPERTY(bool barrierDismissible READ barrierDismissible CONSTANT)
    Q_PROPERTY(int transitionMs READ transitionMs CONSTANT)
    Q_PROPERTY(bool isClosed READ isClosed NOTIFY closed)
public:
    RootPageRoute(QUrl source, QVariantMap properties, RootPageOptions options,
                  QObject *parent = nullptr);

    [[nodiscard]] const QUrl &source() const { return m_source; }
    [[nodiscard]] const QVariantMap &properties() const { return m_properties; }
    [[nodiscard]] bool opaque() const { return m_options.opaque; }
    [[nodiscard]] QColor barrierColor() const { return m_options.barrierColor; }
    [[nodiscard]] QString barrierLabel() const { return m_options.barrierLabel; }
    [[nodiscard]] bool barrierDismissible() const { return m_options.barrierDismissible; }
    [[nodiscard]] int transitionMs() const { return m_options.transitionMs; }
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // Takes the page off the stack and answers `result`; later calls do
    // nothing.
    Q_INVOKABLE void close(const QVariant &result = QVariant());

Q_SIGNALS:
    void closed(const QVariant &result);

private:
    QUrl m_source;
    QVariantMap m_properties;
    RootPageOptions m_options;
    bool m_closed = false;
};

// The stack of full-window pages over the router's page, one per engine.
// The root window draws it with RootPagesLayer.
class RootPages : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Pages below this index lie under an opaque page and are not drawn.
    Q_PROPERTY(int firstVisible READ firstVisible NOTIFY countChanged)
public:
    enum Role { RouteRole = Qt::UserRole + 1 };

    static RootPages *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // The pages of `engine`, or of the engine that built `context`.
    static RootPages *of(QQmlEngine *engine);
    static RootPages *of(const QObject *context);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return int(m_routes.size()); }
    [[nodiscard]] int firstVisible() const;
    [[nodiscard]] RootPageRoute *top() const;

    // The page gets `properties` and `route`; `onClosed` runs with the
    // answer. The route belongs to the stack until it closes.
    RootPageRoute *push(QUrl source, QVariantMap properties, RootPageOptions options = {},
                        std::function<void(QVariant)> onClosed = {});
    // options: opaque, barrierColor, barrierLabel, barrierDismissible,
    // transitionMs.
    Q_INVOKABLE velmorix::RootPageRoute *push(const QUrl &source, const QVariantMap &properties,
                                              const QVariantMap &options);
    // Closes the top page with `result`; false when there is none.
    Q_INVOKABLE bool pop(const QVariant &result = QVariant());

Q_SIGNALS:
    void countChanged();

private:
    RootPages();
    void remove(RootPageRoute *route);

    QList<QPointer<RootPageRoute>> m_routes;
};

} // namespace velmorix
