/*
 * Holds what a source picker in QML shows and receives its commands. The view sets the capturer,
 * calls start() once and then reads the properties, which, apart from the capturer, share the
 * single changed() signal. Selection and error last until the next load resets them. dispose() is
 * final: afterwards start(), changeKind() and retry() do nothing.
 */
#pragma once

#include "core/screen_share/desktop_capturer.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <chrono>
#include <optional>
#include <vector>

Q_MOC_INCLUDE("core/screen_share/desktop_capturer.h")

namespace velmorix {

// The source picker's state: the sources of one kind with live thumbnails
// and the user's choice. A load overtaken by a newer one or by closing drops
// its result.
class GazeboScreenSharePickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        velmorix::DesktopCapturer *capturer READ capturer WRITE setCapturer NOTIFY capturerChanged)
    // 0 screens, 1 windows.
    Q_PROPERTY(int kind READ kindIndex NOTIFY changed)
    // [{id, name, thumbnail (bytes)}]
    Q_PROPERTY(QVariantList sources READ sourceList NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
public:
    static constexpr QSize thumbnailSize{320, 180};
    // Ten seconds, the default that setLoadLimit() can replace.
    static constexpr std::chrono::milliseconds loadLimit{10000};

    explicit GazeboScreenSharePickerState(QObject *parent = nullptr);
    ~GazeboScreenSharePickerState() override;

    [[nodiscard]] DesktopCapturer *capturer() const { return m_capturer; }
    void setCapturer(DesktopCapturer *capturer);
    [[nodiscard]] DesktopCaptureKind kind() const { return m_kind; }
    [[nodiscard]] int kindIndex() const { return m_kind == DesktopCaptureKind::screen ? 0 : 1; }
    // The reference sees later loads and thumbnail changes, so copy the vector to keep a fixed
    // list.
    [[nodiscard]] const std::vector<DesktopCaptureSource> &sources() const { return m_sources; }
    [[nodiscard]] QVariantList sourceList() const;
    // Empty while nothing is chosen.
    [[nodiscard]] QString selectedId() const { return m_selected ? m_selected->id : QString(); }
    [[nodiscard]] const std::optional<DesktopCaptureSource> &selected() const { return m_selected; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool failed() const { return m_error.has_value(); }
    [[nodiscard]] QString countText() const;
    // The limit is handed to a load as it starts, so a change affects the next load and not the
    // running one.
    void setLoadLimit(std::chrono::milliseconds limit) { m_loadLimit = limit; }

    // Subscribes to thumbnail changes and loads the screens.
    Q_INVOKABLE void start();
    Q_INVOKABLE void changeKind(int kind);
    Q_INVOKABLE void select(const QString &sourceId);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void capturerChanged();
    void changed();

private:
    void load();
    void replaceSource(const DesktopCaptureSource &source);
    // Static with a guarded pointer to the state, because the coroutine can outlive the picker
    // while it waits.
    static QCoro::Task<void> runLoad(QPointer<GazeboScreenSharePickerState> self,
                                     QPointer<DesktopCapturer> capturer, DesktopCaptureKind kind,
                                     std::uint64_t generation, std::chrono::milliseconds limit);

    // Not owned; the pointer turns null when the capturer is destroyed.
    QPointer<DesktopCapturer> m_capturer;
    QMetaObject::Connection m_thumbnails;
    DesktopCaptureKind m_kind = DesktopCaptureKind::screen;
    std::vector<DesktopCaptureSource> m_sources;
    std::optional<DesktopCaptureSource> m_selected;
    // Starts true so that a view bound before start() shows loading rather than an empty list.
    bool m_loading = true;
    std::optional<QString> m_error;
    // Number of the latest load; dispose() raises it as well.
    std::uint64_t m_generation = 0;
    std::chrono::milliseconds m_loadLimit = loadLimit;
    bool m_disposed = false;
};

} // namespace velmorix
