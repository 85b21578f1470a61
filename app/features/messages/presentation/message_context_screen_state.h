#pragma once

#include "core/ui/store_binding.h"
#include "features/messages/data/message_context_store.h"
#include "features/users/data/user_directory_store.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>

#include <memory>
#include <vector>

namespace velmorix {

// One side of the context list: read-only bubbles, oldest first.
class ContextMessagesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the message context screen state")
public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        TextRole,
        BodyRole,
        OwnRole,
        SenderNameRole,
        TimeRole,
        EditedRole,
        ForwardLineRole,
        HighlightedRole,
        FrameRole,
        ContentRole,
        QuoteRole,
        ReactionsRole,
    };
    Q_ENUM(Role)

    struct Row {
        QString messageId;
        QString text;
        QString body;
        bool own = false;
        QString senderName;
        QString time;
        bool edited = false;
        QString forwardLine;
        bool highlighted = false;
        QVariantMap frame;
        // What the bubble's content area reads, and a reply's quote.
        QVariantMap content;
        QVariantMap quote;
        // The reaction counters, shown but not tappable.
        QVariantList reactions;
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    void setRows(std::vector<Row> rows);

private:
    std::vector<Row> m_rows;
};

// The message context screen: the history window around one anchor message,
// read-only, paging older and newer as the list nears either end. The screen
// owns its store from the moment it gets it and disposes it once.
//
// The store is either handed over from C++ (`adopt`) or made when the
// component completes from `chatId` and `messageId` through the messages
// services of the engine.
class MessageContextScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString chatId MEMBER m_chatId NOTIFY inputsChanged)
    Q_PROPERTY(QString messageId MEMBER m_messageId NOTIFY inputsChanged)
    Q_PROPERTY(QString selfId READ selfId WRITE setSelfId NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::UserDirectoryStore *directory READ directory WRITE setDirectory NOTIFY
                   inputsChanged)
    Q_PROPERTY(bool showsSenders READ showsSenders WRITE setShowsSenders NOTIFY inputsChanged)

    // "loading", "ready", "unavailable" or "failed".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY changed)
    Q_PROPERTY(bool hasNewer READ hasNewer NOTIFY changed)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY changed)
    Q_PROPERTY(bool loadingNewer READ loadingNewer NOTIFY changed)
    // Messages before the anchor, and the anchor with those after it.
    Q_PROPERTY(velmorix::ContextMessagesModel *older READ older CONSTANT)
    Q_PROPERTY(velmorix::ContextMessagesModel *newer READ newer CONSTANT)
public:
    static constexpr double pagingDistance = 200;
    static inline const QStringList reactionChoices{QStringLiteral("👍"), QStringLiteral("❤️"),
                                                    QStringLiteral("😂"), QStringLiteral("🎉"),
                                                    QStringLiteral("🔥")};

    explicit MessageContextScreenState(QObject *parent = nullptr);
    ~MessageContextScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    // Takes the store; the screen disposes it. Starts loading once complete.
    void adopt(std::unique_ptr<MessageContextStore> store);
    [[nodiscard]] MessageContextStore *store() const { return m_store.get(); }

    [[nodiscard]] const QString &selfId() const { return m_selfId; }
    void setSelfId(const QString &id);
    [[nodiscard]] UserDirectoryStore *directory() const { return m_directory; }
    void setDirectory(UserDirectoryStore *directory);
    [[nodiscard]] bool showsSenders() const { return m_showsSenders; }
    void setShowsSenders(bool shows);

    [[nodiscard]] QString phase() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool hasOlder() const { return m_store && m_store->hasOlder(); }
    [[nodiscard]] bool hasNewer() const { return m_store && m_store->hasNewer(); }
    [[nodiscard]] bool loadingOlder() const { return m_store && m_store->loadingOlder(); }
    [[nodiscard]] bool loadingNewer() const { return m_store && m_store->loadingNewer(); }
    [[nodiscard]] ContextMessagesModel *older() const { return m_older.get(); }
    [[nodiscard]] ContextMessagesModel *newer() const { return m_newer.get(); }

    // "Повторить".
    Q_INVOKABLE void load();
    // The list's distances from the top of its content and to its end.
    Q_INVOKABLE void onScroll(double fromTop, double toEnd);
    // Disposes the store; a second call does nothing.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void inputsChanged();
    void changed();

private:
    void rebuild();
    [[nodiscard]] ContextMessagesModel::Row rowOf(const Message &message, bool anchor) const;

    std::unique_ptr<MessageContextStore> m_store;
    QString m_chatId;
    QString m_messageId;
    QString m_selfId;
    StoreBinding<UserDirectoryStore> m_directory;
    bool m_showsSenders = true;
    std::unique_ptr<ContextMessagesModel> m_older;
    std::unique_ptr<ContextMessagesModel> m_newer;
    bool m_complete = false;
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace velmorix
