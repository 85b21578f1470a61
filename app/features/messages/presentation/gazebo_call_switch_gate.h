#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QQmlEngine>
#include <QString>

namespace velmorix {

// One question of the call switch dialog: asked from C++, answered by the
// dialog. The asking coroutine owns it, so it cannot die under the await;
// it answers no by itself when a watched object (the asker, the dialog)
// goes away first, and its first answer is the only one.
class GazeboCallSwitchGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("asked from C++")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
    Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
    Q_PROPERTY(bool answered READ answered NOTIFY answeredChanged)
public:
    // The question of leaving the call `current` for `target`, in the
    // call screens' words.
    GazeboCallSwitchGate(const QString &current, const QString &target);
    ~GazeboCallSwitchGate() override;

    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString cancelLabel() const { return m_cancelLabel; }
    [[nodiscard]] QString confirmLabel() const { return m_confirmLabel; }
    [[nodiscard]] bool answered() const { return m_answered; }

    Q_INVOKABLE void answer(bool confirmed);
    // Answers no when `object` is destroyed before an answer.
    Q_INVOKABLE void watch(QObject *object);

    // The answer: true only for a confirmation.
    QCoro::Task<bool> result();

Q_SIGNALS:
    // The question is settled; a dialog showing it closes.
    void answeredChanged();

private:
    QString m_title;
    QString m_message;
    QString m_cancelLabel;
    QString m_confirmLabel;
    bool m_answered = false;
    QPromise<bool> m_promise;
    QFuture<bool> m_future;
};

} // namespace velmorix
