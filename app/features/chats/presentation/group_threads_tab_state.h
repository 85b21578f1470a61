#pragma once

#include "core/ui/store_binding.h"
#include "features/chats/data/group_threads_store.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimeZone>
#include <QVariantList>

namespace velmorix {

// One line of the threads tab, top to bottom.
struct ThreadsTabItem {
    enum class Kind { ring, message, row, more, gap, heading, note };
    Kind kind = Kind::row;
    QString key;      // the component's key, when it has one
    QString title;    // message title, row title, button or note text
    QString line;     // message line, row subtitle
    QString action;   // "load", "loadMore", "loadArchive" or ""
    QString threadId; // rows
    std::int64_t unread = 0;
    bool archived = false;
    bool busy = false; // a "more" button whose section is loading
    bool error = false;

    bool operator==(const ThreadsTabItem &) const = default;
};

// The tab's content for the two sections, by its rules.
[[nodiscard]] std::vector<ThreadsTabItem>
threadsTabContent(const ThreadSection &active, const ThreadSection &archive, Instant now,
                  const QTimeZone &zone = QTimeZone::systemTimeZone());

// The group's threads tab over the screen's GroupThreadsStore.
class GroupThreadsTabState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::GroupThreadsStore *store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(QVariantList content READ content NOTIFY changed)
public:
    explicit GroupThreadsTabState(QObject *parent = nullptr);
    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] GroupThreadsStore *store() const { return m_store; }
    void setStore(GroupThreadsStore *store);
    [[nodiscard]] QVariantList content() const;

    // "load", "loadMore" or "loadArchive".
    Q_INVOKABLE void run(const QString &action);

Q_SIGNALS:
    void changed();

private:
    StoreBinding<GroupThreadsStore> m_store;
    bool m_complete = false;
};

} // namespace velmorix
