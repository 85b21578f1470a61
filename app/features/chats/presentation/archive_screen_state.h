#pragma once

#include "core/ui/store_binding.h"
#include "features/chats/data/archived_chats_store.h"

#include <QAbstractListModel>
#include <QColor>
#include <QJSValue>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>

#include <vector>

namespace velmorix {

// One archived chat as its row draws it.
struct ArchivedRowData {
    QString id;
    QString title;
    QString initials;
    QColor colour;
    QString pictureUrl; // empty: the initials avatar
    QString hostName;   // the host workspace of another workspace's group
    bool external = false;
    QString timeLabel;
    QString preview;
    bool returning = false;

    bool operator==(const ArchivedRowData &) const = default;
};

// The archived rows. A notification announces changed rows and a reset only
// when the order changed.
class ArchivedRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void apply(std::vector<ArchivedRowData> rows);
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] const ArchivedRowData &at(int row) const { return m_rows[std::size_t(row)]; }

private:
    std::vector<ArchivedRowData> m_rows;
};

// The archive screen: which body it shows, the rows, paging, and returning
// chats through the owner's action, one return per chat at a time.
class ArchiveScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::ArchivedChatsStore *store READ store WRITE setStore NOTIFY changed)
    // Called with a chat id; answers nothing, an error text, or a promise.
    Q_PROPERTY(
        QJSValue unarchiveAction READ unarchiveAction WRITE setUnarchiveAction NOTIFY changed)
    // "loading", "failed", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(velmorix::ArchivedRowsModel *rows READ rows CONSTANT)
public:
    explicit ArchiveScreenState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] ArchivedChatsStore *store() const { return m_store; }
    void setStore(ArchivedChatsStore *store);
    [[nodiscard]] QJSValue unarchiveAction() const { return m_unarchive; }
    void setUnarchiveAction(const QJSValue &action) { m_unarchive = action; }
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString failureText() const;
    [[nodiscard]] ArchivedRowsModel *rows() { return &m_rows; }
    [[nodiscard]] bool isReturning(const QString &chatId) const {
        return m_returning.contains(chatId);
    }

    Q_INVOKABLE void refresh();
    // Asks for the next page when less than 200 px remain below.
    Q_INVOKABLE void scrolled(double remaining);
    Q_INVOKABLE void unarchive(const QString &chatId);

    // How one return settled; a text is shown as a failure toast.
    void settle(const QString &chatId, const QJSValue &result, bool threw);

Q_SIGNALS:
    void changed();
    void failureShown(const QString &message);

private:
    void rebuild();

    StoreBinding<ArchivedChatsStore> m_store;
    QJSValue m_unarchive;
    ArchivedRowsModel m_rows;
    QSet<QString> m_returning;
    bool m_complete = false;
};

// Carries one return's chat id through the promise the owner answered.
class ArchiveReturnWatcher : public QObject {
    Q_OBJECT
public:
    ArchiveReturnWatcher(ArchiveScreenState *screen, QString chatId)
        : QObject(screen)
        , m_screen(screen)
        , m_chatId(std::move(chatId)) {}
    Q_INVOKABLE void resolved(const QJSValue &result);
    Q_INVOKABLE void rejected(const QJSValue &reason);

private:
    QPointer<ArchiveScreenState> m_screen;
    QString m_chatId;
};

} // namespace velmorix
