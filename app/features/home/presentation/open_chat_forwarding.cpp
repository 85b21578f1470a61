// Forwarding one or several messages of the open chat through the forward
// dialog, with the result toasts.
#include "core/async.h"
#include "core/ui/qml_ownership.h"
#include "features/home/presentation/open_chat_state.h"

#include <QCoroFuture>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Disposes a forward store however the forwarding ends.
struct DisposeStore {
    // Putting dispose and delete in the deleter covers each co_return in the coroutines below,
    // including those reached after a suspension. Dispose must come first, as the store is gone
    // after the delete.
    void operator()(ForwardStore *store) const {
        if (!store)
            return;
        store->dispose();
        delete store;
    }
};
using HeldForward = std::unique_ptr<ForwardStore, DisposeStore>;

} // namespace

// Returns null when the services carry no factory, so callers check before asking anything. The
// plain unique_ptr returned here would delete without disposing, which is why both coroutines move
// the pointer straight into a HeldForward.
std::unique_ptr<ForwardStore> OpenChatState::makeForward(const Message &message) const {
    if (!m_services.makeForward)
        return nullptr;
    // The forward dialog reads it; the forwarding deletes it.
    std::unique_ptr<ForwardStore> store = m_services.makeForward(message, m_chatId);
    keptByCpp(store.get());
    return store;
}

std::optional<QString> OpenChatState::titleInList(const QString &chatId) const {
    if (!m_services.store)
        return std::nullopt;
    for (const ChatListItem &item : m_services.store->items())
        if (item.id() == chatId)
            return item.title();
    return std::nullopt;
}

// Suspends until the user's choice is known. When m_askForward is set it answers instead, and
// neither the promise nor the dialog signal is used.
QCoro::Task<bool> OpenChatState::askForward(ForwardStore *store) {
    if (m_askForward) {
        auto asking = m_askForward(store);
        co_return co_await std::move(asking);
    }
    if (m_forwardAnswer) {
        // One dialog at a time: a new one refuses the earlier.
        m_forwardAnswer->addResult(false);
        m_forwardAnswer->finish();
    }
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    // Stored before the signal goes out, so a handler that calls answerForward straight away finds
    // the promise to complete.
    m_forwardAnswer = answer;
    QFuture<bool> future = answer->future();
    Q_EMIT forwardDialogRequested(store);
    co_await future;
    co_return future.resultCount() > 0 && future.result();
}

void OpenChatState::answerForward(bool forwarded) {
    if (!m_forwardAnswer)
        return;
    // The member is cleared before the promise finishes, so a second answer finds nothing to
    // complete and returns.
    auto answer = std::exchange(m_forwardAnswer, nullptr);
    answer->addResult(forwarded);
    answer->finish();
}

// The message is taken by value because the coroutine may still need it after the caller's own
// copy is gone.
QCoro::Task<void> OpenChatState::forward(Message message) {
    QPointer<OpenChatState> self = this;
    if (m_disposed)
        co_return;
    HeldForward store(makeForward(message).release());
    if (!store)
        co_return;
    auto asking = askForward(store.get());
    const bool forwarded = co_await std::move(asking);
    if (!self || self->m_disposed || !forwarded)
        co_return;
    const std::optional<QString> destination = store->destination();
    // Forwarding into this same chat ends without a toast.
    if (!destination || *destination == self->m_chatId)
        co_return;
    const std::optional<QString> title = self->titleInList(*destination);
    self->toast(title ? u"Переслано в «"_s + *title + u"»"_s : u"Сообщение переслано"_s,
                AppToastTone::Success);
}

QCoro::Task<void> OpenChatState::forwardMany(std::vector<Message> messages) {
    QPointer<OpenChatState> self = this;
    if (m_disposed || messages.empty())
        co_return;
    // A single message takes the single path, which has its own toast wording and no count.
    if (messages.size() == 1) {
        auto single = forward(std::move(messages.front()));
        co_await std::move(single);
        co_return;
    }
    HeldForward first(makeForward(messages.front()).release());
    if (!first)
        co_return;
    auto asking = askForward(first.get());
    const bool forwarded = co_await std::move(asking);
    if (!self || self->m_disposed || !forwarded)
        co_return;
    const std::optional<QString> destination = first->destination();
    if (!destination)
        co_return;
    const ForwardMode mode = first->mode();
    int failures = 0;
    // Counting starts at 1 because the dialog's own store stands for messages[0]; the rest reuse
    // its destination and mode without asking again.
    for (std::size_t i = 1; i < messages.size(); ++i) {
        HeldForward next(self->makeForward(messages[i]).release());
        if (!next) {
            ++failures;
            continue;
        }
        next->chooseDestination(*destination);
        next->chooseMode(mode);
        auto sending = next->send();
        const bool sent = co_await std::move(sending);
        // Disposed as soon as its send ends, before the pane is checked, so stores do not pile up
        // over a long selection.
        next.reset();
        if (!self || self->m_disposed)
            co_return;
        if (!sent)
            ++failures;
    }
    // The total includes the message from the dialog. With 5 messages and 2 failed sends the toast
    // reports 3 forwarded and 2 not.
    const int total = int(messages.size());
    if (failures > 0) {
        self->toast(u"Переслано: %1, не удалось: %2"_s.arg(total - failures).arg(failures),
                    AppToastTone::Caution);
        co_return;
    }
    const std::optional<QString> title = self->titleInList(*destination);
    self->toast(title ? u"Переслано в «"_s + *title + u"»: "_s + QString::number(total)
                      : u"Переслано сообщений: "_s + QString::number(total),
                AppToastTone::Success);
}

void OpenChatState::forwardMessages(const QStringList &messageIds) {
    if (m_disposed || !m_timeline)
        return;
    std::vector<Message> messages;
    // Ids the timeline does not know are skipped, and the order of the list decides which message
    // the dialog shows.
    for (const QString &id : messageIds)
        if (auto message = m_timeline->messageById(id))
            messages.push_back(std::move(*message));
    fireAndForget(forwardMany(std::move(messages)), u"forward"_s);
}

} // namespace velmorix
