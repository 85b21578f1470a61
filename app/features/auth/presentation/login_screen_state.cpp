/*
 * Drives sign-in, registration and password reset as a small state machine over one set of inputs.
 * A public action checks its guard and hands a static coroutine to run, which holds the busy flag,
 * awaits the repository call and turns exceptions into the shown error. The coroutine moves to the
 * next step through go or startChallenge, and the latter also starts the resend countdown. A
 * challenge must exist before a code can be submitted, and a proof before registration can be
 * completed.
 */
#include "login_screen_state.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/ui/otp_rule.h"
#include "features/auth/domain/auth_exception.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QString somethingWentWrong() {
    return u"Что-то пошло не так"_s;
}

} // namespace

LoginScreenState::LoginScreenState(QObject *parent)
    : QObject(parent) {
    // Sets only the interval; countdown starts the timer when there is something to wait for.
    m_tick.setInterval(std::chrono::seconds(1));
    connect(&m_tick, &QTimer::timeout, this, &LoginScreenState::onTick);
}

LoginScreenState::~LoginScreenState() = default;

void LoginScreenState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    Q_EMIT authChanged();
}

QString LoginScreenState::stepName() const {
    switch (m_step) {
    case Email:
        return u"email"_s;
    case Password:
        return u"password"_s;
    case Otp:
        return u"otp"_s;
    case Details:
        return u"details"_s;
    case Reset:
        return u"reset"_s;
    }
    return {};
}

void LoginScreenState::setEmail(const QString &text) {
    if (text == m_email)
        return;
    m_email = text;
    inputChanged();
}

void LoginScreenState::setPassword(const QString &text) {
    if (text == m_password)
        return;
    m_password = text;
    inputChanged();
}

void LoginScreenState::setConfirmation(const QString &text) {
    if (text == m_confirmation)
        return;
    m_confirmation = text;
    inputChanged();
}

void LoginScreenState::setCode(const QString &text) {
    if (text == m_code)
        return;
    m_code = text;
    inputChanged();
}

void LoginScreenState::setDisplayName(const QString &text) {
    if (text == m_displayName)
        return;
    m_displayName = text;
    inputChanged();
}

bool LoginScreenState::canSubmit() const {
    switch (m_step) {
    case Email:
        // A light check that leaves real validation to the server: "a@" passes, "a" does not.
        return m_email.trimmed().contains(u'@');
    case Password:
        return !m_password.isEmpty();
    case Otp:
        return OtpRule::isComplete(m_code);
    case Details:
        // Demands an exact match of both passwords, while Reset below has no confirmation to
        // compare.
        return !m_displayName.trimmed().isEmpty() && m_password.size() >= minimumNewPassword &&
               m_confirmation == m_password;
    case Reset:
        return OtpRule::isComplete(m_code) && m_password.size() >= minimumNewPassword;
    }
    return false;
}

QString LoginScreenState::submitLabel() const {
    switch (m_step) {
    case Email:
        return u"Продолжить"_s;
    case Password:
        return u"Войти"_s;
    case Otp:
        return u"Подтвердить"_s;
    case Details:
        return u"Создать аккаунт"_s;
    case Reset:
        return u"Сохранить пароль"_s;
    }
    return {};
}

QString LoginScreenState::stepTitle() const {
    if (m_step == Otp)
        return u"Подтверждение почты"_s;
    if (m_step == Details)
        return u"Создание аккаунта"_s;
    return {};
}

QString LoginScreenState::resendLabel() const {
    // With 12 seconds left the label ends in "12 с"; at 0 it becomes the plain resend text.
    if (m_secondsLeft < 1)
        return u"Отправить код ещё раз"_s;
    return u"Отправить ещё раз через "_s + QString::number(m_secondsLeft) + u" с"_s;
}

bool LoginScreenState::passwordConfirmationIsReady() const {
    // Holds the mismatch hint back until the second input is at least as long as the first. With a
    // 12-character password, 5 characters of confirmation give no hint yet; 12 differing ones do.
    return m_password.size() >= minimumNewPassword && m_confirmation.size() >= m_password.size();
}

std::optional<QString> LoginScreenState::errorMessageFor(Step step) const {
    // A failure belongs to the current step only and wins over the mismatch hint, which is
    // computed from the inputs and never stored.
    if (step == m_step && m_error)
        return m_error;
    if (step == Details && passwordConfirmationIsReady() && m_confirmation != m_password)
        return u"Пароли не совпадают. Проверьте оба поля"_s;
    return std::nullopt;
}

QString LoginScreenState::subtitleFor(Step step) const {
    switch (step) {
    case Email:
        return {};
    case Password:
        return m_email.trimmed();
    case Otp:
    case Reset:
        return u"Код отправлен на "_s + m_email.trimmed();
    case Details:
        return u"Введите имя и придумайте пароль — минимум 10 символов"_s;
    }
    return {};
}

