#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <vector>

namespace velmorix {

enum class DesktopCaptureKind { screen, window };

// One thing the user may share. Its id is what the media room's screen
// share takes: "screen:x,y,w,h" or "window:<id>".
struct DesktopCaptureSource {
    QString id;
    QString name;
    // Encoded (PNG); may be empty.
    QByteArray thumbnail;
    DesktopCaptureKind kind = DesktopCaptureKind::screen;
};

// The screens and windows that can be captured, with thumbnails; while
// watched, a source comes again through `thumbnailChanged` whenever its
// picture changed.
class DesktopCapturer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<std::vector<DesktopCaptureSource>> sources(DesktopCaptureKind kind,
                                                                   QSize thumbnailSize) = 0;
    // Thumbnails are polled only while somebody watches.
    virtual void setWatching(bool watching) = 0;

Q_SIGNALS:
    void thumbnailChanged(const velmorix::DesktopCaptureSource &source);
};

// X11: screens by their geometry, windows from the window manager's
// `_NET_CLIENT_LIST`, pictures by `QScreen::grabWindow`. Other platforms
// (Wayland) list no windows: the portal picks there.
class X11DesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 2000;

    explicit X11DesktopCapturer(QObject *parent = nullptr);

    QCoro::Task<std::vector<DesktopCaptureSource>> sources(DesktopCaptureKind kind,
                                                           QSize thumbnailSize) override;
    void setWatching(bool watching) override;

private:
    [[nodiscard]] std::vector<DesktopCaptureSource> list(DesktopCaptureKind kind,
                                                         QSize thumbnailSize) const;
    [[nodiscard]] QByteArray thumbnailOf(const QString &id, QSize size) const;
    void poll();

    QTimer m_poll;
    // The last listed sources and their size, for polling.
    std::vector<DesktopCaptureSource> m_listed;
    QSize m_thumbnailSize;
};

} // namespace velmorix

Q_DECLARE_METATYPE(velmorix::DesktopCaptureSource)
