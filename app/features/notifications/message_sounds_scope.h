#pragma once

#include <QObject>
#include <QPointer>

namespace velmorix {

class MessageSounds;

// Hands the message sounds to what lies inside it. Dependents are told to
// rebuild only when the scope is given another player.
class MessageSoundsScope : public QObject {
    Q_OBJECT
public:
    explicit MessageSoundsScope(MessageSounds *sounds = nullptr, QObject *parent = nullptr);

    [[nodiscard]] MessageSounds *sounds() const { return m_sounds; }
    void setSounds(MessageSounds *sounds);

    // The player of the nearest scope among `context` and its ancestors.
    [[nodiscard]] static MessageSounds *maybeOf(const QObject *context);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<MessageSounds> m_sounds;
};

} // namespace velmorix
