/*
 * Lists the capture sources of one kind for the picker, keeps their thumbnails live and remembers
 * the user's choice. start(), changeKind() and retry() meet in load(), which takes a new
 * generation number and starts runLoad(); the answer is applied only while that number is still
 * the latest. Thumbnail changes arrive between loads through replaceSource(). Once dispose() has
 * run, neither loads nor thumbnail changes alter the state.
 */
#include "gazebo_screen_share_picker_state.h"

#include "core/async.h"
#include "core/bounded_wait.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace velmorix {

GazeboScreenSharePickerState::GazeboScreenSharePickerState(QObject *parent)
    : QObject(parent) {
}

GazeboScreenSharePickerState::~GazeboScreenSharePickerState() {
    dispose();
}

void GazeboScreenSharePickerState::setCapturer(DesktopCapturer *capturer) {
    if (m_capturer == capturer)
        return;
    m_capturer = capturer;
    Q_EMIT capturerChanged();
}

QVariantList GazeboScreenSharePickerState::sourceList() const {
    QVariantList list;
    for (const DesktopCaptureSource &source : m_sources)
        list.append(QVariantMap{
            {u"id"_s, source.id}, {u"name"_s, source.name}, {u"thumbnail"_s, source.thumbnail}});
    return list;
}

QString GazeboScreenSharePickerState::countText() const {
    // One word form whatever the number, as the picker has always said it.
    return QString::number(m_sources.size()) +
           (m_kind == DesktopCaptureKind::screen ? u" экранов"_s : u" окон"_s);
}

void GazeboScreenSharePickerState::start() {
    // A valid connection marks an earlier start, so a second call neither subscribes twice nor
    // reloads.
    if (m_disposed || m_thumbnails)
        return;
    if (m_capturer) {
        m_thumbnails = connect(m_capturer, &DesktopCapturer::thumbnailChanged, this,
                               &GazeboScreenSharePickerState::replaceSource);
        m_capturer->setWatching(true);
    }
    load();
}

void GazeboScreenSharePickerState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    // Raising the generation makes a listing still in flight fail its current() test. The
    // destructor calls dispose() too, and the flag above turns a repeat into a no-op.
    ++m_generation;
    QObject::disconnect(m_thumbnails);
    if (m_capturer)
        m_capturer->setWatching(false);
}

void GazeboScreenSharePickerState::changeKind(int kind) {
    // Only 1 means windows; any other number, such as 0 or 7, selects screens.
    const auto wanted = kind == 1 ? DesktopCaptureKind::window : DesktopCaptureKind::screen;
    if (wanted == m_kind || m_disposed)
        return;
    m_kind = wanted;
    load();
}

void GazeboScreenSharePickerState::select(const QString &sourceId) {
    for (const DesktopCaptureSource &source : m_sources)
        if (source.id == sourceId) {
            // Keeps a copy, so the choice does not point into a list that a load replaces. An
            // unknown id leaves the earlier choice as it was.
            m_selected = source;
            Q_EMIT changed();
            return;
        }
}

void GazeboScreenSharePickerState::retry() {
    if (!m_disposed)
        load();
}

void GazeboScreenSharePickerState::load() {
    // If the first load holds 1 and a kind change starts load 2, the first answer finds 2 != 1 and
    // is dropped.
    const std::uint64_t generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    m_selected.reset();
    Q_EMIT changed();
    fireAndForget(runLoad(this, m_capturer, m_kind, generation, m_loadLimit),
                  u"screen share sources"_s);
}

QCoro::Task<void> GazeboScreenSharePickerState::runLoad(QPointer<GazeboScreenSharePickerState> self,
                                                        QPointer<DesktopCapturer> capturer,
                                                        DesktopCaptureKind kind,
                                                        std::uint64_t generation,
                                                        std::chrono::milliseconds limit) {
    const auto current = [&] {
        return self && !self->m_disposed && self->m_generation == generation;
    };
    try {
        if (!capturer)
            throw std::runtime_error("no desktop capturer");
        auto listing = boundedWait(capturer->sources(kind, thumbnailSize), limit);
        auto sources = co_await std::move(listing);
        if (current()) {
            self->m_sources = std::move(sources);
            Q_EMIT self->changed();
        }
    } catch (const std::exception &) {
        // An overtaken load must not show its error over the newer load's state.
        if (current()) {
            self->m_sources.clear();
            self->m_error = u"Не удалось получить источники"_s;
            Q_EMIT self->changed();
        }
    }
    // Tested again because a handler of changed() above may have closed the picker or started
    // another load, whose loading flag must stay set.
    if (current()) {
        self->m_loading = false;
        Q_EMIT self->changed();
    }
}

void GazeboScreenSharePickerState::replaceSource(const DesktopCaptureSource &source) {
    if (m_disposed || source.kind != m_kind)
        return;
    for (DesktopCaptureSource &known : m_sources)
        if (known.id == source.id) {
            known = source;
            // The choice is a separate copy, so it needs the new thumbnail as well.
            if (m_selected && m_selected->id == source.id)
                m_selected = source;
            Q_EMIT changed();
            return;
        }
}

} // namespace velmorix