AuthRepository &LoginScreenState::repository() const {
    // Checked at each use, because the QPointer can become null after setAuth when the repository
    // is destroyed.
    if (!m_auth)
        throw StateError("the sign-in screen has no auth repository");
    return *m_auth;
}

void LoginScreenState::submit() {
    if (!submitEnabled())
        return;
    switch (m_step) {
    case Email:
        fireAndForget(run(&LoginScreenState::doSubmitEmail), u"login: e-mail"_s);
        break;
    case Password:
        fireAndForget(run(&LoginScreenState::doSubmitPassword), u"login: password"_s);
        break;
    case Otp:
    // Both steps send a code; doSubmitCode looks at m_step to choose the call.
    case Reset:
        fireAndForget(run(&LoginScreenState::doSubmitCode), u"login: code"_s);
        break;
    case Details:
        fireAndForget(run(&LoginScreenState::doSubmitDetails), u"login: details"_s);
        break;
    }
}

void LoginScreenState::submitGoogle() {
    // Needs no valid input, so unlike submit it does not ask canSubmit.
    if (m_busy)
        return;
    fireAndForget(runGoogle(), u"login: google"_s);
}

void LoginScreenState::forgotPassword() {
    if (m_busy)
        return;
    fireAndForget(run(&LoginScreenState::doForgotPassword), u"login: forgot password"_s);
}

void LoginScreenState::resend() {
    // Without a challenge there is no id to resend for, so the request is not started at all.
    if (!resendEnabled() || !m_challenge)
        return;
    fireAndForget(run(&LoginScreenState::doResend), u"login: resend"_s);
}

void LoginScreenState::restart() {
    // Refused during a request, whose completion would otherwise move the freshly reset form to
    // another step.
    if (m_busy)
        return;
    m_tick.stop();
    m_challenge.reset();
    m_proof.reset();
    // The e-mail and the display name are kept, so the user can correct an address instead of
    // retyping it.
    m_password.clear();
    m_confirmation.clear();
    m_code.clear();
    m_step = Email;
    m_error.reset();
    m_secondsLeft = 0;
    m_passwordShown = false;
    m_confirmationShown = false;
    Q_EMIT changed();
}

void LoginScreenState::togglePasswordShown() {
    m_passwordShown = !m_passwordShown;
    Q_EMIT changed();
}

void LoginScreenState::toggleConfirmationShown() {
    m_confirmationShown = !m_confirmationShown;
    Q_EMIT changed();
}

