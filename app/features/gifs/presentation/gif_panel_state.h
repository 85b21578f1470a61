#pragma once

#include "core/ui/store_binding.h"
#include "features/gifs/data/gif_store.h"
#include "gif_layout.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

namespace velmorix {

// The GIF grid as rows for a lazy list: each row its height and tiles.
class GifRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by GifPanelState")
public:
    enum Role { HeightRole = Qt::UserRole + 1, TilesRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void rebuild(const QList<GifItem> &items, double listWidth);

private:
    QList<GifItem> m_items;
    QList<GifRows::Row> m_rows;
};

// The picker's panel: search, the justified grid and its loading, empty and
// failure states, paging near the end, and one pick at most.
class GifPanelState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(velmorix::GifStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(double listWidth READ listWidth WRITE setListWidth NOTIFY changed)
    Q_PROPERTY(Body body READ body NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString creditLabel READ creditLabel NOTIFY changed)
    Q_PROPERTY(velmorix::GifRowModel *rows READ rows CONSTANT)
public:
    enum Body { Failure, Grid, Loading, Empty };
    Q_ENUM(Body)

    static constexpr double loadMoreDistance = 320;

    explicit GifPanelState(QObject *parent = nullptr);
    ~GifPanelState() override;

    [[nodiscard]] GifStore *store() const { return m_store; }
    void setStore(GifStore *store);
    [[nodiscard]] double listWidth() const { return m_listWidth; }
    void setListWidth(double width);

    [[nodiscard]] Body body() const;
    [[nodiscard]] QString query() const { return m_store ? m_store->query() : QString(); }
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] bool canRetry() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] QString creditLabel() const;
    [[nodiscard]] GifRowModel *rows() const { return m_rows; }

    [[nodiscard]] static QString failureTextOf(GifFailure failure);

    // Every edit of the search field.
    Q_INVOKABLE void search(const QString &text);
    Q_INVOKABLE void retry();
    // The list scrolled: `remaining` pixels to its end.
    Q_INVOKABLE void scrolled(double remaining);
    // A tile was tapped: the first tap answers, later ones are ignored.
    Q_INVOKABLE void pick(int index);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    // A GifItem.
    void picked(const QVariant &item);

private:
    void refresh();

    StoreBinding<GifStore> m_store;
    double m_listWidth = 0;
    GifRowModel *m_rows;
    QList<GifItem> m_items;
    bool m_picked = false;
    bool m_complete = false;
    bool m_opened = false;
};

} // namespace velmorix
