#pragma once

#include <QObject>
#include <QPointer>

namespace velmorix {

class ChatsApi;

// Hands the one ChatsApi to what lies inside it. Not notifying: the root
// gives every build the same instance, so dependents never need a rebuild.
class ChatsScope final : public QObject {
    Q_OBJECT
public:
    explicit ChatsScope(ChatsApi *api, QObject *parent = nullptr);

    [[nodiscard]] ChatsApi *api() const { return m_api; }

    // The interface of the nearest scope among `context` and its ancestors,
    // or null.
    [[nodiscard]] static ChatsApi *maybeOf(const QObject *context);
    // As maybeOf, for callers that cannot work without one: a missing scope
    // is a wiring fault and raises StateError.
    [[nodiscard]] static ChatsApi &of(const QObject *context);

private:
    ChatsApi *m_api;
};

} // namespace velmorix
