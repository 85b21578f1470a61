#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class QObject;
class QThread;

namespace velmorix::devbackend {

// What a flood sends: one account writes `count` texts into its direct chat
// with another, at `rate` a second, over the dev backend's HTTP interface as
// the app sends them. The backend turns each into the "message.created" frame
// the other side's socket receives.
struct FloodSettings {
    QUrl baseUrl;
    QString email = QStringLiteral("colleague@velmorix.local");
    QString password = QStringLiteral("demo-password");
    QString workspaceId = QStringLiteral("ws-demo");
    // The title of the direct chat as the sender sees it (the peer's name).
    QString chatTitle = QStringLiteral("Демо Пользователь");
    int count = 1000;
    // Sends a second offered; 0 sends as fast as the backend answers.
    int rate = 1000;
    // Requests in flight at most; the rest wait for an answer.
    int inFlight = 48;
};

// The sender of a flood on a thread of its own, so that the flooded app's
// GUI thread neither runs nor delays it. Every accessor may be read from any
// thread while it runs.
class FloodDriver final {
public:
    explicit FloodDriver(FloodSettings settings);
    ~FloodDriver();
    FloodDriver(const FloodDriver &) = delete;
    FloodDriver &operator=(const FloodDriver &) = delete;

    // Signs in and finds the chat; `ready()` or `error()` tells the outcome.
    void prepare();
    // Starts sending once ready.
    void start();

    [[nodiscard]] bool ready() const;
    [[nodiscard]] bool finished() const;
    [[nodiscard]] int sent() const;
    [[nodiscard]] int answered() const;
    [[nodiscard]] int failed() const;
    // Milliseconds from the first send to the last answer.
    [[nodiscard]] qint64 elapsedMs() const;
    [[nodiscard]] QString chatId() const;
    [[nodiscard]] QString error() const;

    // The text of the n-th message (1-based): "Поток <n> из <count>".
    [[nodiscard]] static QString textOf(int n, int count);

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    // The sender, on `m_thread`; deleted when the thread ends.
    QObject *m_sender = nullptr;
};

} // namespace velmorix::devbackend
