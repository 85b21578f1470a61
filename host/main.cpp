#include "bootstrap.h"
#include "core/channels/app_link_source.h"
#include "core/ui/startup_trace.h"
#include "host_arguments.h"
#include "instance_guard.h"
#include "linux_idle_sources.h"
#include "main_window.h"
#include "test_sound_player.h"
#include "velmorix_app.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QWindow>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

void quitSoon() {
    // After the current answer has gone out.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

std::optional<QString> relaunch(InstanceGuard &guard) {
    const QString executable = QCoreApplication::applicationFilePath();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable())
        return u"Application executable is unavailable"_s;
    // The new process must become the running instance, not hand over to us.
    guard.release();
    if (!QProcess::startDetached(executable, {})) {
        (void)guard.listen();
        return u"Could not start %1"_s.arg(executable);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[]) {
    startupMark("main");
    // Qt's GStreamer media backend crashes without plugins that a plain
    // desktop may lack; the FFmpeg backend ships with Qt Multimedia itself.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The scene graph sizes its one image atlas after the window (8 MiB of
    // texture at 1440×900) before a single picture is in it. The pictures of
    // the first screens fit 512×512; what no longer fits gets its own texture.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") &&
        !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    // On a machine without a GPU, Mesa's software renderer compiles every
    // shader with LLVM when it is first drawn, and the first frame waits for
    // it: with LLVM's optimisation passes that is about half of the first
    // frame. Without them the shaders of a 2D scene draw as fast (their code
    // is mostly texture fetches and blending), and the window shows sooner.
    // Hardware drivers do not read the variable.
    if (!qEnvironmentVariableIsSet("GALLIVM_PERF"))
        qputenv("GALLIVM_PERF", "nopt");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(u"velmorix"_s);
    QGuiApplication::setApplicationDisplayName(u"Velmorix"_s);
    QGuiApplication::setDesktopFileName(u"velmorix"_s);
    // Closing the window keeps the application running.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    InstanceGuard guard(InstanceGuard::defaultServerPath(), InstanceGuard::defaultDataLockPath());
    switch (guard.claim(arguments)) {
    case InstanceGuard::Role::HandedOver:
        return 0;
    case InstanceGuard::Role::Failed:
        return 1;
    case InstanceGuard::Role::Primary:
        break;
    }
    const HostArguments startup = parseHostArguments(arguments);
    if (startup.quit)
        return 0; // nothing was running

    startupMark("application made");
    const auto root = bootstrap(startup.links);
    if (!root)
        return 1;

    const auto objects = root->engine().rootObjects();
    auto *window = objects.isEmpty() ? nullptr : qobject_cast<QWindow *>(objects.constFirst());

    MainWindowServices services;
    services.permissions.openSettings = [](SettingsPane pane) {
        return openDesktopSettings(
            pane, [](const QString &name) { return QStandardPaths::findExecutable(name); },
            [](const QString &program, const QStringList &args) {
                return QProcess::startDetached(program, args);
            });
    };
    services.permissions.relaunch = [&guard] { return relaunch(guard); };
    services.permissions.quit = quitSoon;
    services.idle = makeLinuxIdleSources();
    services.watchSleep = watchLogindSleep;
    services.makeSoundPlayer = [] { return std::make_unique<QtTestSoundPlayer>(); };

    MainWindow mainWindow(window, &root->messenger(), std::move(services));
    mainWindow.restoreFrame();

    QObject::connect(&mainWindow, &MainWindow::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &mainWindow,
                     [&mainWindow] { mainWindow.saveFrame(); });
    QObject::connect(&guard, &InstanceGuard::argumentsReceived, &mainWindow,
                     [&mainWindow, &root](const QStringList &handed) {
                         const HostArguments later = parseHostArguments(handed);
                         if (later.quit) {
                             quitSoon();
                             return;
                         }
                         for (const QUrl &link : later.links)
                             root->links().deliver(link, false);
                         mainWindow.present();
                     });
    startupMark("event loop");
    return QGuiApplication::exec();
}
