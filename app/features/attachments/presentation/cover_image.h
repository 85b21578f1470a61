#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace velmorix {

// Draws a decoded picture scaled to cover the item, centred and clipped.
// Either takes a decoded `image` or decodes the regular file at `localPath`
// off the UI thread; `status` says how that went.
class CoverImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    // A picture from the network through the attachment downloader (the
    // session goes only to the API origin); blank until it is decoded.
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    // Fits the whole picture inside instead of covering.
    Q_PROPERTY(bool contain READ contain WRITE setContain NOTIFY containChanged)
public:
    enum Status { Empty, Loading, Ready, Failed };
    Q_ENUM(Status)

    explicit CoverImage(QQuickItem *parent = nullptr);

    [[nodiscard]] const QImage &image() const { return m_image; }
    // A new image replaces the shown one only once it is there, so the old
    // frame stays while the next one decodes.
    void setImage(const QImage &image);
    [[nodiscard]] const QString &localPath() const { return m_localPath; }
    void setLocalPath(const QString &path);
    [[nodiscard]] const QString &address() const { return m_address; }
    void setAddress(const QString &address);
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] double radius() const { return m_radius; }
    void setRadius(double radius);
    [[nodiscard]] bool contain() const { return m_contain; }
    void setContain(bool contain);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void localPathChanged();
    void addressChanged();
    void statusChanged();
    void radiusChanged();
    void containChanged();

private:
    void setStatus(Status status);

    QImage m_image;
    QString m_localPath;
    QString m_address;
    Status m_status = Empty;
    int m_request = 0;
    double m_radius = 0;
    bool m_contain = false;
};

} // namespace velmorix
