// Floods a chat of a running dev backend from the command line, to watch or
// profile an app that has the chat open:
//   velmorix-flood --base-url http://127.0.0.1:8787 --count 30000 --rate 1000
// The colleague writes into the direct chat with the demo user unless told
// otherwise; progress is printed once a second.

#include "flood/flood_driver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using velmorix::devbackend::FloodDriver;
using velmorix::devbackend::FloodSettings;

// Turns the options into FloodSettings, then polls a FloodDriver ten times a second from the event
// loop while the driver sends on its own thread. The polling callback starts the flood once the
// chat is found, prints progress and picks the exit code: 1 after an error or a failed send,
// otherwise 0. Options that are refused return 2 before a driver exists.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption baseUrl(u"base-url"_s, u"The backend's address."_s, u"url"_s,
                                     u"http://127.0.0.1:8787"_s);
    const QCommandLineOption count(u"count"_s, u"Texts to send."_s, u"n"_s, u"1000"_s);
    const QCommandLineOption rate(u"rate"_s, u"Texts a second; 0 as fast as answered."_s, u"n"_s,
                                  u"1000"_s);
    const QCommandLineOption email(u"email"_s, u"The sender."_s, u"address"_s,
                                   u"colleague@velmorix.local"_s);
    const QCommandLineOption title(u"chat-title"_s,
                                   u"The direct chat's title as the sender sees it."_s, u"title"_s,
                                   u"Демо Пользователь"_s);
    parser.addOptions({baseUrl, count, rate, email, title});
    parser.process(app);

    FloodSettings settings;
    settings.baseUrl = QUrl(parser.value(baseUrl));
    // Text that is no number becomes 0 here, which the check below refuses.
    settings.count = parser.value(count).toInt();
    settings.rate = parser.value(rate).toInt();
    settings.email = parser.value(email);
    settings.chatTitle = parser.value(title);
    if (settings.count <= 0 || settings.rate < 0 || !settings.baseUrl.isValid()) {
        std::fprintf(stderr, "bad --count, --rate or --base-url\n");
        return 2;
    }

    FloodDriver flood(settings);
    flood.prepare();
    bool started = false;
    int seconds = 0;
    // Declared after the driver, so it is destroyed first and its callback cannot reach a driver
    // that is gone.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        // Comes before the readiness check, or a failed sign-in would be polled forever.
        if (const QString error = flood.error(); !error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            app.exit(1);
            return;
        }
        if (!started) {
            if (!flood.ready())
                return;
            started = true;
            std::printf("chat %s: flooding\n", qPrintable(flood.chatId()));
            flood.start();
        }
        // Counts ticks of 100 ms since the start, not seconds: tick 47 prints as 4 s.
        if (++seconds % 10 == 0 || flood.finished())
            std::printf("%d s: %d sent, %d answered, %d failed\n", seconds / 10, flood.sent(),
                        flood.answered(), flood.failed());
        // Piped output is block-buffered, so progress would otherwise appear late.
        std::fflush(stdout);
        if (flood.finished()) {
            std::printf("done: %d in %lld ms (%.0f a second)\n", flood.answered(),
                        flood.elapsedMs(),
                        flood.answered() * 1000.0 / double(std::max<qint64>(1, flood.elapsedMs())));
            app.exit(flood.failed() > 0 ? 1 : 0);
        }
    });
    tick.start(100);
    return app.exec();
}
