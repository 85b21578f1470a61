/*
 * Lists X11 screens and titled windows as capture sources with PNG thumbnails, and refreshes those
 * thumbnails on a timer. sources() builds the list and keeps a copy along with the thumbnail size;
 * poll() grabs each kept source again by its id and signals those whose picture changed. The id
 * text is the only link back to a screen or window, so the forms written by list() and screenId()
 * must match what thumbnailOf() reads.
 */
#include "core/screen_share/desktop_capturer.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// XCB allocates replies with malloc, so they must be released with free() rather than delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Gives null when Qt runs on a platform other than X11; list() then returns no windows. The
// connection belongs to Qt and must not be closed here.
xcb_connection_t *x11Connection() {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    // With 0 as the second argument the server creates a missing atom, so XCB_ATOM_NONE comes back
    // only when the request fails.
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

XcbReply<xcb_get_property_reply_t> windowProperty(xcb_connection_t *connection, xcb_window_t window,
                                                  xcb_atom_t name, xcb_atom_t type) {
    // The length counts 32-bit units: 1 << 16 of them is 262144 bytes, and anything beyond is cut
    // off. A property of another type arrives with no value bytes, which callers see as length 0.
    const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 1 << 16);
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

QString windowTitle(xcb_connection_t *connection, xcb_window_t window) {
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    // The UTF-8 title comes first; the older WM_NAME is read only when that one is missing or
    // empty.
    for (const auto &[name, type] :
         {std::pair{atom(connection, "_NET_WM_NAME"), utf8},
          std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        const auto reply = windowProperty(connection, window, name, type);
        if (!reply)
            continue;
        const int length = xcb_get_property_value_length(reply.get());
        if (length > 0)
            return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                     length);
    }
    return {};
}

QByteArray encode(const QPixmap &picture, QSize size) {
    if (picture.isNull())
        return {};
    // The size is a box to fit into: a 1920x1080 picture in 320x240 becomes 320x180.
    const QImage scaled =
        picture.toImage().scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    return bytes;
}

// At ratio 2, a screen at 0,0 of 1280x720 gives screen:0,0,2560,1440.
QString screenId(const QScreen *screen) {
    // The capture takes device pixels of the root window.
    const QRect area = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    return u"screen:%1,%2,%3,%4"_s.arg(qRound(area.x() * ratio))
        .arg(qRound(area.y() * ratio))
        .arg(qRound(area.width() * ratio))
        .arg(qRound(area.height() * ratio));
}

} // namespace

X11DesktopCapturer::X11DesktopCapturer(QObject *parent)
    : DesktopCapturer(parent) {
    m_poll.setInterval(pollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &X11DesktopCapturer::poll);
}

QCoro::Task<std::vector<DesktopCaptureSource>> X11DesktopCapturer::sources(DesktopCaptureKind kind,
                                                                           QSize thumbnailSize) {
    auto listed = list(kind, thumbnailSize);
    // poll() updates the thumbnails in this copy, so the list given to the caller stays as
    // returned.
    m_listed = listed;
    m_thumbnailSize = thumbnailSize;
    co_return listed;
}

void X11DesktopCapturer::setWatching(bool watching) {
    if (watching)
        m_poll.start();
    else
        m_poll.stop();
}

std::vector<DesktopCaptureSource> X11DesktopCapturer::list(DesktopCaptureKind kind,
                                                           QSize thumbnailSize) const {
    std::vector<DesktopCaptureSource> result;
    if (kind == DesktopCaptureKind::screen) {
        int index = 0;
        for (QScreen *screen : QGuiApplication::screens()) {
            ++index;
            const QString id = screenId(screen);
            result.push_back({id, u"Экран %1"_s.arg(index), thumbnailOf(id, thumbnailSize), kind});
        }
        return result;
    }
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return result;
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // The window manager keeps this list on the root window. The reply owns the memory that
    // windows points into, so it has to outlive the loop.
    const auto clients = windowProperty(connection, root->root,
                                        atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!clients)
        return result;
    const int count = xcb_get_property_value_length(clients.get()) / int(sizeof(xcb_window_t));
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
    for (int i = 0; i < count; ++i) {
        const QString name = windowTitle(connection, windows[i]);
        // Windows without a title are left out, as there is no name to show for them.
        if (name.isEmpty())
            continue;
        const QString id = u"window:%1"_s.arg(windows[i]);
        result.push_back({id, name, thumbnailOf(id, thumbnailSize), kind});
    }
    return result;
}

QByteArray X11DesktopCapturer::thumbnailOf(const QString &id, QSize size) const {
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return {};
    // The prefix "window:" has 7 characters, and the rest is the window number in decimal.
    if (id.startsWith(u"window:"_s))
        return encode(primary->grabWindow(WId(id.mid(7).toULongLong())), size);
    // Ids are worked out anew, so after a change of resolution an old screen id matches nothing
    // and the result is empty.
    for (QScreen *screen : QGuiApplication::screens())
        if (screenId(screen) == id)
            return encode(screen->grabWindow(0), size);
    return {};
}

void X11DesktopCapturer::poll() {
    for (DesktopCaptureSource &source : m_listed) {
        QByteArray fresh = thumbnailOf(source.id, m_thumbnailSize);
        // An empty result means the grab failed or the source is gone; the last good picture is
        // kept and nothing is signalled.
        if (fresh.isEmpty() || fresh == source.thumbnail)
            continue;
        // Stored before the signal, so the next tick compares against the picture just announced.
        source.thumbnail = std::move(fresh);
        Q_EMIT thumbnailChanged(source);
    }
}

} // namespace velmorix
