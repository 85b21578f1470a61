#pragma once

#include "features/attachments/domain/pending_upload.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QRectF>

#include <optional>

namespace velmorix {

class RootPageRoute;

// The avatar editor's state: the picked picture (decoded off the UI thread),
// the zoom and pan that drag, pinch and wheel feed, and apply, which renders
// the framed square as a 512 × 512 PNG off the UI thread. The page binds the
// stage to `image` and `sourceRect` and closes with what `finished` answers.
class AvatarEditorState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The picked file's local path.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The space above the action row; the stage is a square inside it.
    Q_PROPERTY(double areaWidth READ areaWidth WRITE setAreaWidth NOTIFY stageChanged)
    Q_PROPERTY(double areaHeight READ areaHeight WRITE setAreaHeight NOTIFY stageChanged)
    Q_PROPERTY(double stageSide READ stageSide NOTIFY stageChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY busyChanged)
    Q_PROPERTY(QImage image READ image NOTIFY phaseChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY framingChanged)
    Q_PROPERTY(QPointF pan READ pan NOTIFY framingChanged)
    // The square of the picture the stage shows, in picture pixels.
    Q_PROPERTY(QRectF sourceRect READ sourceRect NOTIFY framingChanged)
public:
    enum Phase { Loading, Failed, Ready };
    Q_ENUM(Phase)

    static constexpr int outputSide = 512;
    static constexpr double wheelStep = 1.1;
    static constexpr double stageMargin = 48;
    static constexpr double minStage = 120;
    static constexpr double maxStage = 520;

    explicit AvatarEditorState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] const QString &path() const { return m_path; }
    void setPath(const QString &path);
    [[nodiscard]] double areaWidth() const { return m_areaWidth; }
    void setAreaWidth(double width);
    [[nodiscard]] double areaHeight() const { return m_areaHeight; }
    void setAreaHeight(double height);
    [[nodiscard]] double stageSide() const;
    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool canApply() const { return m_phase == Ready && !m_busy; }
    [[nodiscard]] const QImage &image() const { return m_image; }
    [[nodiscard]] double zoom() const { return m_zoom; }
    [[nodiscard]] QPointF pan() const { return m_pan; }
    [[nodiscard]] QRectF sourceRect() const;

    // Starts loading when the component is complete; for tests without QML.
    void load();

    // A drag or pinch begins; `x`, `y` is its focal point on the stage.
    Q_INVOKABLE void beginGesture(double x, double y);
    // The gesture goes on: `scale` since its start, the focal point now.
    Q_INVOKABLE void updateGesture(double scale, double x, double y);
    // One scroll event; a vertical amount of 0 or more zooms out.
    Q_INVOKABLE void wheel(double deltaY);
    Q_INVOKABLE void apply();
    // "Отмена" and "Выбрать другое": close without a result.
    Q_INVOKABLE void cancel();

    // The framed square as a 512 × 512 PNG; empty on failure.
    [[nodiscard]] static QByteArray render(const QImage &image, QRectF square);

Q_SIGNALS:
    void pathChanged();
    void stageChanged();
    void phaseChanged();
    void busyChanged();
    void framingChanged();
    // The page closes with `result`: the PNG bytes, or nothing.
    void finished(const QVariant &result);

private:
    void moveBy(QPointF offset, double factor);
    void setPhase(Phase phase);

    QString m_path;
    double m_areaWidth = 0;
    double m_areaHeight = 0;
    // The stage side of the last layout, for apply.
    double m_lastStage = 0;
    Phase m_phase = Loading;
    bool m_busy = false;
    bool m_started = false;
    bool m_closed = false;
    QImage m_image;
    double m_zoom = 1;
    QPointF m_pan;
    double m_startZoom = 1;
    QPointF m_startPan;
    QPointF m_lastFocal;
};

// Opens the editor over the window on `file` and answers the framed picture
// as a stashed "avatar.png", or none when the user cancels (or it cannot be
// stored).
QCoro::Task<std::optional<PickedFile>> showAvatarEditor(const QObject *context, PickedFile file);

// The editor as the crop step of an avatar upload, opened from `context`.
[[nodiscard]] std::function<QCoro::Task<std::optional<PickedFile>>(PickedFile)>
avatarEditorStep(const QObject *context);

} // namespace velmorix
