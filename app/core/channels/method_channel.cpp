/*
 * Routes named calls to registered handlers and turns each answer into a coroutine result. A call
 * looks up the handler by channel name, and dispatch runs it with a MethodReply; the reply and the
 * waiting coroutine share one CallOutcome. The first answer, or the loss of the last reply copy,
 * fills that outcome and wakes the caller, which then returns the value or throws. Host and app
 * handlers live in separate maps but share this path. None of the state is locked, so calls and
 * answers belong on one thread.
 */
#include "method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace detail {

// Meeting point of a reply and its caller. The waiter is set only if the caller suspended before
// an answer came; kind decides which of the other fields count.
struct CallOutcome {
    enum class Kind { Value, Error, NotImplemented };
    bool done = false;
    Kind kind = Kind::Value;
    QVariant value;
    QString code;
    QString message;
    QVariant details;
    std::coroutine_handle<> waiter;

    // Callers fill in kind and the payload first, because the coroutine reads them once resumed.
    // An answer given while the handler still runs finds no waiter, and dispatch then carries on
    // without suspending.
    void finish() {
        done = true;
        if (!waiter)
            return;
        // Resume the caller on its own turn of the loop, never from inside the
        // handler (or the destructor of its last reply), which may still be on
        // the stack.
        const auto handle = std::exchange(waiter, {});
        // Without an application object there is no loop to queue on, so the resume is direct.
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [handle] { handle.resume(); }, Qt::QueuedConnection);
        else
            handle.resume();
    }
};

struct OutcomeAwaiter {
    std::shared_ptr<CallOutcome> outcome;
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { outcome->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace detail

// The base class is built first, so the text is joined before code and message are moved from.
PlatformException::PlatformException(QString code, QString message, QVariant details)
    : std::runtime_error((code + u": "_s + message).toStdString())
    , m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details)) {
}

MissingPluginException::MissingPluginException(QString channel, QString method)
    : std::runtime_error(
          (u"no implementation found for method "_s + method + u" on channel "_s + channel)
              .toStdString())
    , m_channel(std::move(channel))
    , m_method(std::move(method)) {
}

