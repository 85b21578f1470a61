#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>

namespace velmorix {

// One call across a named channel: a method name and an optional argument
// (invalid QVariant for none, a bool, or a QVariantMap with text keys).
struct MethodCall {
    QString method;
    QVariant arguments;
};

// The handler answered with an error. Details are usually null.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = {});
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QVariant &details() const { return m_details; }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
};

// No handler on this platform knows the method (or the channel has no handler
// at all). Callers treat it as "feature unavailable".
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(QString channel, QString method);
    [[nodiscard]] const QString &channel() const { return m_channel; }
    [[nodiscard]] const QString &method() const { return m_method; }

private:
    QString m_channel;
    QString m_method;
};

namespace detail {
struct CallOutcome;
}

// The one answer to a call. Copyable; the first answer wins and later ones are
// ignored. A handler may keep it and answer later, on the UI thread. When every
// copy is gone unanswered, the caller gets the error "NO_ANSWER" instead of
// waiting forever.
class MethodReply {
public:
    void success(QVariant value = {}) const;
    void error(QString code, QString message, QVariant details = {}) const;
    void notImplemented() const;
    [[nodiscard]] bool isAnswered() const;

private:
    friend class ChannelMessenger;
    struct Guard;
    explicit MethodReply(std::shared_ptr<Guard> guard);
    std::shared_ptr<Guard> m_guard;
};

using MethodCallHandler = std::function<void(const MethodCall &, MethodReply)>;

// Channel name → handler. Handlers run on the UI thread, in the caller's turn;
// the caller resumes once the handler has answered.
class ChannelMessenger final : public QObject {
    Q_OBJECT
public:
    explicit ChannelMessenger(QObject *parent = nullptr);
    ~ChannelMessenger() override;

    // An empty handler removes the channel's handler.
    void setHandler(const QString &channel, MethodCallHandler handler);
    [[nodiscard]] bool hasHandler(const QString &channel) const;

    // The handler's value, or PlatformException for an error answer, or
    // MissingPluginException when nobody implements the method.
    [[nodiscard]] QCoro::Task<QVariant> invokeMethod(QString channel, QString method,
                                                     QVariant arguments = {});

    // The other direction: calls the host makes into the app. The app's
    // handler of a channel is kept apart from the host's handler of the same
    // name; a host call without one answers not implemented.
    void setAppHandler(const QString &channel, MethodCallHandler handler);
    [[nodiscard]] bool hasAppHandler(const QString &channel) const;
    [[nodiscard]] QCoro::Task<QVariant> invokeAppMethod(QString channel, QString method,
                                                        QVariant arguments = {});

private:
    struct Handler {
        std::shared_ptr<MethodCallHandler> fn;
    };
    using HandlerMap = std::unordered_map<QString, Handler>;
    static QCoro::Task<QVariant> dispatch(std::shared_ptr<MethodCallHandler> handler,
                                          QString channel, QString method, QVariant arguments);
    static void store(HandlerMap &map, const QString &channel, MethodCallHandler handler);

    HandlerMap m_handlers;
    HandlerMap m_appHandlers;
};

// A named channel on a messenger, as the host and the app hold them.
class MethodChannel final {
public:
    MethodChannel(QString name, ChannelMessenger *messenger);
    // Removes the handler this channel installed, so that nothing calls into
    // an owner that is gone.
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }
    void setMethodCallHandler(MethodCallHandler handler);
    [[nodiscard]] QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // The app's side of calls from the host; removed with the channel.
    void setAppCallHandler(MethodCallHandler handler);
    // The host's side: calls the app's handler.
    [[nodiscard]] QCoro::Task<QVariant> invokeAppMethod(QString method,
                                                        QVariant arguments = {}) const;

private:
    QString m_name;
    QPointer<ChannelMessenger> m_messenger;
    bool m_ownsHandler = false;
    bool m_ownsAppHandler = false;
};

} // namespace velmorix
