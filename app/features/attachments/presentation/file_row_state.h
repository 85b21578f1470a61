#pragma once

#include "features/attachments/domain/attachment.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QRectF>
#include <QVariant>

namespace velmorix {

class AttachmentsScope;

// A stored file inside a message: a tap downloads it and hands it to the
// saver, one save at a time; a failure stays under the row until the next
// attempt.
class FileRowState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasScope READ hasScope NOTIFY changed)
    Q_PROPERTY(bool interactive READ interactive NOTIFY changed)
    Q_PROPERTY(QString glyph READ glyph NOTIFY changed)
public:
    explicit FileRowState(QObject *parent = nullptr);
    ~FileRowState() override;

    [[nodiscard]] QVariant attachment() const { return QVariant::fromValue(m_attachment); }
    void setAttachment(const QVariant &value);
    [[nodiscard]] QString fileName() const { return m_attachment.fileName; }
    [[nodiscard]] QString sizeText() const { return readableByteSize(m_attachment.byteSize); }
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const QString &errorText() const { return m_errorText; }
    [[nodiscard]] bool hasScope() const { return m_scope; }
    [[nodiscard]] bool interactive() const { return m_scope && !m_saving; }
    // The save glyph with a scope, a plain file without.
    [[nodiscard]] QString glyph() const;

    // `anchor`: the row on the screen in global coordinates (empty when it
    // has no box); the saver may place a dialog by it.
    Q_INVOKABLE void save(const QRectF &anchor);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(QPointer<AttachmentsScope> scope, QString token, QRectF anchor);
    void stopWith(QString error);

    Attachment m_attachment;
    QPointer<AttachmentsScope> m_scope;
    bool m_saving = false;
    QString m_errorText;
};

} // namespace velmorix
