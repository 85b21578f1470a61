// Stands in for the desktop's settings portal on a private session bus.
// Usage: fake_portal <bus address> <color-scheme>. Each line "N" on stdin
// announces a change of color-scheme to N; "other" announces an unrelated
// setting.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Set once from the command line. A change announced on stdin travels in the signal only, so
    // Read keeps answering with this value.
    uint scheme = 0;
public Q_SLOTS:
    // Exported under its C++ name, so the name and the signature are part of the D-Bus interface.
    // A setting it does not know reads as 0, not as an error.
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        const uint value =
            nameSpace == u"org.freedesktop.appearance" && key == u"color-scheme" ? scheme : 0u;
        // The portal's Read wraps its value in a variant within a variant, so a client has to
        // unwrap twice.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
Q_SIGNALS:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(argv[1]), u"portal"_s);
    FakePortal portal;
    portal.scheme = QByteArray(argv[2]).toUInt();
    // The object is registered before the name, so whoever sees the name on the bus also finds the
    // object.
    if (!bus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(u"org.freedesktop.portal.Desktop"_s))
        return 1;
    std::printf("ready\n");
    // Stdout to a pipe is buffered, so without the flush a parent waiting for this line would not
    // see it.
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        // Zero is the end of input: closing the pipe is how the parent ends this process.
        if (n <= 0) {
            app.quit();
            return;
        }
        const QByteArray text = QByteArray(line, n).trimmed();
        if (text == "other")
            Q_EMIT portal.SettingChanged(u"org.gnome.desktop"_s, u"color-scheme"_s,
                                         QDBusVariant(1u));
        else
            Q_EMIT portal.SettingChanged(u"org.freedesktop.appearance"_s, u"color-scheme"_s,
                                         QDBusVariant(text.toUInt()));
    });
    return app.exec();
}

#include "fake_portal.moc"