QCoro::Task<void> LoginScreenState::run(Action action) {
    // Second guard after the public methods: two actions must not overlap, as they share m_error,
    // m_challenge and m_step.
    if (m_busy)
        co_return;
    QPointer<LoginScreenState> self(this);
    m_busy = true;
    m_error.reset();
    Q_EMIT changed();
    std::optional<QString> failure;
    std::optional<std::chrono::seconds> retryAfter;
    try {
        // The action gets a QPointer rather than this, so it can notice after its own await that
        // the screen is gone.
        auto task = action(self);
        co_await std::move(task);
    } catch (const CredentialsException &e) {
        failure = e.message();
        // Only a CredentialsException can carry a wait; other exceptions show the general text and
        // leave the countdown alone.
        retryAfter = e.retryAfter();
    } catch (const std::exception &e) {
        qWarning("sign-in step failed: %s", e.what());
        failure = somethingWentWrong();
    }
    // The screen may have been destroyed while the action was suspended, so this precedes any use
    // of members.
    if (!self)
        co_return;
    if (failure) {
        m_error = failure;
        Q_EMIT changed();
        // Reuses the resend countdown: a wait of 30 seconds disables resend for 30 ticks, while
        // submit stays available.
        if (retryAfter)
            countdown(int(retryAfter->count()));
    }
    // Cleared only after the action has finished, so a step change made inside it happens while
    // the form is still locked.
    m_busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> LoginScreenState::runGoogle() {
    QPointer<LoginScreenState> self(this);
    // Raised before run sets m_busy, so submitProgress stays false and the main button shows no
    // progress for a Google sign-in.
    m_googleBusy = true;
    Q_EMIT changed();
    // run catches standard exceptions itself, so a failed sign-in still reaches the reset of
    // m_googleBusy below.
    auto task = run(&LoginScreenState::doGoogle);
    co_await std::move(task);
    if (!self)
        co_return;
    m_googleBusy = false;
    Q_EMIT changed();
}

QCoro::Task<void> LoginScreenState::doSubmitEmail(QPointer<LoginScreenState> self) {
    // Taken before the call, since the input may be edited while the request is in flight.
    const QString email = self->m_email;
    auto task = self->repository().startEmail(email);
    const EmailStart start = co_await std::move(task);
    if (!self)
        co_return;
    switch (start.next) {
    case EmailNextStep::password:
        self->go(Password);
        break;
    case EmailNextStep::otp:
        self->startChallenge(start.challenge, Otp);
        break;
    case EmailNextStep::unknown:
        // Thrown to run, which shows the message and leaves the step unchanged.
        throw CredentialsException(u"Обновите приложение, чтобы продолжить"_s, std::nullopt,
                                   std::nullopt, u"unknown next step from /v1/auth/email/start"_s);
    }
}

// Touches nothing after the await, so self needs no second check here.
QCoro::Task<void> LoginScreenState::doSubmitPassword(QPointer<LoginScreenState> self) {
    const QString email = self->m_email;
    const QString password = self->m_password;
    auto task = self->repository().signInWithPassword(email, password);
    co_await std::move(task);
}

QCoro::Task<void> LoginScreenState::doSubmitCode(QPointer<LoginScreenState> self) {
    if (!self->m_challenge)
        co_return;
    const QString challengeId = self->m_challenge->challengeId;
    const QString code = self->m_code;
    // Reset sends code and new password together and is done. Otp only verifies the code and gets
    // a proof that the Details step spends.
    if (self->m_step == Reset) {
        const QString password = self->m_password;
        auto task = self->repository().resetPassword(challengeId, code, password);
        co_await std::move(task);
        co_return;
    }
    auto task = self->repository().verifyOtp(challengeId, code);
    RegistrationProof proof = co_await std::move(task);
    if (!self)
        co_return;
    // Stored before go, because Details cannot be submitted without it.
    self->m_proof = std::move(proof);
    self->go(Details);
}

QCoro::Task<void> LoginScreenState::doSubmitDetails(QPointer<LoginScreenState> self) {
    if (!self->m_proof)
        co_return;
    const QString name = self->m_displayName;
    const QString password = self->m_password;
    // The registration token ties this call to the code verified earlier, so the e-mail is not
    // sent again.
    const QString token = self->m_proof->registrationToken;
    auto task = self->repository().completeRegistration(name, password, token);
    co_await std::move(task);
}

QCoro::Task<void> LoginScreenState::doForgotPassword(QPointer<LoginScreenState> self) {
    const QString email = self->m_email;
    auto task = self->repository().forgotPassword(email);
    OtpChallenge challenge = co_await std::move(task);
    if (!self)
        co_return;
    // m_password serves several steps; clearing it keeps an old attempt from appearing as the new
    // password on the Reset step.
    self->m_password.clear();
    self->m_confirmation.clear();
    self->startChallenge(std::move(challenge), Reset);
}

QCoro::Task<void> LoginScreenState::doResend(QPointer<LoginScreenState> self) {
    if (!self->m_challenge)
        co_return;
    const QString challengeId = self->m_challenge->challengeId;
    const bool reset = self->m_step == Reset;
    AuthRepository &repo = self->repository();
    // The two flows have separate resend calls, though both take a challenge id and return a fresh
    // challenge.
    auto task = reset ? repo.resendPasswordCode(challengeId) : repo.resendOtp(challengeId);
    OtpChallenge challenge = co_await std::move(task);
    if (!self)
        co_return;
    // A code typed for the previous challenge is dropped; the step itself stays the same.
    self->m_code.clear();
    self->startChallenge(std::move(challenge), self->m_step);
}

QCoro::Task<void> LoginScreenState::doGoogle(QPointer<LoginScreenState> self) {
    auto task = self->repository().signInWithGoogle();
    co_await std::move(task);
}

void LoginScreenState::countdown(int seconds) {
    // Stopping first lets a new wait replace a running one with a full first interval. Zero or
    // less leaves the timer stopped and resend enabled.
    m_tick.stop();
    m_secondsLeft = seconds;
    Q_EMIT changed();
    if (seconds > 0)
        m_tick.start();
}

void LoginScreenState::onTick() {
    // From 2 the ticks give 1, then 0, and the tick that reaches 0 stops the timer.
    --m_secondsLeft;
    if (m_secondsLeft <= 0)
        m_tick.stop();
    Q_EMIT changed();
}

void LoginScreenState::startChallenge(std::optional<OtpChallenge> challenge, Step step) {
    // With no challenge the step, the error and the countdown stay as they were.
    if (!challenge)
        return;
    // Read before the move below, after which the parameter's contents must not be used.
    const int wait = int(challenge->retryAfter.count());
    m_challenge = std::move(challenge);
    go(step);
    countdown(wait);
}

void LoginScreenState::go(Step step) {
    m_step = step;
    // An error belongs to the step that raised it. Inputs are left alone; callers clear those that
    // must not carry over.
    m_error.reset();
    Q_EMIT changed();
}

void LoginScreenState::inputChanged() {
    m_error.reset();
    Q_EMIT changed();
}

} // namespace velmorix
