/*
 * Gives QML one object for the whole sign-in flow: typed text goes in through writable properties,
 * and labels, errors and enabled flags come out derived from the current step. Invokable actions
 * start coroutines that share a single busy flag, so one request runs at a time. The challenge and
 * the proof received on the way are private and link one step's answer to the next step's request.
 * The repository must be set before an action is invoked.
 */
#pragma once

#include "features/auth/data/auth_repository.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace velmorix {

// State and flow of the sign-in screen: five steps, one repository call per
// submitted step. It never navigates: a sign-in changes the auth state and
// the router follows.
class LoginScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(Step step READ step NOTIFY changed)
    Q_PROPERTY(QString stepName READ stepName NOTIFY changed)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool googleBusy READ googleBusy NOTIFY changed)
    Q_PROPERTY(bool passwordShown READ passwordShown NOTIFY changed)
    Q_PROPERTY(bool confirmationShown READ confirmationShown NOTIFY changed)
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY changed)
    Q_PROPERTY(bool submitProgress READ submitProgress NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    Q_PROPERTY(QString resendLabel READ resendLabel NOTIFY changed)
    Q_PROPERTY(bool resendEnabled READ resendEnabled NOTIFY changed)
public:
    // Email leads to Password or Otp, and Otp leads to Details. Reset is entered through
    // forgotPassword.
    enum Step { Email, Password, Otp, Details, Reset };
    Q_ENUM(Step)

    static constexpr int minimumNewPassword = 10;

    explicit LoginScreenState(QObject *parent = nullptr);
    ~LoginScreenState() override;

    [[nodiscard]] AuthRepository *auth() const { return m_auth; }
    void setAuth(AuthRepository *auth);

    [[nodiscard]] Step step() const { return m_step; }
    // "_Step.email" style names without the prefix: "email", "password", …
    [[nodiscard]] QString stepName() const;
    [[nodiscard]] const QString &email() const { return m_email; }
    [[nodiscard]] const QString &password() const { return m_password; }
    [[nodiscard]] const QString &confirmation() const { return m_confirmation; }
    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &displayName() const { return m_displayName; }
    // Each edit clears a shown failure message.
    void setEmail(const QString &text);
    void setPassword(const QString &text);
    void setConfirmation(const QString &text);
    void setCode(const QString &text);
    void setDisplayName(const QString &text);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool googleBusy() const { return m_googleBusy; }
    [[nodiscard]] bool passwordShown() const { return m_passwordShown; }
    [[nodiscard]] bool confirmationShown() const { return m_confirmationShown; }
    [[nodiscard]] int secondsLeft() const { return m_secondsLeft; }

    [[nodiscard]] bool canSubmit() const;
    // Both conditions are needed: canSubmit judges the inputs alone and stays true during a
    // request.
    [[nodiscard]] bool submitEnabled() const { return !m_busy && canSubmit(); }
    // Separates the two progress indicators: during a Google sign-in busy is true but this is
    // false.
    [[nodiscard]] bool submitProgress() const { return m_busy && !m_googleBusy; }
    [[nodiscard]] QString submitLabel() const;
    [[nodiscard]] QString subtitle() const { return subtitleFor(m_step); }
    // The band title of the code and details steps, empty elsewhere.
    [[nodiscard]] QString stepTitle() const;
    [[nodiscard]] QString errorText() const { return errorMessageFor(m_step).value_or(QString()); }
    // A failure message (not the mismatch hint) is shown.
    [[nodiscard]] bool hasFailure() const { return m_error.has_value(); }
    [[nodiscard]] QString resendLabel() const;
    // The countdown limits only resending, whether it came from a new challenge or from a failure
    // with a wait.
    [[nodiscard]] bool resendEnabled() const { return !m_busy && m_secondsLeft <= 0; }

    // Says that a comparison is worth showing, not that the passwords match.
    [[nodiscard]] bool passwordConfirmationIsReady() const;
    // Takes a step so that a page can ask for its own text; a stored failure is returned only for
    // the current step.
    [[nodiscard]] std::optional<QString> errorMessageFor(Step step) const;
    [[nodiscard]] QString subtitleFor(Step step) const;

    // The submit action of the current step; nothing while disabled.
    Q_INVOKABLE void submit();
    Q_INVOKABLE void submitGoogle();
    // Uses the e-mail already entered and, on success, moves to Reset with both password inputs
    // emptied.
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void resend();
    // Returns to Email and drops the challenge and proof; ignored while busy.
    Q_INVOKABLE void restart();
    Q_INVOKABLE void togglePasswordShown();
    Q_INVOKABLE void toggleConfirmationShown();

    // Tests shorten the countdown's one-second tick.
    void setTickInterval(std::chrono::milliseconds interval) { m_tick.setInterval(interval); }

Q_SIGNALS:
    void authChanged();
    // Shared by every property but auth, so a single emission makes bindings read them all again.
    void changed();

private:
    using Action = std::function<QCoro::Task<void>(QPointer<LoginScreenState>)>;

    // Wraps each repository action with the busy flag and error handling; actions report failure
    // by throwing.
    QCoro::Task<void> run(Action action);
    QCoro::Task<void> runGoogle();
    // Sets the seconds left and restarts the ticking; a later call replaces the earlier wait.
    void countdown(int seconds);
    // Takes an optional because the answer to the e-mail step need not carry a challenge.
    void startChallenge(std::optional<OtpChallenge> challenge, Step step);
    void go(Step step);
    void inputChanged();
    void onTick();
    AuthRepository &repository() const;

    // The actions are static and take a QPointer, so no hidden this is used after an await. Each
    // must test self again before touching the screen once it has been suspended.
    static QCoro::Task<void> doSubmitEmail(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doSubmitPassword(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doSubmitCode(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doSubmitDetails(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doForgotPassword(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doResend(QPointer<LoginScreenState> self);
    static QCoro::Task<void> doGoogle(QPointer<LoginScreenState> self);

    // Not owned; null before setAuth and again once the repository is destroyed.
    QPointer<AuthRepository> m_auth;
    Step m_step = Email;
    QString m_email;
    // One field for the existing password on Password and the new one on Details and Reset.
    QString m_password;
    QString m_confirmation;
    // Shared by Otp and Reset, and emptied when a new code is requested through resend.
    QString m_code;
    QString m_displayName;
    bool m_busy = false;
    bool m_googleBusy = false;
    bool m_passwordShown = false;
    bool m_confirmationShown = false;
    // Failures of requests only; the mismatch hint is derived on demand and does not count in
    // hasFailure.
    std::optional<QString> m_error;
    // The latest challenge; its id is needed to verify, reset and resend.
    std::optional<OtpChallenge> m_challenge;
    // Set by a verified code and required by the Details step.
    std::optional<RegistrationProof> m_proof;
    int m_secondsLeft = 0;
    // A member, so it is destroyed with the screen and cannot tick afterwards.
    QTimer m_tick;
};

} // namespace velmorix
