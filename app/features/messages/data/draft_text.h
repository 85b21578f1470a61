#pragma once

#include "features/chats/data/draft_sync_ports.h"

#include <QObject>
#include <QString>

namespace velmorix {

// The composer text of one chat with its selection, shared by the composer
// and the chat's mention draft and kept by the home screen while the composer
// comes and goes; the open chat's draft synchroniser reads and fills it. The
// selection is in UTF-16 code units; start may exceed end (the selection's
// base and extent).
class DraftText final : public DraftComposerText {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
public:
    using DraftComposerText::DraftComposerText;

    [[nodiscard]] QString text() const override { return m_text; }
    // Keeps the selection, cut back to the new text.
    void setText(const QString &text);
    // The cursor collapsed at the end of the new text.
    void setTextAtEnd(const QString &text) override {
        setValue(text, int(text.size()), int(text.size()));
    }
    [[nodiscard]] int selectionStart() const { return m_selectionStart; }
    [[nodiscard]] int selectionEnd() const { return m_selectionEnd; }
    // Offsets outside the text are cut back to it.
    Q_INVOKABLE void setSelection(int start, int end);
    // Text and selection in one step: listeners see both already set.
    Q_INVOKABLE void setValue(const QString &text, int selectionStart, int selectionEnd);
    // Silences the object; later edits are ignored. Idempotent.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void selectionChanged();

private:
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    bool m_disposed = false;
};

} // namespace velmorix
