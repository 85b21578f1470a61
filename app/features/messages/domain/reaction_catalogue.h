#pragma once

#include <QObject>
#include <QStringList>

namespace velmorix {

// The reaction emoji users may choose, in display order.
class ReactionCatalogue final : public QObject {
    Q_OBJECT
public:
    explicit ReactionCatalogue(QStringList reactions, QObject *parent = nullptr);

    // What the app offers before the server has said anything.
    [[nodiscard]] static QStringList defaultReactions();

    [[nodiscard]] const QStringList &reactions() const { return m_reactions; }

    // Keeps the non-blank entries (unchanged) without repeats; an empty
    // result or the current list changes nothing.
    void adopt(const QStringList &reactions);

Q_SIGNALS:
    void changed();

private:
    QStringList m_reactions;
};

} // namespace velmorix
