#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>

namespace velmorix {

class AttachmentsScope;

// The picture of an AuthenticatedAvatar: downloaded through the nearest
// AttachmentsScope (the session token only for the API origin), drawn to
// cover a circle. `hasPicture` stays false while nothing decodable arrived.
class AvatarPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY pictureChanged)
public:
    explicit AvatarPicture(QQuickItem *parent = nullptr);

    [[nodiscard]] QString address() const { return m_address; }
    void setAddress(const QString &address);
    [[nodiscard]] bool hasPicture() const { return !m_image.isNull(); }
    [[nodiscard]] bool downloading() const { return m_downloading; }

    void paint(QPainter *painter) override;

    // The scope among the item's visual and QObject ancestors, else one
    // installed on its engine.
    [[nodiscard]] static AttachmentsScope *scopeFor(const QQuickItem *item);

Q_SIGNALS:
    void addressChanged();
    void pictureChanged();

protected:
    void componentComplete() override;

private:
    void synchronise();
    void startDownload();
    void adopt(const QByteArray &bytes);

    QString m_address;
    std::optional<QString> m_started; // the address last synchronised
    QImage m_image;
    bool m_downloading = false;
    quint64 m_generation = 0;
};

} // namespace velmorix
