#pragma once

#include "features/chats/data/draft_sync_ports.h"

#include <QObject>
#include <QString>

namespace velmorix {

// The composer text of one chat, shared by the composer and the chat's
// mention draft and kept by the home screen while the composer comes and
// goes. The open chat's draft synchroniser reads and fills it.
class DraftText final : public DraftComposerText {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    using DraftComposerText::DraftComposerText;

    [[nodiscard]] QString text() const override { return m_text; }
    void setText(const QString &text);
    // A plain text holds no selection or cursor: the same as `setText`.
    void setTextAtEnd(const QString &text) override { setText(text); }
    // Silences the object; later edits are ignored. Idempotent.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

private:
    QString m_text;
    bool m_disposed = false;
};

} // namespace velmorix
