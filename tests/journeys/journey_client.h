#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmorix {
class InMemorySecureStore;
class VelmorixAppState;
} // namespace velmorix

namespace velmorix::journeys {

// One person's app in this process: the composition root the executable
// builds (its keyring in memory, its preferences and cache in a folder of its
// own) under the shipped root window, against `backend`.
class JourneyClient final {
public:
    JourneyClient(const QUrl &backend, QString name, QSize size = {1200, 800});
    ~JourneyClient();
    JourneyClient(const JourneyClient &) = delete;
    JourneyClient &operator=(const JourneyClient &) = delete;

    // Loads the root window and shows it. False, with `error()`, on failure.
    [[nodiscard]] bool start();
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QString name() const { return m_name; }
    [[nodiscard]] QQuickWindow *window() const { return m_window.data(); }
    [[nodiscard]] VelmorixAppState &state() const { return *m_state; }
    // The session token the app keeps, as the server knows it.
    [[nodiscard]] std::optional<QString> sessionToken() const;

private:
    QString m_name;
    QTemporaryDir m_dir;
    QSettings m_settings;
    std::shared_ptr<InMemorySecureStore> m_store;
    std::unique_ptr<VelmorixAppState> m_state;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_firstFrame;
    QString m_error;
    QSize m_size;
};

// What every journey process sets up before its application object: no
// desktop bus (no portal, keyring or notification server of the machine),
// Russian as the app sets it, and links that open nothing outside.
void prepareJourneyProcess();
// Set up once the application exists.
void prepareJourneyApplication();
// The links the app asked the desktop to open, oldest first.
[[nodiscard]] QList<QUrl> openedLinks();

} // namespace velmorix::journeys
