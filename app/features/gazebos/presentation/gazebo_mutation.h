#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// One command id per user intent: retrying the same change sends the same id,
// so the backend answers the first result again instead of applying it twice.
class GazeboMutation final {
public:
    using IdGenerator = std::function<QString()>;

    // Random UUIDv4 ids unless the caller supplies its own generator.
    explicit GazeboMutation(IdGenerator generate = {});

    // The command id for `intentKey`: the stored one while the key stays the
    // same, a new one whenever it changes (also back to an earlier key).
    [[nodiscard]] QString prepare(const QString &intentKey);

private:
    IdGenerator m_generate;
    std::optional<QString> m_intentKey;
    std::optional<QString> m_commandId;
};

} // namespace velmorix
