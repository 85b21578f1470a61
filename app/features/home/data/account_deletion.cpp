/*
 * Runs account deletion as one coroutine that reaches dialogs and toasts through its ports. The
 * repository is held by a guarded pointer and checked again after waits, since it may go away
 * while a dialog or request is pending.
 */
#include "features/home/data/account_deletion.h"

#include "features/auth/domain/auth_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString reauthenticate = u"reauthentication_required"_s;

} // namespace

QCoro::Task<void> AccountDeletion::run(QPointer<AuthRepository> auth, Ports ports) {
    auto asking = ports.confirm();
    if (!co_await std::move(asking) || !auth)
        co_return;
    try {
        auto deleting = auth->deleteAccount();
        co_await std::move(deleting);
        co_return;
    } catch (const CredentialsException &error) {
        // Only the demand for a fresh sign-in passes this point. It leaves the handler first
        // because a coroutine cannot await inside a catch block.
        if (error.code() != reauthenticate) {
            ports.failureToast(error.message());
            co_return;
        }
    }
    if (!auth || !ports.shown())
        co_return;
    auto prompting = ports.askPassword();
    const std::optional<QString> password = co_await std::move(prompting);
    if (!password || password->isEmpty() || !auth)
        co_return;
    QString email;
    if (const auto *signedIn = std::get_if<Authenticated>(&auth->state());
        signedIn && signedIn->context)
        email = signedIn->context->user.email.value_or(QString());
    try {
        // The password goes as typed, blanks included.
        auto signingIn = auth->signInWithPassword(email, *password);
        co_await std::move(signingIn);
        if (!auth)
            co_return;
        auto deleting = auth->deleteAccount();
        co_await std::move(deleting);
    } catch (const CredentialsException &error) {
        // A second demand for a fresh sign-in is shown like other errors, so the password is asked
        // once.
        ports.failureToast(error.message());
    }
}

} // namespace velmorix
