#pragma once

#include "features/home/domain/home_rules.h"
#include "features/messages/data/timeline_store.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// The newest message of each chat the home screen holds a timeline of, for
// the marks of the chat list's rows: an open chat hears of its reads and
// sends before the chat list does. Owned by the home screen's state, which
// hands it every timeline it makes.
class HomeTimelineTails : public QObject {
    Q_OBJECT
public:
    // Answers the chat's timeline store while the home screen holds one.
    using Lookup = std::function<QObject *(const QString &chatId)>;

    explicit HomeTimelineTails(Lookup lookup, QObject *parent = nullptr);

    // Follows the store's changes (and its end) as changes of its chat's tail.
    void watch(QObject *timeline);
    [[nodiscard]] std::optional<TimelineTail> tailOf(const QString &chatId) const;

Q_SIGNALS:
    void tailChanged(const QString &chatId);

private:
    Lookup m_lookup;
    QHash<QString, QPointer<TimelineStore>> m_watched;
};

} // namespace velmorix
