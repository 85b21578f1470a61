/*
 * Writes bytes to a new file in the downloads folder, or in a Velmorix folder under documents when
 * the first cannot be used, and then asks the desktop to open it. save cleans the name with
 * safeFileName, tries variants until one can be created, and syncs the data before it returns the
 * path. Folders, opener and clock come from the Environment functions, which the constructor
 * completes with defaults.
 */
#include "attachment_saver.h"

#include "features/attachments/data/safe_file_name.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

QString folderOf(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location);
}

struct Candidate {
    QString stem;
    QString extension;
};

Candidate split(const QString &name) {
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".gz". A leading dot starts no
    // extension, so ".profile" is all stem.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 1)
        return {name.left(dot), name.mid(dot)};
    return {name, QString()};
}

} // namespace

AttachmentSaveException::AttachmentSaveException(QString reason)
    : std::runtime_error(
          (u"AttachmentSaveException: Не удалось сохранить файл ("_s + reason + u")"_s)
              .toStdString())
    , m_reason(std::move(reason)) {
}

QString AttachmentSaveException::message() const {
    return u"Не удалось сохранить файл"_s;
}

IoAttachmentSaver::IoAttachmentSaver()
    : IoAttachmentSaver(Environment{}) {
}

IoAttachmentSaver::IoAttachmentSaver(Environment environment)
    : m_environment(std::move(environment)) {
    // The other methods call these functions without a check, so empty ones must be filled in
    // here.
    if (!m_environment.downloads)
        m_environment.downloads = [] { return folderOf(QStandardPaths::DownloadLocation); };
    if (!m_environment.documents)
        m_environment.documents = [] { return folderOf(QStandardPaths::DocumentsLocation); };
    if (!m_environment.open)
        m_environment.open = [](const QString &path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        };
    if (!m_environment.micros)
        m_environment.micros = [] { return QDateTime::currentMSecsSinceEpoch() * 1000; };
}

QString IoAttachmentSaver::destination() const {
    const QString downloads = m_environment.downloads();
    // mkpath also succeeds when the folder already exists.
    if (!downloads.isEmpty() && QDir().mkpath(downloads))
        return downloads;
    const QString documents = m_environment.documents();
    const QString fallback = documents + u"/Velmorix"_s;
    // With an empty documents path the fallback would be "/Velmorix" at the file system's root, so
    // that case is refused.
    if (documents.isEmpty() || !QDir().mkpath(fallback))
        throw AttachmentSaveException(u"no folder to save into"_s);
    return fallback;
}

QCoro::Task<std::optional<QString>> IoAttachmentSaver::save(QByteArray bytes, QString fileName,
                                                            std::optional<QRectF>, QString) {
    const QString folder = destination();
    const QString name = safeFileName(fileName);
    const Candidate parts = split(name);
    QFile file;
    // Each candidate is created exclusively: an existing file, or one that
    // appears meanwhile, is never opened, let alone overwritten.
    for (int number = 0; number <= numberedVariants + 100; ++number) {
        QString path;
        // "a.png" is tried first, then "a (1).png" up to numberedVariants, then up to 100 names
        // with a clock value. The offset added there runs from 0 to 99, so those names differ even
        // if the clock stands still.
        if (number == 0)
            path = folder + u'/' + name;
        else if (number <= numberedVariants)
            path = folder + u'/' + parts.stem + u" ("_s + QString::number(number) + u')' +
                   parts.extension;
        else
            path = folder + u'/' + parts.stem + u" ("_s +
                   QString::number(m_environment.micros() + number - numberedVariants - 1) + u')' +
                   parts.extension;
        file.setFileName(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // A taken name leads to the next candidate; any other failure, such as a missing
        // permission, would repeat and ends the search. The link test is needed because exists()
        // is false for a link whose target is missing, though its name is taken.
        if (!QFile::exists(path) && !QFileInfo(path).isSymLink())
            throw AttachmentSaveException(file.errorString());
    }
    if (!file.isOpen())
        throw AttachmentSaveException(u"no unused file name"_s);
    const QString path = file.fileName();
    // The order matters: write fills Qt's buffer, flush hands it to the system, and fsync waits
    // for the disk.
    const bool written =
        file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Read before close(), which can reset the error text.
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        // Leaves no partial file behind under a name that looks complete.
        QFile::remove(path);
        throw AttachmentSaveException(reason);
    }
    try {
        m_environment.open(path);
    } catch (...) {
        // Opening is a courtesy; the file is saved.
    }
    co_return path;
}

std::unique_ptr<AttachmentSaver> createAttachmentSaver() {
    return std::make_unique<IoAttachmentSaver>();
}

} // namespace velmorix
