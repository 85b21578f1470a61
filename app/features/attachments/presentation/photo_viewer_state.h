#pragma once

#include "features/attachments/domain/attachment.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QRectF>
#include <QTimer>
#include <QVariantAnimation>

#include <optional>

namespace velmorix {

class AttachmentsScope;
class RootPageRoute;

// A picture over the whole window: one download, zoom up to six times,
// double-tap zoom, swipe down and a click beside the picture to close, and
// saving under a name that matches the real format. The page binds the
// transformation `view = translation + scale × picture` and feeds pointer
// events in view coordinates.
class PhotoViewerState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    // Empty: none given.
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY changed)
    Q_PROPERTY(double viewWidth MEMBER m_viewWidth NOTIFY geometryChanged)
    Q_PROPERTY(double viewHeight MEMBER m_viewHeight NOTIFY geometryChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    Q_PROPERTY(QString messageText READ messageText NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
    Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY geometryChanged)
    Q_PROPERTY(double scale READ scale NOTIFY transformChanged)
    Q_PROPERTY(double translateX READ translateX NOTIFY transformChanged)
    Q_PROPERTY(double translateY READ translateY NOTIFY transformChanged)
    Q_PROPERTY(bool fitted READ fitted NOTIFY transformChanged)
    Q_PROPERTY(double dragOffset READ dragOffset NOTIFY dragChanged)
    Q_PROPERTY(double pictureOpacity READ pictureOpacity NOTIFY dragChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed)
public:
    enum Phase { Loading, Shown, Message };
    Q_ENUM(Phase)

    static constexpr double maxScale = 6;
    static constexpr double tapZoom = 2.5;
    static constexpr int zoomMs = 180;
    static constexpr double maxDrag = 400;
    static constexpr double closeDistance = 110;
    static constexpr double closeVelocity = 700;
    static constexpr double tapSlop = 18;
    static constexpr int besideCloseMs = 150;

    explicit PhotoViewerState(QObject *parent = nullptr);
    ~PhotoViewerState() override;

    [[nodiscard]] const QString &url() const { return m_url; }
    void setUrl(const QString &url);
    [[nodiscard]] const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    [[nodiscard]] const QString &fileName() const { return m_fileName; }
    void setFileName(const QString &name);

    [[nodiscard]] Phase phase() const;
    [[nodiscard]] QString messageText() const;
    [[nodiscard]] const QImage &image() const { return m_image; }
    // The decoded picture fitted into the view (natural size, reduced to
    // fit), before the transformation; empty without a picture.
    [[nodiscard]] QRectF pictureRect() const;
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] double translateX() const { return m_translation.x(); }
    [[nodiscard]] double translateY() const { return m_translation.y(); }
    [[nodiscard]] bool fitted() const { return m_scale < 1.01; }
    [[nodiscard]] double dragOffset() const { return m_dragOffset; }
    [[nodiscard]] double pictureOpacity() const;
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] bool canSave() const { return !m_bytes.isEmpty() && !m_saving; }
    [[nodiscard]] const QString &pillText() const { return m_pill; }
    [[nodiscard]] bool zoomRunning() const;

    // Gestures, in view coordinates.
    Q_INVOKABLE void doubleTap(double x, double y);
    Q_INVOKABLE void dragBy(double dx, double dy);
    Q_INVOKABLE void dragEnd(double velocityY);
    Q_INVOKABLE void pointerDown(double x, double y);
    // A release also ends a drag, with the release velocity.
    Q_INVOKABLE void pointerUp(double x, double y);
    // Moves with the pointer down drive the swipe (fitted) or the pan.
    Q_INVOKABLE void pointerMove(double x, double y);
    // Wheel steps (120 per notch) zoom about the pointer, between fitted and
    // the maximum.
    Q_INVOKABLE void wheel(double angleDelta, double x, double y);
    // `anchor`: the viewer on the screen in global coordinates.
    Q_INVOKABLE void save(const QRectF &anchor);
    // Close button and Escape.
    Q_INVOKABLE void close();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void changed();
    void geometryChanged();
    void transformChanged();
    void dragChanged();
    // The page should go; emitted once.
    void closeRequested();

private:
    QCoro::Task<void> load(QPointer<AttachmentsScope> scope, QString token);
    QCoro::Task<void> runSave(QPointer<AttachmentsScope> scope, QByteArray bytes, QRectF anchor);
    void setTransform(double scale, QPointF translation);
    void animateTo(double scale, QPointF translation);

    QString m_url;
    QString m_title;
    QString m_fileName;
    double m_viewWidth = 0;
    double m_viewHeight = 0;
    bool m_started = false;
    bool m_loading = true;
    QString m_error;
    QByteArray m_bytes;
    QImage m_image;
    bool m_decodeFailed = false;
    double m_scale = 1;
    QPointF m_translation;
    double m_dragOffset = 0;
    std::optional<QPointF> m_press;
    std::optional<QPointF> m_last;
    QElapsedTimer m_moveClock;
    double m_velocityY = 0;
    bool m_dragged = false;
    QTimer m_besideClose;
    QVariantAnimation m_zoom;
    double m_zoomFromScale = 1;
    QPointF m_zoomFrom;
    double m_zoomToScale = 1;
    QPointF m_zoomTo;
    bool m_saving = false;
    QString m_pill;
    bool m_closed = false;
};

// Opens the viewer over everything on the root pages of `context`'s engine.
// None (and nothing shown) for an empty `url`; otherwise the page's route,
// which answers when the viewer closes.
RootPageRoute *showPhotoViewer(const QObject *context, const QString &url, const QString &title,
                               std::optional<QString> fileName = std::nullopt);

// The ready pictures and videos of an album, one per page from `current`.
// Fewer than two, or `current` not among them: the single viewer (a video
// gets none until the player arrives).
RootPageRoute *showPhotoGallery(const QObject *context, const QList<Attachment> &attachments,
                                const Attachment &current);

} // namespace velmorix
