#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>

namespace velmorix {

// The application icon's badge. Linux has no platform badge here: without a
// setter the first show disables it for good.
class PlatformAppBadge final {
public:
    enum class Outcome { shown, refused, noHandler };
    // Sets the platform badge to `count` (0 removes it). Raises on any other
    // failure.
    using Setter = std::function<QCoro::Task<Outcome>(int count)>;

    explicit PlatformAppBadge(Setter setter = {});

    [[nodiscard]] bool isDisabled() const { return m_disabled; }
    [[nodiscard]] std::optional<int> lastShown() const { return m_lastShown; }

    QCoro::Task<void> show(int count);

private:
    Setter m_setter;
    bool m_disabled = false;
    std::optional<int> m_lastShown;
};

} // namespace velmorix
