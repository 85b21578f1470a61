#pragma once

#include "composer_inputs.h"
#include "core/ui/store_binding.h"

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace velmorix {

// The state behind MessageComposer.qml: mirrors the text holder, decides
// when Enter sends, runs the send with its restore, reports typing and lets
// files on the clipboard win over text. Everything it acts on comes through
// `inputs`; it owns none of it.
class MessageComposerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::ComposerInputs *inputs READ inputs WRITE setInputs NOTIFY inputsChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool sendActive READ sendActive NOTIFY textChanged)
public:
    explicit MessageComposerState(QObject *parent = nullptr);
    ~MessageComposerState() override;

    [[nodiscard]] ComposerInputs *inputs() const { return m_inputs; }
    void setInputs(ComposerInputs *inputs);
    [[nodiscard]] const QString &text() const { return m_text; }
    // Enabled, and a text or files to send.
    [[nodiscard]] bool sendActive() const;

    // The field's text changed by typing; the field's selection with it.
    Q_INVOKABLE void edited(const QString &text, int selectionStart = 0, int selectionEnd = 0);
    Q_INVOKABLE void selectionMoved(int start, int end);
    // Enter or numpad Enter went down. True when it started a send.
    Q_INVOKABLE bool enterPressed(int modifiers, bool repeat, bool composing);
    // A key the field passes on; true when the conversation handled it.
    Q_INVOKABLE bool keyPressed(int key, int modifiers, bool repeat);
    Q_INVOKABLE void send();
    // The paste command: files first, else `pasteTextRequested`.
    Q_INVOKABLE void paste();
    Q_INVOKABLE void attach(QPointF anchor);
    Q_INVOKABLE void pickGif(QObject *anchor);
    // Stops listening to the text holder; the composer is gone.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void inputsChanged();
    void textChanged();
    // The holder's text changed under the field: show `text`, cursor at
    // `cursor` (-1: the end).
    void textReplaced(const QString &text, int cursor);
    // A failed send puts the field back as it was.
    void restoreRequested(const QString &text, int selectionStart, int selectionEnd);
    void pasteTextRequested();
    void focusRequested();
    void focusReleaseRequested();

private Q_SLOTS:
    void onHolderChanged();

private:
    QCoro::Task<void> runSend();
    QCoro::Task<void> runPaste();
    void listen();
    [[nodiscard]] QString holderText() const;
    void writeHolder(const QString &text);
    void reportTyping();

    StoreBinding<ComposerInputs> m_inputs;
    QPointer<QObject> m_holder;
    QMetaObject::Connection m_holderConnection;
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    bool m_disposed = false;
};

} // namespace velmorix
