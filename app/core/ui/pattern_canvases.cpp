#include "pattern_canvases.h"

#include "theme/theme.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGImageNode>
#include <QtMath>

#include <algorithm>
#include <functional>

#if defined(Q_OS_UNIX)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmorix {

namespace {

constexpr int frameMs = 16;

// A radial gradient in alignment coordinates: the centre from -1..1 across
// the box, the radius a fraction of its shorter side.
void fillRadial(QPainter *painter, QSizeF size, QPointF centre, double radius,
                const std::array<QColor, 3> &colours, const std::array<double, 3> &stops) {
    const QPointF c((centre.x() + 1) / 2 * size.width(), (centre.y() + 1) / 2 * size.height());
    QRadialGradient gradient(c, radius * std::min(size.width(), size.height()));
    for (std::size_t i = 0; i < 3; ++i)
        gradient.setColorAt(stops[i], colours[i]);
    gradient.setSpread(QGradient::PadSpread);
    painter->fillRect(QRectF(QPointF(), size), gradient);
}

// An image in a mapping of its own. The allocator would keep a freed
// window-sized buffer in the render thread's arena, resident; this one goes
// back to the system with the image's last copy.
QImage mappedImage(QSize pixels) {
#if defined(Q_OS_UNIX)
    struct Mapping {
        void *address;
        std::size_t bytes;
    };
    const qsizetype bytesPerLine = qsizetype(pixels.width()) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(pixels.height());
    void *address =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address != MAP_FAILED) {
        auto release = [](void *info) {
            const auto *mapping = static_cast<Mapping *>(info);
            munmap(mapping->address, mapping->bytes);
            delete mapping;
        };
        return QImage(static_cast<uchar *>(address), pixels.width(), pixels.height(), bytesPerLine,
                      QImage::Format_ARGB32_Premultiplied, release, new Mapping{address, bytes});
    }
#endif
    return QImage(pixels, QImage::Format_ARGB32_Premultiplied);
}

// The engine's theme, followed: a palette change repaints `item`, a change of
// reduced motion calls `motionChanged`. Null outside a themed engine.
Theme *followTheme(QQuickItem *item, std::function<void()> motionChanged) {
    Theme *theme = Theme::of(qmlEngine(item));
    if (theme) {
        QObject::connect(theme, &Theme::paletteChanged, item, [item] { item->update(); });
        QObject::connect(theme, &Theme::reducedMotionChanged, item, std::move(motionChanged));
    }
    return theme;
}

const AppColorPalette &paletteOf(Theme *theme) {
    return theme ? theme->palette() : AppColorPalette::dark();
}

} // namespace

