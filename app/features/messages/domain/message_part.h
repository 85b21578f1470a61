#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace velmorix {

// An optional, immutable part of a message that copies share. Replies,
// forwards, reactions, threads and senders are absent from most messages and
// never change in place, yet held inline each made every copy of every
// message pay for all of them (the store and the transcript both hold one).
// Reads like std::optional; equality is by value.
template<class T> class MessagePart final {
public:
    using value_type = T;

    MessagePart() = default;
    MessagePart(std::nullopt_t) {}
    MessagePart(T value)
        : m_value(std::make_shared<const T>(std::move(value))) {}
    MessagePart(std::optional<T> value) {
        if (value)
            m_value = std::make_shared<const T>(std::move(*value));
    }

    [[nodiscard]] bool has_value() const { return m_value != nullptr; }
    explicit operator bool() const { return m_value != nullptr; }
    [[nodiscard]] const T &operator*() const { return *m_value; }
    [[nodiscard]] const T *operator->() const { return m_value.get(); }
    template<class U> [[nodiscard]] T value_or(U &&fallback) const {
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() { m_value.reset(); }

    // For callers that take a std::optional.
    operator std::optional<T>() const {
        return m_value ? std::optional<T>(*m_value) : std::nullopt;
    }

    // Whether both hold the very same value object, not only equal ones.
    [[nodiscard]] bool sharesWith(const MessagePart &other) const {
        return m_value == other.m_value;
    }

    friend bool operator==(const MessagePart &a, const MessagePart &b) {
        if (a.m_value == b.m_value)
            return true;
        return a.m_value && b.m_value && *a.m_value == *b.m_value;
    }
    friend bool operator==(const MessagePart &a, std::nullopt_t) { return !a.m_value; }
    friend bool operator==(const MessagePart &a, const T &b) {
        return a.m_value && *a.m_value == b;
    }

private:
    std::shared_ptr<const T> m_value;
};

} // namespace velmorix
