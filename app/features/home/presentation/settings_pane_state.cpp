/*
 * Derives the settings overview from the signed-in session and the profile, and runs account
 * deletion as a coroutine that pauses for the user's answers. Getters compute their values on each
 * call, and the sources' `changed` signals are forwarded so that views read them again. Each
 * deletion question parks a promise in a member, emits a signal and waits; the matching answer
 * method, a newer question of the same kind or `dispose` settles it.
 */
#include "features/home/presentation/settings_pane_state.h"

#include "core/async.h"
#include "features/home/data/account_deletion.h"

#include <QCoroFuture>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

template<typename T> void settle(std::shared_ptr<QPromise<T>> &pending, T value) {
    if (!pending)
        return;
    // The slot is emptied before the result is published, so a second answer finds nothing, and
    // code reacting to the result can park a new question there.
    auto promise = std::exchange(pending, nullptr);
    promise->addResult(std::move(value));
    promise->finish();
}

// The refusal is a value-initialised T: false, or none.
template<typename T> QFuture<T> ask(std::shared_ptr<QPromise<T>> &pending) {
    // One dialog at a time: a new question refuses the earlier one.
    settle(pending, T{});
    pending = std::make_shared<QPromise<T>>();
    pending->start();
    return pending->future();
}

} // namespace

SettingsPaneState::SettingsPaneState(QObject *parent)
    : QObject(parent) {
}

// Disposing here answers questions still open, so a waiting deletion flow is not left hanging.
SettingsPaneState::~SettingsPaneState() {
    dispose();
}

void SettingsPaneState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    // Without this the previous repository would keep triggering `changed`.
    disconnect(m_authChanged);
    m_auth = auth;
    if (auth)
        m_authChanged = connect(auth, &AuthRepository::changed, this, &SettingsPaneState::changed);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void SettingsPaneState::setProfile(ProfileStore *profile) {
    if (m_profile == profile)
        return;
    disconnect(m_profileChanged);
    m_profile = profile;
    if (profile)
        m_profileChanged =
            connect(profile, &ProfileStore::changed, this, &SettingsPaneState::changed);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

// The pointer leads into the repository's own state, so use it at once and do not keep it across a
// state change. Null without a repository, a signed-in state or a context.
const SessionContext *SettingsPaneState::context() const {
    if (!m_auth)
        return nullptr;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context ? &*signedIn->context : nullptr;
}

SettingsHeader SettingsPaneState::header() const {
    const SessionContext *current = context();
    return settingsHeader(m_profile ? m_profile->profile() : std::nullopt,
                          current ? std::optional(current->user) : std::nullopt);
}

std::optional<WorkspaceItem> SettingsPaneState::workspace() const {
    return workspaceItem(context());
}

QString SettingsPaneState::workspaceName() const {
    const auto item = workspace();
    return item ? item->name : QString();
}

QString SettingsPaneState::workspaceBadge() const {
    const auto item = workspace();
    return item ? item->badge : QString();
}

QString SettingsPaneState::workspaceRole() const {
    const auto item = workspace();
    return item ? item->role : QString();
}

bool SettingsPaneState::showsMembers() const {
    const SessionContext *current = context();
    return current && current->canAdministerMembers();
}

// Four sections are fixed; "members" comes last, as a fifth, when allowed.
QVariantList SettingsPaneState::menu() const {
    auto item = [](const QString &section, const QString &title, int icon) {
        return QVariantMap{
            {u"section"_s, section}, {u"title"_s, title}, {u"iconCodePoint"_s, icon}};
    };
    QVariantList items{item(u"profile"_s, u"Профиль"_s, 0xE19F),
                       item(u"password"_s, u"Пароль"_s, 0xE10B),
                       item(u"notifications"_s, u"Уведомления"_s, 0xE059),
                       item(u"appearance"_s, u"Оформление"_s, 0xE1DD)};
    // The updater never starts on this platform, so "Проверить обновления"
    // is never offered.
    if (showsMembers())
        items << item(u"members"_s, u"Участники"_s, 0xE1A4);
    return items;
}

void SettingsPaneState::signOut() {
    if (m_auth)
        fireAndForget(m_auth->signOut(), u"sign out"_s);
}

void SettingsPaneState::deleteAccount() {
    if (m_disposed || m_deleting || !m_auth)
        return;
    m_deleting = true;
    // The flow can outlive the pane, so each port checks this pointer first.
    QPointer<SettingsPaneState> self = this;
    AccountDeletion::Ports ports;
    ports.confirm = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        // The promise is parked before the signal, so a slot that answers immediately still finds
        // it.
        QFuture<bool> answer = ask(self->m_confirm);
        Q_EMIT self->confirmAsked();
        co_await answer;
        // A promise destroyed unanswered finishes its future without a result; that counts as a
        // refusal.
        co_return answer.resultCount() > 0 && answer.result();
    };
    ports.askPassword = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            co_return std::nullopt;
        QFuture<std::optional<QString>> answer = ask(self->m_password);
        Q_EMIT self->passwordAsked();
        co_await answer;
        co_return answer.resultCount() > 0 ? answer.result() : std::nullopt;
    };
    ports.failureToast = [self](const QString &text) {
        if (self)
            Q_EMIT self->failureToast(text);
    };
    ports.shown = [self] { return self && !self->m_disposed; };
    // The lambda captures nothing: its closure dies when this method returns, while parameters
    // live on in the coroutine.
    auto finish = [](QPointer<SettingsPaneState> self, QPointer<AuthRepository> auth,
                     AccountDeletion::Ports ports) -> QCoro::Task<void> {
        auto running = AccountDeletion::run(std::move(auth), std::move(ports));
        co_await std::move(running);
        if (self)
            self->m_deleting = false;
    };
    fireAndForget(finish(self, m_auth, std::move(ports)), u"account deletion"_s);
}

void SettingsPaneState::answerConfirm(bool confirmed) {
    settle(m_confirm, confirmed);
}

// An empty password with `given` true is still an answer, distinct from cancelling.
void SettingsPaneState::answerPassword(const QString &password, bool given) {
    settle(m_password, given ? std::optional(password) : std::nullopt);
}

void SettingsPaneState::dispose() {
    if (m_disposed)
        return;
    // Set before the questions are refused, so `shown` is already false when the flow resumes.
    m_disposed = true;
    settle(m_confirm, false);
    settle(m_password, std::optional<QString>());
}

} // namespace velmorix
