#pragma once

#include "core/async.h"
#include "core/ui/store_binding.h"
#include "features/chats/data/chat_attachment_store.h"

#include <QAbstractListModel>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimeZone>

#include <vector>

namespace velmorix {

// Grid columns for a pane `width` px wide: one per 140 px, 2 to 8.
[[nodiscard]] int mediaColumns(double width);

// "1,2 МБ · Анна · 05.03.2026": size, author when known, local date.
[[nodiscard]] QString fileSubtitle(const ChatAttachmentEntry &entry,
                                   const QTimeZone &zone = QTimeZone::systemTimeZone());

// The entries of one tab as rows; a page appended is an insertion, a drop a
// removal, anything else a reset.
class ChatAttachmentEntriesModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void apply(const std::vector<ChatAttachmentEntry> &entries);
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<ChatAttachmentEntry> m_entries;
};

// One category of a chat's attachment catalogue: which body the pane shows,
// its footer, the entries, paging, and opening or dropping an entry.
class ChatAttachmentPaneState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::ChatAttachmentStore *store READ store WRITE setStore NOTIFY changed)
    // "media" or "files".
    Q_PROPERTY(QString category READ categoryName WRITE setCategoryName NOTIFY changed)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    // "error", "loading" or "".
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(velmorix::ChatAttachmentEntriesModel *entries READ entries CONSTANT)
public:
    explicit ChatAttachmentPaneState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] ChatAttachmentStore *store() const { return m_store; }
    void setStore(ChatAttachmentStore *store);
    [[nodiscard]] QString categoryName() const;
    void setCategoryName(const QString &name);
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString footer() const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] ChatAttachmentEntriesModel *entries() { return &m_entries; }
    [[nodiscard]] std::optional<ChatAttachmentEntry> entry(const QString &attachmentId) const;

    Q_INVOKABLE [[nodiscard]] static int columnsFor(double width) { return mediaColumns(width); }
    Q_INVOKABLE void retry();
    // Within 600 px of the end asks for the next page.
    Q_INVOKABLE void scrolled(double remaining);
    Q_INVOKABLE void open(const QString &attachmentId);
    Q_INVOKABLE void gone(const QString &attachmentId);

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    [[nodiscard]] const CatalogueTab *tab() const;

    StoreBinding<ChatAttachmentStore> m_store;
    ChatAttachmentCategory m_category = ChatAttachmentCategory::media;
    ChatAttachmentEntriesModel m_entries;
    bool m_complete = false;
};

// A media tile: fetches its thumbnail once, decodes it off the UI thread,
// and drops its entry when the server says the file is gone.
class PaneMediaTileState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(velmorix::ChatAttachmentPaneState *pane MEMBER m_pane NOTIFY changed)
    Q_PROPERTY(QString attachmentId MEMBER m_attachmentId NOTIFY changed)
    Q_PROPERTY(QImage image READ image NOTIFY changed)
public:
    explicit PaneMediaTileState(QObject *parent = nullptr)
        : QObject(parent) {}
    void classBegin() override {}
    void componentComplete() override;
    [[nodiscard]] const QImage &image() const { return m_image; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> fetch();

    QPointer<ChatAttachmentPaneState> m_pane;
    QString m_attachmentId;
    QImage m_image;
    bool m_started = false;
};

// A file row: saves the file through the downloader and the saver, one save
// at a time, and shows why a save failed.
class PaneFileRowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::ChatAttachmentPaneState *pane MEMBER m_pane NOTIFY changed)
    Q_PROPERTY(QString attachmentId MEMBER m_attachmentId NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
public:
    explicit PaneFileRowState(QObject *parent = nullptr)
        : QObject(parent) {}
    [[nodiscard]] bool saving() const { return m_saving; }
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] bool canSave() const;
    // The row's rectangle on screen anchors the system's save notice.
    Q_INVOKABLE void save(double x, double y, double width, double height);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::optional<QRectF> anchor);
    void stopWith(const QString &text);

    QPointer<ChatAttachmentPaneState> m_pane;
    QString m_attachmentId;
    bool m_saving = false;
    QString m_error;
};

} // namespace velmorix
