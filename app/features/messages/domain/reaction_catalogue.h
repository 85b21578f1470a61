#pragma once

#include <QObject>
#include <QStringList>

#include <optional>

namespace velmorix {

// The reaction emoji users may choose, in display order: never empty, no
// repeats. The backend's configuration may replace the list.
class ReactionCatalogue final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList reactions READ reactions NOTIFY changed)
public:
    // The cleaned list, or the default one when nothing is left of it.
    explicit ReactionCatalogue(std::optional<QStringList> reactions = std::nullopt,
                               QObject *parent = nullptr);

    // What the app offers before the server has said anything.
    [[nodiscard]] static QStringList defaultReactions();
    // The non-blank entries (unchanged) without later repeats; none when
    // nothing is left.
    [[nodiscard]] static std::optional<QStringList>
    clean(const std::optional<QStringList> &reactions);

    [[nodiscard]] const QStringList &reactions() const { return m_reactions; }
    // Exactly this text, variation selectors included.
    [[nodiscard]] Q_INVOKABLE bool allows(const QString &emoji) const;

    // Takes the cleaned list; nothing left or the current list changes
    // nothing and notifies nobody.
    void adopt(const std::optional<QStringList> &reactions);

Q_SIGNALS:
    void changed();

private:
    QStringList m_reactions;
};

} // namespace velmorix
