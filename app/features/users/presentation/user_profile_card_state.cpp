/*
 * Runs the single refresh behind a person's card and turns its result into display state. The
 * inputs are set first; start then passes the directory and the id to the coroutine read, which
 * ends in a fresh person, a gone person or a failed refresh. Until then, and after a failure, the
 * card shows the initial user.
 */
#include "user_profile_card_state.h"

#include "core/async.h"
#include "features/users/data/users_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QString trimmedOf(const std::optional<QString> &value) {
    return value ? value->trimmed() : QString();
}

} // namespace

UserProfileCardState::UserProfileCardState(QObject *parent)
    : QObject(parent) {
}

void UserProfileCardState::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    m_directory = directory;
    Q_EMIT inputsChanged();
}

void UserProfileCardState::setUserId(const QString &id) {
    if (m_userId == id)
        return;
    m_userId = id;
    Q_EMIT inputsChanged();
}

// Once start has run, a new initial user no longer replaces what is shown, so an older row cannot
// overwrite the fresh answer.
void UserProfileCardState::setInitialUser(const UserRowView &user) {
    m_initial = user;
    if (!m_started)
        m_shown = user;
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

// Gone is tested first because it is final; an empty error falls back to the general text.
QString UserProfileCardState::unavailableText() const {
    if (m_gone)
        return u"Этого человека больше нет в рабочем пространстве"_s;
    if (m_loading)
        return u"Загружаем…"_s;
    return m_error.isEmpty() ? u"Не удалось загрузить профиль"_s : m_error;
}

QString UserProfileCardState::jobTitle() const {
    return m_shown.user() ? trimmedOf(m_shown.user()->jobTitle()) : QString();
}

QString UserProfileCardState::about() const {
    return m_shown.user() ? trimmedOf(m_shown.user()->about()) : QString();
}

QString UserProfileCardState::email() const {
    return m_shown.user() ? trimmedOf(m_shown.user()->email()) : QString();
}

void UserProfileCardState::start() {
    if (m_started)
        return;
    m_started = true;
    // Directory and id are taken as they are now; setting them later does not start another read.
    fireAndForget(read(m_directory, m_userId), u"profile card: read"_s);
}

QCoro::Task<void> UserProfileCardState::read(QPointer<UserDirectoryStore> directory, QString id) {
    QPointer<UserProfileCardState> self(this);
    UserDirectoryStore::RereadOutcome outcome;
    bool failed = false;
    QString error;
    if (!directory) {
        failed = true;
    } else {
        try {
            auto reread = directory->rereadOutcome(id);
            outcome = co_await std::move(reread);
        } catch (const UsersApiException &e) {
            failed = true;
            error = e.message();
        } catch (const std::exception &) {
            // Whatever went wrong, the card must not stay on "Загружаем…".
            failed = true;
        }
    }
    // The card may be closed during the wait, so members are touched only after this check.
    if (!self)
        co_return;
    m_loading = false;
    if (failed) {
        m_failed = true;
        m_error = error;
    } else if (outcome.user) {
        m_shown = UserRowView(*outcome.user);
    } else if (outcome.miss == UserDirectoryStore::RereadMiss::gone) {
        m_gone = true;
        // Dropping the person makes hasUser false, so old details do not stay beside the notice.
        // The failure branches keep them.
        m_shown = UserRowView();
    } else {
        // No session (or a 401): not "gone", only not refreshed.
        m_failed = true;
    }
    Q_EMIT changed();
}

} // namespace velmorix
