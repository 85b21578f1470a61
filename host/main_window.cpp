/*
 * Connects a window it does not own to the app's method channels and carries its geometry from one
 * run to the next. Moves and resizes update a remembered plain frame, which saving falls back on
 * while the window is maximised or full screen; restoring reads the same two settings keys.
 * Full-screen requests arrive over the window channel and note whether the window was maximised,
 * which both leaving full screen and saving rely on. The window pointer empties itself when the
 * window is destroyed, so it is checked before use.
 */
#include "main_window.h"

#include "config/app_config.h"
#include "core/async.h"

#include "core/channels/channel_names.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QSettings>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString kFrameKey = u"window/frame"_s;
const QString kMaximizedKey = u"window/maximized"_s;

std::unique_ptr<QSettings> openSettings(const QString &path) {
    if (path.isEmpty())
        return AppConfig::openPreferences();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Any overlap with a screen's available area is enough. A frame saved on a monitor that has since
// been unplugged overlaps none and is dropped.
bool onSomeScreen(const QRect &frame) {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen *screen) {
        return screen->availableGeometry().intersects(frame);
    });
}

} // namespace

MainWindow::MainWindow(QWindow *window, ChannelMessenger *messenger, MainWindowServices services,
                       QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_services(std::move(services)) {
    if (m_window) {
        // Gives saveFrame() a frame to fall back on even if the window never moves in the plain
        // state.
        m_normalFrame = m_window->geometry();
        m_window->installEventFilter(this);
        // Only the plain frame is worth keeping; maximised and full-screen
        // frames come from the screen.
        const auto track = [this] {
            if (m_window && m_window->windowStates() == Qt::WindowNoState)
                m_normalFrame = m_window->geometry();
        };
        connect(m_window, &QWindow::xChanged, this, track);
        connect(m_window, &QWindow::yChanged, this, track);
        connect(m_window, &QWindow::widthChanged, this, track);
        connect(m_window, &QWindow::heightChanged, this, track);
        auto *quit = new QShortcut(QKeySequence::Quit, m_window);
        connect(quit, &QShortcut::activated, this, &MainWindow::quitRequested);
    }

    m_permissionsChannel = std::make_unique<MethodChannel>(channels::permissions(), messenger);
    m_permissionsChannel->setMethodCallHandler(makePermissionsHandler(m_services.permissions));

    // The window and audio-test handlers hold the window weakly.
    const QPointer<MainWindow> self(this);
    m_windowChannel = std::make_unique<MethodChannel>(channels::window(), messenger);
    m_windowChannel->setMethodCallHandler([self](const MethodCall &call, MethodReply reply) {
        if (!self) {
            reply.notImplemented();
            return;
        }
        self->handleWindowCall(call, reply);
    });

    m_audioTestChannel = std::make_unique<MethodChannel>(channels::audioTest(), messenger);
    m_audioTestChannel->setMethodCallHandler(makeAudioTestHandler(
        [self]() -> TestSoundPlayer * { return self ? self->soundPlayer() : nullptr; }));

    m_systemIdleChannel = std::make_unique<MethodChannel>(channels::systemIdle(), messenger);
    m_systemIdleChannel->setMethodCallHandler(makeSystemIdleHandler(m_services.idle));
    if (m_services.watchSleep) {
        // Held weakly because a sleep signal may arrive after the messenger is gone;
        // announcePower() then returns without sending.
        const QPointer<ChannelMessenger> channels(messenger);
        m_sleepWatch = m_services.watchSleep([channels](bool sleeping) {
            fireAndForget(announcePower(channels, sleeping), QStringLiteral("[host] power"));
        });
    }
}

MainWindow::~MainWindow() = default;

// The player is made on the first request and reused afterwards. Null means there is no window or
// no factory.
TestSoundPlayer *MainWindow::soundPlayer() {
    if (!m_window)
        return nullptr;
    if (!m_audioTestSound && m_services.makeSoundPlayer)
        m_audioTestSound = m_services.makeSoundPlayer();
    return m_audioTestSound.get();
}

void MainWindow::handleWindowCall(const MethodCall &call, const MethodReply &reply) {
    // An unknown method, a missing window and an argument that is not a bool all get the same
    // answer.
    if (call.method != u"setFullScreen" || !m_window ||
        call.arguments.typeId() != QMetaType::Bool) {
        reply.notImplemented();
        return;
    }
    reply.success(setFullScreen(call.arguments.toBool()));
}

// Needs a live window; handleWindowCall() checks that before calling.
bool MainWindow::setFullScreen(bool wanted) {
    const auto states = m_window->windowStates();
    const bool before = states.testFlag(Qt::WindowFullScreen);
    // A repeated request must not reach the flag below. A maximised window put in full screen sets
    // it to true; a second request for full screen returns here, so leaving later still brings
    // back the maximised state.
    if (before == wanted)
        return before;
    if (wanted) {
        m_maximizedBeforeFullScreen = states.testFlag(Qt::WindowMaximized);
        m_window->showFullScreen();
    } else if (m_maximizedBeforeFullScreen) {
        m_window->showMaximized();
    } else {
        m_window->showNormal();
    }
    return before;
}

void MainWindow::present() {
    if (!m_window)
        return;
    if (!m_window->isVisible())
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void MainWindow::restoreFrame() {
    if (!m_window)
        return;
    const auto settings = openSettings(m_services.frameSettingsPath);
    const QRect frame = settings->value(kFrameKey).toRect();
    // A missing setting reads as an invalid rectangle, which leaves the window where it is.
    if (frame.isValid() && onSomeScreen(frame)) {
        m_window->setGeometry(frame);
        m_normalFrame = frame;
    }
    // Comes after the geometry, so that the window has the restored frame to go back to when it is
    // no longer maximised.
    if (settings->value(kMaximizedKey).toBool())
        m_window->showMaximized();
}

void MainWindow::saveFrame() const {
    if (!m_window)
        return;
    const auto settings = openSettings(m_services.frameSettingsPath);
    const bool plain = m_window->windowStates() == Qt::WindowNoState;
    // A 1000×700 window that was then maximised is stored as 1000×700 with the maximised key true,
    // not at the size of the screen.
    settings->setValue(kFrameKey, plain ? m_window->geometry() : m_normalFrame);
    // Full screen itself is not stored: such a window counts as maximised if it was so before,
    // otherwise as plain.
    settings->setValue(kMaximizedKey,
                       m_window->windowStates().testFlag(Qt::WindowMaximized) ||
                           (m_window->windowStates().testFlag(Qt::WindowFullScreen) &&
                            m_maximizedBeforeFullScreen));
}

// The event is only observed and then passed on, so the close goes ahead. Saving here keeps the
// frame even though the process lives on.
bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Close)
        saveFrame();
    return QObject::eventFilter(watched, event);
}

} // namespace velmorix
