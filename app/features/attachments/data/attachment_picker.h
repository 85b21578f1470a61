#pragma once

#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/domain/pending_upload.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmorix {

// The platform's file picker could not be shown at all.
class AttachmentPickerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file dialog of the root window, for desktops without the portal: the
// window shows a dialog on `openRequested` and answers with `finish`.
class FileDialogBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a window listens; without one there is no dialog to show.
    [[nodiscard]] bool isHosted() const;
    Q_INVOKABLE void finish(const QList<QUrl> &urls);
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    // `nameFilters` in the dialog's form ("Фото и видео (*.png *.jpg)");
    // empty for any file.
    void openRequested(const QString &title, const QStringList &nameFilters);
    void finished(const QList<QUrl> &urls);
};

// Chooses files with the desktop portal's FileChooser (several at once, the
// media filter, on top of the app's window); without a portal, through the
// root window's file dialog.
class PlatformAttachmentPicker final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: the session bus.
        QString busAddress;
        // "x11:<id>" or "wayland:<handle>"; empty when unknown.
        std::function<QString()> parentWindow;
        QPointer<FileDialogBridge> fallback;
    };

    explicit PlatformAttachmentPicker(Options options, QObject *parent = nullptr);
    ~PlatformAttachmentPicker() override;

    // The chosen files in the picker's order; empty when nothing was chosen.
    // Raises AttachmentPickerException when no picker can be shown.
    QCoro::Task<std::vector<PickedFile>> pick(AttachmentKind kind);

private:
    // None when no portal answers.
    QCoro::Task<std::optional<QList<QUrl>>> viaPortal(AttachmentKind kind);
    QCoro::Task<QList<QUrl>> viaDialog(AttachmentKind kind);

    Options m_options;
    QString m_connectionName;
    quint64 m_requests = 0;
};

} // namespace velmorix
