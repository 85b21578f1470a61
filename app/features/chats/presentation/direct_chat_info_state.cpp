/*
 * Derives what a direct chat's information screen shows from the chat row, the directory's user
 * and the profile flags. Derived values are not stored: setters emit one shared changed signal and
 * getters compute on reading, preferring the user over the chat row. Actions enter through run()
 * as script functions, and their outcome, immediate or promised, ends in a failure toast plus
 * failureShown, or in silence on success.
 */
#include "direct_chat_info_state.h"

#include "core/ui/toasts.h"
#include "features/attachments/presentation/photo_viewer_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Folds an absent value and a blank one into the same empty string, so callers need only
// isEmpty().
QString trimmedOf(const std::optional<QString> &value) {
    return value ? value->trimmed() : QString();
}

const QString actionFailed = u"Не удалось выполнить действие"_s;

} // namespace

DirectChatInfoScreenState::DirectChatInfoScreenState(QObject *parent)
    : QObject(parent) {
}

// Shared by the string setters. Writing an equal value emits nothing, which keeps two-way bindings
// from circling.
void DirectChatInfoScreenState::set(QString &field, const QString &value) {
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void DirectChatInfoScreenState::setCounterpart(const UserRowView &user) {
    // Stored without comparing, so each assignment notifies, even for the same person.
    m_counterpart = user;
    Q_EMIT changed();
}

void DirectChatInfoScreenState::setProfileLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT changed();
}

void DirectChatInfoScreenState::setProfileGone(bool gone) {
    if (m_gone == gone)
        return;
    m_gone = gone;
    Q_EMIT changed();
}

void DirectChatInfoScreenState::setWindowHeight(double height) {
    if (m_windowHeight == height)
        return;
    m_windowHeight = height;
    Q_EMIT changed();
}

QString DirectChatInfoScreenState::name() const {
    // An anonymous user is passed over here, leaving the chat's title and then "Контакт" as the
    // name.
    if (const auto &user = m_counterpart.user(); user && !user->isAnonymous())
        return user->title();
    const QString title = m_chatTitle.trimmed();
    return title.isEmpty() ? u"Контакт"_s : title;
}

QString DirectChatInfoScreenState::initials() const {
    if (const auto &user = m_counterpart.user())
        return UserRowView::initialsOf(*user);
    return UserRowView::initialsOfName(name());
}

QString DirectChatInfoScreenState::avatarId() const {
    return known() ? m_counterpart.id() : m_chatId;
}

// A known person without a photo never falls back to the chat's picture.
QString DirectChatInfoScreenState::avatarPath() const {
    if (const auto &user = m_counterpart.user())
        return trimmedOf(user->avatarUrl());
    return m_chatAvatarUrl.trimmed();
}

QString DirectChatInfoScreenState::presenceLine() const {
    if (const auto &user = m_counterpart.user())
        return UserRowView::presenceSubtitle(*user, QDateTime::currentDateTime());
    return {};
}

QString DirectChatInfoScreenState::jobTitle() const {
    return m_counterpart.user() ? trimmedOf(m_counterpart.user()->jobTitle()) : QString();
}

QString DirectChatInfoScreenState::about() const {
    return m_counterpart.user() ? trimmedOf(m_counterpart.user()->about()) : QString();
}

QString DirectChatInfoScreenState::email() const {
    return m_counterpart.user() ? trimmedOf(m_counterpart.user()->email()) : QString();
}

QString DirectChatInfoScreenState::notice() const {
    // The order is the priority: with loading and an error both set, the answer is "loading", and
    // the error appears once loading ends.
    if (m_loading)
        return u"loading"_s;
    if (m_gone)
        return u"gone"_s;
    if (!m_error.isEmpty())
        return u"error"_s;
    return {};
}

bool DirectChatInfoScreenState::showsDetails() const {
    // Only the about text and the email count; a job title alone does not bring up the details.
    // Loading or an error does not hide them, but a gone profile does.
    return !m_gone && (!about().isEmpty() || !email().isEmpty());
}

bool DirectChatInfoScreenState::showsEmpty() const {
    // A gone profile always has a notice, so it never reads as empty although showsDetails() is
    // false.
    return !showsDetails() && notice().isEmpty();
}

void DirectChatInfoScreenState::openPhoto() {
    const QString path = avatarPath();
    if (!path.isEmpty())
        showPhotoViewer(this, path, name(), std::nullopt);
}

void DirectChatInfoScreenState::run(QJSValue action) {
    if (!action.isCallable())
        return;
    const QJSValue result = action.call();
    // QJSValue::call() returns a thrown exception as an error value instead of throwing in C++. An
    // action that returns an Error object takes this path as well.
    if (result.isError()) {
        showToast(this, actionFailed, std::nullopt, {}, AppToastTone::Failure);
        Q_EMIT failureShown(actionFailed);
        return;
    }
    // A promise: report what it settles with.
    if (result.isObject() && result.property(u"then"_s).isCallable()) {
        QJSEngine *engine = qjsEngine(this);
        // qjsEngine() gives null for an object not tied to an engine; without one no handlers can
        // be attached.
        if (!engine)
            return;
        // Wrapping must not hand this object to the script's collector.
        QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
        // The script wrapper exposes the invokable methods as functions: reportResult becomes the
        // fulfilment handler and reportFailure the rejection handler. The promise itself is passed
        // as `this`, which `then` requires.
        const QJSValue self = engine->newQObject(this);
        QJSValue then = result.property(u"then"_s);
        then.callWithInstance(
            result, {self.property(u"reportResult"_s), self.property(u"reportFailure"_s)});
        return;
    }
    report(result);
}

void DirectChatInfoScreenState::reportResult(const QJSValue &result) {
    report(result);
}

void DirectChatInfoScreenState::reportFailure() {
    // The rejection reason is not used; the user sees the same text as for a throw.
    showToast(this, actionFailed, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(actionFailed);
}

void DirectChatInfoScreenState::report(const QJSValue &result) {
    // Only non-blank text means failure. Undefined, a boolean or a number counts as success and
    // shows nothing.
    if (!result.isString())
        return;
    const QString text = result.toString().trimmed();
    if (text.isEmpty())
        return;
    showToast(this, text, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(text);
}

} // namespace velmorix