ThemedCanvas::ThemedCanvas(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

bool ThemedCanvas::reducedMotion() const {
    return m_theme && m_theme->reducedMotion();
}

void ThemedCanvas::componentComplete() {
    QQuickPaintedItem::componentComplete();
    m_theme = followTheme(this, [this] {
        onReducedMotionChanged();
        Q_EMIT reducedMotionChanged();
    });
    if (m_theme)
        onReducedMotionChanged();
}

TextureCanvas::TextureCanvas(QQuickItem *parent)
    : QQuickItem(parent) {
    setFlag(ItemHasContents);
    setAntialiasing(true);
}

bool TextureCanvas::reducedMotion() const {
    return m_theme && m_theme->reducedMotion();
}

void TextureCanvas::componentComplete() {
    QQuickItem::componentComplete();
    m_theme = followTheme(this, [this] { Q_EMIT reducedMotionChanged(); });
}

QSGNode *TextureCanvas::updatePaintNode(QSGNode *old, UpdatePaintNodeData *) {
    auto *node = static_cast<QSGImageNode *>(old);
    const double dpr = window()->effectiveDevicePixelRatio();
    const QSize pixels(qCeil(width() * dpr), qCeil(height() * dpr));
    if (pixels.isEmpty()) {
        m_image = QImage();
        delete node;
        return nullptr;
    }
    // Painted as QQuickPaintedItem paints into its image, so that the
    // picture is the same pixel for pixel.
    if (m_image.size() != pixels)
        m_image = mappedImage(pixels);
    m_image.setDevicePixelRatio(dpr);
    m_image.fill(Qt::transparent);
    {
        QPainter painter(&m_image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform,
                               antialiasing());
        paint(&painter);
    }
    QSGTexture *texture =
        window()->createTextureFromImage(m_image, QQuickWindow::TextureHasAlphaChannel);
    if (!keepsImage()) {
        m_image = QImage(); // the texture holds the only copy once uploaded
#if defined(__GLIBC__)
        // Uploading a window-sized picture leaves freed temporaries of that
        // size in the render thread's allocator arena (the copies made on
        // the way to the driver), resident for as long as the window lives:
        // they go back to the system once this frame is done.
        connect(
            window(), &QQuickWindow::afterFrameEnd, window(), [] { malloc_trim(0); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
#endif
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
    }
    node->setTexture(texture);
    node->setRect(QRectF(0, 0, width(), height()));
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    return node;
}

void TextureCanvas::releaseResources() {
    m_image = QImage();
    QQuickItem::releaseResources();
}

ChatDotCanvas::ChatDotCanvas(QQuickItem *parent)
    : TextureCanvas(parent)
    , m_field([this] { return std::int64_t(m_stopwatch.elapsed()); }) {
    m_stopwatch.start();
    m_frames.setInterval(frameMs);
    connect(&m_frames, &QTimer::timeout, this, &ChatDotCanvas::frame);
}

void ChatDotCanvas::movePointer(QPointF p) {
    m_field.movePointer(p, reducedMotion());
    changed();
}

void ChatDotCanvas::leave() {
    m_field.leave(reducedMotion());
    changed();
}

void ChatDotCanvas::changed() {
    update();
    if (m_field.animating() && !m_frames.isActive())
        m_frames.start();
    Q_EMIT fieldChanged();
}

void ChatDotCanvas::frame() {
    update();
    // Repaint only while the emphasis or a ripple runs.
    if (!m_field.animating())
        m_frames.stop();
    Q_EMIT fieldChanged();
}

void ChatDotCanvas::paint(QPainter *painter) {
    const QSizeF size(width(), height());
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const AppColorPalette &p = paletteOf(theme());
    painter->fillRect(QRectF(QPointF(), size), AppChatBackgroundTokens::base(p));
    fillRadial(painter, size, {-0.72, -0.82}, 1.18, AppChatBackgroundTokens::highlightColors(p),
               {0, 0.48, 1});
    const QColor dot = AppChatBackgroundTokens::dotColor(p);
    painter->setPen(Qt::NoPen);
    for (const PatternDot &d : m_field.paint(size, AppChatBackgroundTokens::dotMotion(p))) {
        painter->setBrush(withOpacity(dot, dot.alphaF() * d.opacity));
        painter->drawEllipse(d.centre, d.radius, d.radius);
    }
    fillRadial(painter, size, {0.78, 1.0}, 1.12, AppChatBackgroundTokens::depthColors(p),
               {0, 0.58, 1});
}

BrandDotCanvas::BrandDotCanvas(QQuickItem *parent)
    : TextureCanvas(parent) {
    m_frames.setInterval(frameMs);
    connect(&m_frames, &QTimer::timeout, this, &BrandDotCanvas::frame);
    // Reduced motion moves the glow to its target at once.
    connect(this, &TextureCanvas::reducedMotionChanged, this, [this] {
        if (reducedMotion()) {
            m_highlight.setTarget(m_highlight.target(), true);
            m_frames.stop();
        }
        update();
        Q_EMIT frameChanged();
    });
}

void BrandDotCanvas::setPainted(bool painted) {
    if (painted == m_painted)
        return;
    m_painted = painted;
    update();
    Q_EMIT paintedChanged();
}

// Drawn by the shader: no texture, and the image and its upload go.
QSGNode *BrandDotCanvas::updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) {
    if (!m_painted) {
        releaseResources();
        delete old;
#if defined(__GLIBC__)
        // The frame that first draws the shader also compiles it, which on a
        // software rasteriser leaves the compiler's freed temporaries
        // resident in the render thread's allocator arena for as long as the
        // window lives: they go back to the system once that frame is done.
        if (!m_trimAsked && window()) {
            m_trimAsked = true;
            connect(
                window(), &QQuickWindow::afterFrameEnd, window(), [] { malloc_trim(0); },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        }
#endif
        return nullptr;
    }
    return TextureCanvas::updatePaintNode(old, data);
}

void BrandDotCanvas::pointAt(QPointF local) {
    m_highlight.pointAt(local, {width(), height()}, reducedMotion());
    targetMoved();
}

void BrandDotCanvas::release() {
    m_highlight.release(reducedMotion());
    targetMoved();
}

void BrandDotCanvas::targetMoved() {
    if (reducedMotion()) {
        update();
        Q_EMIT frameChanged();
    } else if (m_highlight.highlight() != m_highlight.target() && !m_frames.isActive()) {
        m_frames.start();
        Q_EMIT frameChanged();
    }
}

void BrandDotCanvas::frame() {
    // Ticks only while the glow is on its way; once it arrives nothing is
    // drawn until the pointer moves again.
    if (m_highlight.settle())
        update();
    if (m_highlight.highlight() == m_highlight.target())
        m_frames.stop();
    Q_EMIT frameChanged();
}

void BrandDotCanvas::paint(QPainter *painter) {
    const QSizeF size(width(), height());
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const AppColorPalette &p = paletteOf(theme());
    const QRectF box(QPointF(), size);
    painter->fillRect(box, p.brandCanvas);
    painter->setPen(Qt::NoPen);

    // Atmosphere: a glow around the highlight.
    const QPointF h = m_highlight.highlight();
    const QPointF centre(size.width() * h.x(), size.height() * h.y());
    const double r = 0.72 * std::min(size.width(), size.height());
    QRadialGradient glow(centre, r);
    glow.setColorAt(0, p.brandGlowStrong);
    glow.setColorAt(0.5, p.brandGlowWeak);
    glow.setColorAt(1, withOpacity(p.brandGlowStrong, 0));
    painter->setBrush(glow);
    painter->drawEllipse(centre, r, r);

    // Dots, shaded by one gradient across the box.
    const BrandDotFrame frame = brandDots(size, motion());
    const QPointF c((-0.38 + 1) / 2 * size.width(), (-0.34 + 1) / 2 * size.height());
    QRadialGradient shade(c, 1.18 * std::min(size.width(), size.height()));
    shade.setColorAt(0, withOpacity(p.brandDotStrong, p.brandDotStrong.alphaF() * frame.breathing));
    shade.setColorAt(0.54,
                     withOpacity(p.brandDotMedium, p.brandDotMedium.alphaF() * frame.breathing));
    shade.setColorAt(1, p.brandDotFaint);
    painter->setBrush(shade);
    for (const QPointF &d : frame.dots)
        painter->drawEllipse(d, 1.1, 1.1);

    fillRadial(painter, size, {0, 0}, 1.08,
               {QColor(Qt::transparent), p.brandVignetteMid, p.brandVignetteEdge}, {0, 0.62, 1});
}

void ProfileMeshCanvas::paint(QPainter *painter) {
    const QSizeF size(width(), height());
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const AppColorPalette &p = paletteOf(theme());
    painter->fillRect(QRectF(QPointF(), size), AppProfileHeaderTokens::base(p));
    fillRadial(
        painter, size, {-0.72, -0.82}, 1.08,
        {QColor::fromRgba(0x1FFFFFFF), QColor::fromRgba(0x0DFFFFFF), QColor::fromRgba(0x00FFFFFF)},
        {0, 0.52, 1});
    const QPointF c((0.62 + 1) / 2 * size.width(), (-0.52 + 1) / 2 * size.height());
    QRadialGradient shade(c, 1.05 * std::min(size.width(), size.height()));
    shade.setColorAt(0, QColor::fromRgba(0x2AFFFFFF));
    shade.setColorAt(0.66, QColor::fromRgba(0x2AFFFFFF));
    shade.setColorAt(1, QColor::fromRgba(0x00FFFFFF));
    painter->setPen(Qt::NoPen);
    painter->setBrush(shade);
    for (const QPointF &d : dotGrid(size))
        painter->drawEllipse(d, 0.9, 0.9);
    fillRadial(
        painter, size, {0.7, 1.0}, 1.1,
        {QColor(Qt::transparent), QColor::fromRgba(0x0A000000), QColor::fromRgba(0x1F000000)},
        {0, 0.6, 1});
}

} // namespace velmorix
