#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>

namespace velmorix {

class AttachmentsScope;

// Bytes of `url` through the scope's downloader. Raises
// AttachmentDownloadException with the text to show; without a downloader
// "Файл недоступен".
QCoro::Task<QByteArray> fetchAttachmentBytes(QPointer<AttachmentsScope> scope, QString url,
                                             QString token);

} // namespace velmorix
