/*
 * Runs the bots page: loads the workspace's bots and carries out creating, renewing a key and
 * deleting as coroutines. An action that needs an answer stores a promise, emits a signal for the
 * dialog and waits until the matching answer method settles it. Each load or action takes a new
 * generation number before its request and drops its result if the number has moved on. Services
 * must be in place before the start, either handed in or taken from the home screen.
 */
#include "features/home/presentation/bots_pane_state.h"

#include "core/async.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QString newCommandId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The slot is emptied before the result is delivered, so code woken by it can put a new question
// into the same slot. With nobody waiting the call does nothing, which makes a second answer from
// a dialog harmless.
template<typename T> void settle(std::shared_ptr<QPromise<T>> &pending, T value) {
    if (!pending)
        return;
    auto promise = std::exchange(pending, nullptr);
    promise->addResult(std::move(value));
    promise->finish();
}

// The refusal is a value-initialised T: false, or none.
template<typename T> QFuture<T> ask(std::shared_ptr<QPromise<T>> &pending) {
    // A question still open is refused first, so the coroutine waiting on it ends instead of
    // hanging.
    settle(pending, T{});
    pending = std::make_shared<QPromise<T>>();
    pending->start();
    return pending->future();
}

// Revoked bots are not listed: the page calls every listed bot active.
std::vector<BotRecord> active(std::vector<BotRecord> bots) {
    std::erase_if(bots, [](const BotRecord &bot) { return bot.revokedAt.has_value(); });
    return bots;
}

} // namespace

BotsPaneState::BotsPaneState(QObject *parent)
    : QObject(parent) {
}

BotsPaneState::~BotsPaneState() {
    dispose();
}

void BotsPaneState::setHome(HomeScreenState *home) {
    if (m_home == home)
        return;
    m_home = home;
    Q_EMIT inputsChanged();
}

void BotsPaneState::configure(BotsPaneServices services) {
    m_services = std::move(services);
    m_configured = true;
}

void BotsPaneState::bindHome() {
    // Services handed in earlier take precedence; the home screen's `authChanged` is then not
    // connected, and the caller must report scope changes itself.
    if (m_configured || !m_home)
        return;
    configure(m_home->botsPaneServices());
    m_authChanged =
        connect(m_home, &HomeScreenState::authChanged, this, &BotsPaneState::scopesChanged);
}

void BotsPaneState::start() {
    if (m_started || m_disposed)
        return;
    bindHome();
    // Set before the call below, which returns at once on a page not started.
    m_started = true;
    scopesChanged();
}

void BotsPaneState::scopesChanged() {
    if (!m_started || m_disposed)
        return;
    // Made once and kept across workspace switches; it receives the getter rather than the current
    // id.
    if (!m_api && m_services.makeBots)
        m_api = m_services.makeBots(m_services.workspaceId);
    const std::optional<QString> workspace =
        m_services.workspaceId ? m_services.workspaceId() : std::nullopt;
    // A first start without a workspace ends here too, as both sides are none, and the page stays
    // empty.
    if (workspace == m_workspaceId)
        return;
    m_workspaceId = workspace;
    m_bots.reset();
    m_error.reset();
    // Cleared here because a coroutine overtaken by the new generation leaves the flag alone.
    m_busy = false;
    ++m_generation;
    Q_EMIT changed();
    if (!workspace)
        return;
    QPointer<BotsPaneState> self = this;
    QTimer::singleShot(0, this, [self, workspace] {
        // If the workspace changed again before the timer fired, the load for the earlier one is
        // skipped.
        if (self && !self->m_disposed && self->m_workspaceId == workspace)
            self->load();
    });
}

void BotsPaneState::dispose() {
    if (m_disposed)
        return;
    // Set before the promises are settled: a coroutine they wake tests this flag and leaves
    // instead of going on to a request.
    m_disposed = true;
    disconnect(m_authChanged);
    settle(m_name, std::optional<QString>());
    settle(m_delete, false);
    settle(m_keyClosed, true);
    if (m_api)
        m_api->close();
}

QString BotsPaneState::botNoun(std::int64_t count) {
    // Russian plurals follow the last digit, except for 11 to 14: 1 and 21 give "бот", 3 and 22
    // give "бота", 5, 12 and 111 give "ботов".
    const std::int64_t hundreds = count % 100;
    if (hundreds >= 11 && hundreds <= 14)
        return u"ботов"_s;
    switch (count % 10) {
    case 1:
        return u"бот"_s;
    case 2:
    case 3:
    case 4:
        return u"бота"_s;
    default:
        return u"ботов"_s;
    }
}

QString BotsPaneState::headerLine() const {
    if (!m_bots || m_bots->empty())
        return u"Автоматизируйте работу с чатами и сообщениями"_s;
    const auto count = std::int64_t(m_bots->size());
    return QString::number(count) + u' ' + botNoun(count) + u" в рабочем пространстве"_s;
}

