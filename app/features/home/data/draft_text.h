#pragma once

#include <QObject>
#include <QString>

namespace velmorix {

// The composer text of one chat, shared by the composer and the chat's
// mention draft and kept by the home screen while the composer comes and goes.
class DraftText final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    using QObject::QObject;

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    // Silences the object; later edits are ignored. Idempotent.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    bool m_disposed = false;
};

} // namespace velmorix