// Shared by all copies of one reply; its destructor runs with the last copy and answers NO_ANSWER
// if none did.
struct MethodReply::Guard {
    explicit Guard(std::shared_ptr<detail::CallOutcome> o)
        : outcome(std::move(o)) {}
    ~Guard() {
        if (outcome->done)
            return;
        outcome->kind = detail::CallOutcome::Kind::Error;
        outcome->code = u"NO_ANSWER"_s;
        outcome->message = u"the handler dropped the call without answering"_s;
        outcome->finish();
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    std::shared_ptr<detail::CallOutcome> outcome;
};

MethodReply::MethodReply(std::shared_ptr<Guard> guard)
    : m_guard(std::move(guard)) {
}

void MethodReply::success(QVariant value) const {
    auto &o = *m_guard->outcome;
    if (o.done)
        return;
    o.kind = detail::CallOutcome::Kind::Value;
    o.value = std::move(value);
    o.finish();
}

void MethodReply::error(QString code, QString message, QVariant details) const {
    auto &o = *m_guard->outcome;
    if (o.done)
        return;
    o.kind = detail::CallOutcome::Kind::Error;
    o.code = std::move(code);
    o.message = std::move(message);
    o.details = std::move(details);
    o.finish();
}

void MethodReply::notImplemented() const {
    auto &o = *m_guard->outcome;
    if (o.done)
        return;
    o.kind = detail::CallOutcome::Kind::NotImplemented;
    o.finish();
}

bool MethodReply::isAnswered() const {
    return m_guard->outcome->done;
}

ChannelMessenger::ChannelMessenger(QObject *parent)
    : QObject(parent) {
}

ChannelMessenger::~ChannelMessenger() = default;

void ChannelMessenger::store(HandlerMap &map, const QString &channel, MethodCallHandler handler) {
    if (!handler) {
        map.erase(channel);
        return;
    }
    // A fresh shared_ptr replaces the old entry, so a call already running keeps the handler it
    // began with.
    map[channel] = Handler{std::make_shared<MethodCallHandler>(std::move(handler))};
}

void ChannelMessenger::setHandler(const QString &channel, MethodCallHandler handler) {
    store(m_handlers, channel, std::move(handler));
}

void ChannelMessenger::setAppHandler(const QString &channel, MethodCallHandler handler) {
    store(m_appHandlers, channel, std::move(handler));
}

bool ChannelMessenger::hasAppHandler(const QString &channel) const {
    return m_appHandlers.find(channel) != m_appHandlers.end();
}

bool ChannelMessenger::hasHandler(const QString &channel) const {
    return m_handlers.find(channel) != m_handlers.end();
}

QCoro::Task<QVariant> ChannelMessenger::invokeMethod(QString channel, QString method,
                                                     QVariant arguments) {
    // The throw below happens inside the coroutine, so a caller sees it on awaiting the task and
    // not at the call.
    const auto found = m_handlers.find(channel);
    if (found == m_handlers.end())
        throw MissingPluginException(channel, method);
    // Held for the call: the handler may replace itself while it runs.
    auto call =
        dispatch(found->second.fn, std::move(channel), std::move(method), std::move(arguments));
    co_return co_await std::move(call);
}

QCoro::Task<QVariant> ChannelMessenger::invokeAppMethod(QString channel, QString method,
                                                        QVariant arguments) {
    const auto found = m_appHandlers.find(channel);
    if (found == m_appHandlers.end())
        throw MissingPluginException(channel, method);
    // Starts the handler at once; the map entry is not used after this statement, so it may change
    // while the call waits.
    auto call =
        dispatch(found->second.fn, std::move(channel), std::move(method), std::move(arguments));
    co_return co_await std::move(call);
}

QCoro::Task<QVariant> ChannelMessenger::dispatch(std::shared_ptr<MethodCallHandler> handler,
                                                 QString channel, QString method,
                                                 QVariant arguments) {
    auto outcome = std::make_shared<detail::CallOutcome>();
    {
        // The block drops this copy of the reply before the await. Held any longer, it would keep
        // the guard alive and an unanswered call would wait forever.
        const MethodReply reply(std::make_shared<MethodReply::Guard>(outcome));
        // The MethodCall is a temporary, so a handler that answers later must copy what it needs.
        // If a handler answers and then throws, the first answer stands and the exception is
        // dropped.
        try {
            (*handler)(MethodCall{method, arguments}, reply);
        } catch (const std::exception &e) {
            reply.error(u"HANDLER_FAILED"_s, QString::fromUtf8(e.what()));
        } catch (...) {
            reply.error(u"HANDLER_FAILED"_s, u"unknown failure"_s);
        }
    }
    // Named: g++ 12 destroys a braced temporary awaiter twice.
    detail::OutcomeAwaiter awaiter{outcome};
    co_await awaiter;
    switch (outcome->kind) {
    case detail::CallOutcome::Kind::Value:
        co_return outcome->value;
    case detail::CallOutcome::Kind::Error:
        throw PlatformException(outcome->code, outcome->message, outcome->details);
    case detail::CallOutcome::Kind::NotImplemented:
        break;
    }
    // Reached only for NotImplemented; the caller gets the same exception type as for a channel
    // without a handler.
    throw MissingPluginException(channel, method);
}

MethodChannel::MethodChannel(QString name, ChannelMessenger *messenger)
    : m_name(std::move(name))
    , m_messenger(messenger) {
}

MethodChannel::~MethodChannel() {
    if (m_ownsHandler && m_messenger)
        m_messenger->setHandler(m_name, {});
    if (m_ownsAppHandler && m_messenger)
        m_messenger->setAppHandler(m_name, {});
}

void MethodChannel::setAppCallHandler(MethodCallHandler handler) {
    if (!m_messenger)
        return;
    // Read before the move below, which leaves handler unspecified. An empty handler clears the
    // flag, so the destructor then removes nothing.
    m_ownsAppHandler = static_cast<bool>(handler);
    m_messenger->setAppHandler(m_name, std::move(handler));
}

QCoro::Task<QVariant> MethodChannel::invokeAppMethod(QString method, QVariant arguments) const {
    // Copied to a local and checked before use: QPointer turns null once the messenger is
    // destroyed.
    const QPointer<ChannelMessenger> messenger = m_messenger;
    QString name = m_name;
    if (!messenger)
        throw MissingPluginException(name, method);
    co_return co_await messenger->invokeAppMethod(std::move(name), std::move(method),
                                                  std::move(arguments));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!m_messenger)
        return;
    m_ownsHandler = static_cast<bool>(handler);
    m_messenger->setHandler(m_name, std::move(handler));
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const QPointer<ChannelMessenger> messenger = m_messenger;
    QString name = m_name;
    if (!messenger)
        throw MissingPluginException(name, method);
    co_return co_await messenger->invokeMethod(std::move(name), std::move(method),
                                               std::move(arguments));
}

} // namespace velmorix
