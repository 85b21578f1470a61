/*
 * Runs the life of one full-screen presentation of a shared screen as a coroutine: optionally
 * switch the window to full screen, push a page, wait for it to close, then undo the window
 * change. State is held behind guarded pointers, since the object can be destroyed at either wait.
 * The close request can come from the call losing its share, from disposal or from the page
 * itself, and all of these end in the same wait inside run, which does the cleanup.
 */
#include "screen_share_stage_state.h"

#include "core/async.h"
#include "core/channels/channel_names.h"
#include "core/ui/root_pages.h"

#include <QCoroFuture>
#include <QDebug>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace velmorix {

ScreenShareStageState::ScreenShareStageState(QObject *parent)
    : QObject(parent) {
    // The default pusher; setPagePusher can replace it. A null route means that no root pages were
    // found for the context, and run treats that as a page that could not open. The page's result
    // value is dropped, as only the moment of closing matters.
    m_pushPage = [](QObject *context, QVariantMap properties,
                    std::function<void()> onClosed) -> RootPageRoute * {
        RootPages *pages = RootPages::of(context);
        if (!pages)
            return nullptr;
        RootPageOptions options;
        options.transitionMs = 0;
        return pages->push(QUrl(u"qrc:/Velmorix/Gazebos/GazeboScreenSharePresentation.qml"_s),
                           std::move(properties), options,
                           [onClosed = std::move(onClosed)](const QVariant &) { onClosed(); });
    };
}

ScreenShareStageState::~ScreenShareStageState() {
    dispose();
}

void ScreenShareStageState::setController(GazeboCallController *controller) {
    if (!m_controller.rebind(controller, [this](GazeboCallController *next) {
            return connect(next, &GazeboCallStatus::changed, this, &ScreenShareStageState::follow);
        }))
        return;
    Q_EMIT changed();
}

void ScreenShareStageState::setMessenger(ChannelMessenger *messenger) {
    if (m_messenger == messenger)
        return;
    m_messenger = messenger;
    Q_EMIT changed();
}

void ScreenShareStageState::setPresenting(bool presenting) {
    if (m_presenting == presenting)
        return;
    m_presenting = presenting;
    Q_EMIT changed();
}

// Runs on each change signal of the call. It only asks the page to close; m_route and m_presenting
// are reset by run once the page has really closed.
void ScreenShareStageState::follow() {
    // The stage goes with the share: its page closes and the window mode
    // comes back. A new sharer keeps the page, which follows the call.
    if (m_route && m_controller && !m_controller->screenShare())
        m_route->close();
}

void ScreenShareStageState::dispose() {
    if (m_disposed)
        return;
    // Set before the page is closed, so that a run still waiting for the window channel sees it on
    // resuming and opens no page.
    m_disposed = true;
    m_controller.unfollow();
    // The waiting presentation finds the stage gone and restores the window.
    if (m_route)
        m_route->close();
}

void ScreenShareStageState::showFullscreen(bool fillDisplay) {
    fireAndForget(present(fillDisplay), u"screen share presentation"_s);
}

QCoro::Task<void> ScreenShareStageState::present(bool fillDisplay) {
    return run(this, m_messenger, fillDisplay);
}

// Static with guarded pointers, so the coroutine frame does not rely on this after a wait. The
// messenger is kept apart from self because the window must be restored even when the stage is
// already destroyed.
QCoro::Task<void> ScreenShareStageState::run(QPointer<ScreenShareStageState> self,
                                             QPointer<ChannelMessenger> messenger,
                                             bool fillDisplay) {
    if (!self || self->m_disposed || self->m_presenting || self->m_opening)
        co_return;
    bool entered = false;
    if (fillDisplay) {
        self->m_opening = true;
        try {
            // Thrown into the catch below, so a missing channel ends like a refused call: no page,
            // and m_opening is cleared again.
            if (!messenger)
                throw std::runtime_error("no window channel");
            auto asking = messenger->invokeMethod(channels::window(), u"setFullScreen"_s, true);
            const QVariant wasFullScreen = co_await std::move(asking);
            // The answer is taken as the mode before the call. If the window was already full
            // screen, entered stays false and the later steps leave the mode alone.
            entered = !wasFullScreen.toBool();
        } catch (const std::exception &error) {
            // The stage stays inline; nothing to tell the user.
            qWarning().noquote() << "full screen refused:" << error.what();
            if (self)
                self->m_opening = false;
            co_return;
        }
        if (self)
            self->m_opening = false;
    }
    // The stage may have gone during the wait. The mode was already switched by then, so it is put
    // back before leaving.
    if (!self || self->m_disposed) {
        if (entered) {
            auto restoring = restoreWindow(messenger);
            co_await std::move(restoring);
        }
        co_return;
    }
    // Shared because QPromise can only be moved, while the callback is stored in a std::function,
    // which needs a copyable target.
    auto closed = std::make_shared<QPromise<void>>();
    closed->start();
    QFuture<void> pageClosed = closed->future();
    RootPageRoute *route =
        self->m_pushPage(self, {{u"controller"_s, QVariant::fromValue(self->m_controller.get())}},
                         [closed] { closed->finish(); });
    if (!route) {
        qWarning().noquote() << "the presentation page could not open";
        if (entered) {
            auto restoring = restoreWindow(messenger);
            co_await std::move(restoring);
        }
        co_return;
    }
    self->m_route = route;
    self->setPresenting(true);
    // Suspends for as long as the page is open. Self must be checked again afterwards.
    co_await pageClosed;
    if (self) {
        self->m_route = nullptr;
        self->setPresenting(false);
    }
    if (entered) {
        auto restoring = restoreWindow(messenger);
        co_await std::move(restoring);
    }
}

// Failures are logged and not passed on, so run still ends normally when the host refuses.
QCoro::Task<void> ScreenShareStageState::restoreWindow(QPointer<ChannelMessenger> messenger) {
    if (!messenger)
        co_return;
    try {
        auto restoring = messenger->invokeMethod(channels::window(), u"setFullScreen"_s, false);
        co_await std::move(restoring);
    } catch (const std::exception &error) {
        qWarning().noquote() << "window mode not restored:" << error.what();
    }
}

} // namespace velmorix