QString BotsPaneState::body() const {
    // The order matters: a reload with bots on screen keeps the list instead of showing "loading",
    // and an error hides a list loaded before it.
    if (m_busy && !m_bots)
        return u"loading"_s;
    if (m_error)
        return u"error"_s;
    if (!m_bots || m_bots->empty())
        return u"empty"_s;
    return u"list"_s;
}

QString BotsPaneState::cardDetail(const BotRecord &bot) {
    return QString::number(bot.scopes.size()) + u" разрешений  •  ID "_s + bot.id.left(8);
}

QVariantList BotsPaneState::cards() const {
    QVariantList cards;
    if (!m_bots)
        return cards;
    for (const BotRecord &bot : *m_bots)
        cards << QVariantMap{
            {u"id"_s, bot.id}, {u"name"_s, bot.name}, {u"detail"_s, cardDetail(bot)}};
    return cards;
}

bool BotsPaneState::current(int generation) const {
    // Every load, action and workspace switch raises the number, so an older one no longer
    // matches.
    return !m_disposed && generation == m_generation;
}

std::optional<BotRecord> BotsPaneState::botById(const QString &id) const {
    if (m_bots)
        for (const BotRecord &bot : *m_bots)
            if (bot.id == id)
                return bot;
    return std::nullopt;
}

void BotsPaneState::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void BotsPaneState::load() {
    // Unlike the actions below, a load may start while the page is busy; it then overtakes the
    // work under way.
    if (!m_disposed)
        fireAndForget(loadBots(), u"bots load"_s);
}

void BotsPaneState::create() {
    // The page is not busy while the name dialog is open, so a second call asks again and the
    // first ends without a name.
    if (!m_disposed && !m_busy)
        fireAndForget(createBot(), u"bot create"_s);
}

void BotsPaneState::rotate(const QString &botId) {
    if (!m_disposed && !m_busy)
        fireAndForget(rotateKey(botId), u"bot key"_s);
}

void BotsPaneState::revoke(const QString &botId) {
    if (!m_disposed && !m_busy)
        fireAndForget(revokeBot(botId), u"bot delete"_s);
}

QCoro::Task<void> BotsPaneState::loadBots() {
    QPointer<BotsPaneState> self = this;
    const std::optional<QString> token = m_services.token ? m_services.token() : std::nullopt;
    if (!token || !m_api)
        co_return;
    // Taken before the wait, so a second load makes this one's result stale even if this one
    // finishes last.
    const int generation = ++m_generation;
    m_busy = true;
    m_error.reset();
    Q_EMIT changed();
    std::optional<std::vector<BotRecord>> bots;
    std::optional<QString> failure;
    try {
        auto listing = m_api->list(*token);
        bots = active(co_await std::move(listing));
    } catch (const BotsApiException &error) {
        // The interface's own message is shown as it is; other exceptions get a general text.
        failure = error.message();
    } catch (const std::exception &) {
        failure = u"Не удалось загрузить ботов"_s;
    }
    // `self` comes first, since the page may be gone after the wait. A stale load also leaves the
    // busy flag to whatever overtook it.
    if (!self || !self->current(generation))
        co_return;
    // A failed load keeps the bots already held and only sets the error.
    if (bots)
        self->m_bots = std::move(bots);
    self->m_error = failure;
    self->m_busy = false;
    Q_EMIT self->changed();
}

QCoro::Task<void> BotsPaneState::createBot() {
    QPointer<BotsPaneState> self = this;
    auto asking = askName();
    const std::optional<QString> answer = co_await std::move(asking);
    // No generation is taken yet, so only destruction and disposal are tested here.
    if (!self || self->m_disposed)
        co_return;
    const QString name = answer.value_or(QString()).trimmed();
    const std::optional<QString> token =
        self->m_services.token ? self->m_services.token() : std::nullopt;
    const std::optional<QString> workspace = self->m_workspaceId;
    if (name.isEmpty() || !token || !self->m_api)
        co_return;
    const int generation = ++self->m_generation;
    self->setBusy(true);
    std::optional<CreatedBot> created;
    try {
        auto creating = self->m_api->create(newCommandId(), name, *token);
        created = co_await std::move(creating);
    } catch (const std::exception &) {
        // No bot made: the failure toast below tells it.
    }
    if (!self || !self->current(generation))
        co_return;
    if (!created) {
        Q_EMIT self->toastRequested(u"Не удалось создать бота"_s, int(AppToastTone::Neutral));
        self->setBusy(false);
        co_return;
    }
    if (self->m_workspaceId != workspace)
        co_return;
    // The list may not have loaded yet; the new bot then starts one.
    std::vector<BotRecord> bots = self->m_bots.value_or(std::vector<BotRecord>());
    bots.push_back(created->bot);
    self->m_bots = std::move(bots);
    Q_EMIT self->changed();
    // Busy while the key is on screen: no second action meanwhile.
    auto showing = self->showKey(created->bot.name, created->token);
    // Drops this coroutine's copy of the key, so it is not held here while the dialog is open.
    created.reset();
    co_await std::move(showing);
    if (self && self->current(generation))
        self->setBusy(false);
}

