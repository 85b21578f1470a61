/*
 * Keeps the picture choice of a group editing dialog and runs its upload as a coroutine that may
 * outlast the dialog or this object. m_opening links the two: pickPhoto() hands the current number
 * to upload(), open() and close() raise it, and a finished upload whose number no longer matches
 * is dropped.
 */
#include "edit_channel_dialog_state.h"

#include "core/async.h"
#include "features/attachments/presentation/avatar_editor_state.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace velmorix {

EditChannelDialogState::EditChannelDialogState(QObject *parent)
    : QObject(parent) {
}

void EditChannelDialogState::setUploader(QObject *uploader) {
    if (m_uploader == uploader)
        return;
    m_uploader = uploader;
    Q_EMIT changed();
}

std::shared_ptr<AvatarUploader> EditChannelDialogState::uploaderOf() const {
    const auto *handle = qobject_cast<AvatarUploaderHandle *>(m_uploader.data());
    // Null when no uploader is set, it has been destroyed, or it is of another type; offersPhoto()
    // and pickPhoto() both rely on this.
    return handle ? handle->uploader() : nullptr;
}

QString EditChannelDialogState::photoLine() const {
    if (m_notice)
        return *m_notice;
    if (m_uploadedId)
        return u"Фото загружено — сохраните, чтобы применить"_s;
    return u"PNG, JPEG или WebP, до 5 МБ"_s;
}

void EditChannelDialogState::open(const QString &photoUrl) {
    ++m_opening;
    m_shown = true;
    m_shownUrl = photoUrl;
    m_uploadedId.reset();
    m_notice.reset();
    m_removed = false;
    // Cleared so a new opening can pick at once, even while an earlier upload is still running.
    m_uploading = false;
    Q_EMIT changed();
}

void EditChannelDialogState::close() {
    // Cuts off a running upload only; the picked id and the removal flag stay readable until the
    // next open().
    ++m_opening;
    m_shown = false;
    m_uploading = false;
    Q_EMIT changed();
}

void EditChannelDialogState::pickPhoto() {
    if (!m_shown || m_uploading || !uploaderOf())
        return;
    // Set before the coroutine starts, since it may finish without suspending and clear the flag
    // itself.
    m_uploading = true;
    m_notice.reset();
    Q_EMIT changed();
    fireAndForget(upload(m_opening), u"group photo"_s);
}

QCoro::Task<void> EditChannelDialogState::upload(std::uint64_t opening) {
    // This object may be deleted during the await, so afterwards members are reached only through
    // the guarded pointer, null check first.
    QPointer<EditChannelDialogState> self(this);
    std::optional<AvatarUpload> answer;
    bool failed = false;
    try {
        const std::shared_ptr<AvatarUploader> uploader = uploaderOf();
        Crop crop = m_crop ? m_crop : avatarEditorStep(this);
        if (uploader)
            answer = co_await uploader->pickAndUpload(std::move(crop), {});
    } catch (...) {
        qWarning().noquote() << "uploading a group picture:"
                             << describeFailure(std::current_exception());
        failed = true;
    }
    if (!self || self->m_opening != opening)
        co_return;
    if (failed) {
        self->m_notice = u"Не удалось загрузить фото"_s;
    } else if (answer && answer->error) {
        self->m_notice = answer->error;
    } else if (answer && answer->attachmentId) {
        self->m_uploadedId = answer->attachmentId;
        self->m_removed = false;
        self->m_shownUrl.clear();
    }
    self->m_uploading = false;
    Q_EMIT self->changed();
}

void EditChannelDialogState::removePhoto() {
    m_removed = true;
    m_uploadedId.reset();
    m_shownUrl.clear();
    m_notice.reset();
    Q_EMIT changed();
}

} // namespace velmorix
