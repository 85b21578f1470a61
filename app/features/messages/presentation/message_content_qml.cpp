/*
 * Backs the QML content bodies with album cell layout, emoji sizing, opening the photo gallery,
 * and the copy feedback of a code snippet. The rules are stateless and turn C++ results into plain
 * QML values. The snippet state instead keeps a flag and a single-shot timer: copying raises the
 * flag and starts the timer, whose timeout lowers it, and both steps emit the one change signal
 * its properties share.
 */
#include "message_content_qml.h"

#include "features/attachments/presentation/attachment_body_state.h"
#include "features/attachments/presentation/photo_viewer_state.h"
#include "message_row_renderers.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmorix {

QVariantList MessageContentRules::mosaic(int count, double width) {
    QVariantList cells;
    for (const MosaicCell &cell : albumMosaic(count, width)) {
        cells.append(QVariantMap{{QStringLiteral("index"), cell.index},
                                 {QStringLiteral("x"), cell.rect.x()},
                                 {QStringLiteral("y"), cell.rect.y()},
                                 {QStringLiteral("width"), cell.rect.width()},
                                 {QStringLiteral("height"), cell.rect.height()},
                                 {QStringLiteral("more"), cell.more}});
    }
    return cells;
}

bool MessageContentRules::foldOverflows(const QString &text, double scale, double width) {
    return collapsedTextOverflows(text, scale, width);
}

// Sizes shrink as the count grows: 1 gives 68, 3 gives 40, and 5 or 12 both give 30. Zero or a
// negative count falls through to 14.
double MessageContentRules::emojiSize(int count) {
    switch (count) {
    case 1:
        return 68;
    case 2:
        return 48;
    case 3:
        return 40;
    case 4:
        return 34;
    default:
        return count >= 5 ? 30 : 14;
    }
}

void MessageContentRules::openGallery(QQuickItem *context, const QVariantList &gallery,
                                      const QVariant &current) {
    // Each QML value is converted back to an attachment in list order, and `current` goes through
    // the same conversion.
    QList<Attachment> attachments;
    for (const QVariant &value : gallery)
        attachments.append(attachmentFrom(value));
    showPhotoGallery(context, attachments, attachmentFrom(current));
}

SnippetBodyState::SnippetBodyState(QObject *parent)
    : QObject(parent) {
    m_reset.setSingleShot(true);
    m_reset.setInterval(2000);
    connect(&m_reset, &QTimer::timeout, this, [this] {
        m_copied = false;
        Q_EMIT changed();
    });
}

SnippetBodyState::~SnippetBodyState() {
    m_reset.stop();
}

void SnippetBodyState::setSource(const QString &source) {
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT changed();
}

// An unchanged interval returns early, so setting it again emits nothing.
void SnippetBodyState::setResetInterval(int ms) {
    if (m_reset.interval() == ms)
        return;
    m_reset.setInterval(ms);
    Q_EMIT changed();
}

void SnippetBodyState::copy() {
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_source, QClipboard::Clipboard);
    m_copied = true;
    // A second copy restarts the two seconds.
    m_reset.start();
    Q_EMIT changed();
}

} // namespace velmorix
