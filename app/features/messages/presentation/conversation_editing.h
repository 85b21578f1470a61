#pragma once

#include "composer_inputs.h"
#include "features/messages/data/timeline_store.h"
#include "message_editor.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>

namespace velmorix {

class EditComposerInputs;

// In-place editing of an own message: one editor at a time, its composer
// inputs, the banner's values, saving with the conflict text, and keeping
// the editor on the newest revision the timeline knows.
class ConversationEditing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the composer wiring")
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
public:
    static inline const QString conflictText =
        QStringLiteral("Сообщение изменили в другом месте. Сохраните ещё раз, чтобы заменить их "
                       "текст своим.");

    // `keys` and `claimsEnter` come from the mention side, which the editing
    // composer shares.
    ConversationEditing(std::function<bool(int, int, bool)> keys, std::function<bool()> claimsEnter,
                        QObject *parent = nullptr);
    ~ConversationEditing() override;

    void setTimeline(TimelineStore *timeline);

    [[nodiscard]] bool editing() const { return m_editor != nullptr; }
    [[nodiscard]] MessageEditor *editor() const { return m_editor; }
    // The editing composer's inputs; null when not editing.
    [[nodiscard]] ComposerInputs *inputs() const;
    [[nodiscard]] QString messageText() const;
    [[nodiscard]] QString error() const;
    [[nodiscard]] bool saving() const;

    Q_INVOKABLE void startEdit(const QString &messageId);
    Q_INVOKABLE void cancelEdit();
    void saveEdit();
    // Escape while editing: cancels unless a save is in flight. True while
    // editing (the key is taken either way).
    bool escape();
    // Every timeline change: follows the message, or ends the edit when it
    // is gone.
    void rebase();

    void dispose();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runSave(QPointer<ConversationEditing> self,
                                     QPointer<MessageEditor> editor,
                                     QPointer<TimelineStore> timeline);
    void drop();

    std::function<bool(int, int, bool)> m_keys;
    std::function<bool()> m_claimsEnter;
    QPointer<TimelineStore> m_timeline;
    QPointer<MessageEditor> m_editor;
    QPointer<EditComposerInputs> m_inputs;
    bool m_disposed = false;
};

} // namespace velmorix