// The id is taken by value because the coroutine outlives the call that passed it.
QCoro::Task<void> BotsPaneState::rotateKey(QString botId) {
    QPointer<BotsPaneState> self = this;
    // A copy of the record, as its name is needed after the wait, when the list may have been
    // replaced.
    const std::optional<BotRecord> bot = botById(botId);
    const std::optional<QString> token = m_services.token ? m_services.token() : std::nullopt;
    const std::optional<QString> workspace = m_workspaceId;
    if (!bot || !token || !m_api)
        co_return;
    const int generation = ++m_generation;
    setBusy(true);
    std::optional<QString> key;
    try {
        auto rotating = m_api->rotate(botId, newCommandId(), *token);
        key = co_await std::move(rotating);
    } catch (const std::exception &) {
        // No new key: the failure toast below tells it.
    }
    if (!self || !self->current(generation))
        co_return;
    if (!key) {
        Q_EMIT self->toastRequested(u"Не удалось обновить ключ"_s, int(AppToastTone::Neutral));
        self->setBusy(false);
        co_return;
    }
    if (self->m_workspaceId != workspace)
        co_return;
    auto showing = self->showKey(bot->name, *key);
    key.reset();
    co_await std::move(showing);
    if (self && self->current(generation))
        self->setBusy(false);
}

QCoro::Task<void> BotsPaneState::revokeBot(QString botId) {
    QPointer<BotsPaneState> self = this;
    const std::optional<BotRecord> bot = botById(botId);
    if (!bot)
        co_return;
    auto asking = askDelete(u"Удалить «"_s + bot->name + u"»?"_s);
    const bool confirmed = co_await std::move(asking);
    if (!self || self->m_disposed || !confirmed)
        co_return;
    // Read after the confirmation, since the session may have changed while the dialog was open.
    const std::optional<QString> token =
        self->m_services.token ? self->m_services.token() : std::nullopt;
    const std::optional<QString> workspace = self->m_workspaceId;
    if (!token || !self->m_api)
        co_return;
    const int generation = ++self->m_generation;
    self->setBusy(true);
    bool revoked = false;
    try {
        auto revoking = self->m_api->revoke(botId, newCommandId(), *token);
        co_await std::move(revoking);
        revoked = true;
    } catch (const std::exception &) {
        // Not revoked: the failure toast below tells it.
    }
    if (!self || !self->current(generation))
        co_return;
    if (!revoked)
        Q_EMIT self->toastRequested(u"Не удалось удалить бота"_s, int(AppToastTone::Neutral));
    else if (self->m_workspaceId == workspace && self->m_bots)
        std::erase_if(*self->m_bots, [&](const BotRecord &item) { return item.id == botId; });
    // The flag is set directly so that one signal covers both it and the shortened list.
    self->m_busy = false;
    Q_EMIT self->changed();
}

QCoro::Task<std::optional<QString>> BotsPaneState::askName() {
    // The promise must exist before the signal: a directly connected dialog may answer while the
    // signal is still being emitted.
    QFuture<std::optional<QString>> answer = ask(m_name);
    Q_EMIT nameAsked();
    co_await answer;
    // A future that ended without a result, such as a cancelled one, counts as a refusal; reading
    // its result would be invalid.
    co_return answer.resultCount() > 0 ? answer.result() : std::nullopt;
}

QCoro::Task<bool> BotsPaneState::askDelete(QString title) {
    QFuture<bool> answer = ask(m_delete);
    Q_EMIT deleteAsked(title);
    co_await answer;
    co_return answer.resultCount() > 0 && answer.result();
}

QCoro::Task<void> BotsPaneState::showKey(QString title, QString key) {
    QFuture<bool> closed = ask(m_keyClosed);
    Q_EMIT keyShown(u"Ключ для "_s + title, key);
    co_await closed;
}

void BotsPaneState::answerName(const QString &name, bool given) {
    // Cancelling gives none and an empty field gives an empty name; `createBot` stops on either.
    settle(m_name, given ? std::optional(name) : std::nullopt);
}

void BotsPaneState::answerDelete(bool confirmed) {
    settle(m_delete, confirmed);
}

void BotsPaneState::keyDialogClosed() {
    settle(m_keyClosed, true);
}

} // namespace velmorix
