#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace velmorix {

// An object a screen state reads and follows (a store, a controller, an
// inbox) as QML hands it in. A new object replaces the old one only after
// every connection to the old one is gone, so the state never hears from an
// object it no longer shows; an object that is destroyed reads as null.
//
//     if (!m_store.rebind(store, [this](Store *s) {
//             return connect(s, &Store::changed, this, &State::onStoreChanged);
//         }))
//         return;
//     Q_EMIT storeChanged();
//     start();
template<typename T> class StoreBinding {
public:
    StoreBinding() = default;
    StoreBinding(const StoreBinding &) = delete;
    StoreBinding &operator=(const StoreBinding &) = delete;
    ~StoreBinding() { release(); }

    // Holds `next` and keeps what `follow(next)` connects: one connection or
    // a list of them; `follow` is not called for null. False, with nothing
    // done, when `next` is the object already held.
    template<typename Follow> bool rebind(T *next, Follow &&follow) {
        if (m_target == next)
            return false;
        release();
        m_target = next;
        if (next)
            keep(std::forward<Follow>(follow)(next));
        return true;
    }
    // Holds `next` without following it.
    bool rebind(T *next) {
        return rebind(next, [](T *) { return std::vector<QMetaObject::Connection>{}; });
    }
    // Stops following the object, still held: a disposed state hears nothing.
    void unfollow() { release(); }

    [[nodiscard]] T *get() const { return m_target.data(); }
    operator T *() const { return m_target.data(); }
    // For coroutines that take the object guarded.
    operator QPointer<T>() const { return m_target; }
    T *operator->() const { return m_target.data(); }

private:
    void keep(QMetaObject::Connection connection) {
        m_connections.push_back(std::move(connection));
    }
    void keep(std::vector<QMetaObject::Connection> connections) {
        for (QMetaObject::Connection &connection : connections)
            m_connections.push_back(std::move(connection));
    }
    void release() {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

    QPointer<T> m_target;
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace velmorix
