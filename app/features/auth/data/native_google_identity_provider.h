#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmorix {

struct GoogleSignInConfig {
    // This application's OAuth client, for which the authorization runs.
    QString clientId;
    // The backend's OAuth client, kept beside it for the backend's checks.
    QString serverClientId;
    // Installed-app clients may be issued a secret that is not confidential;
    // sent only when set.
    QString clientSecret;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    // How long the browser may take before the attempt counts as cancelled.
    std::chrono::milliseconds timeLimit = std::chrono::minutes(5);
    // Opens the authorization page in the system browser.
    std::function<bool(const QUrl &)> openBrowser;

    // The values fixed when the application was built, with the desktop's
    // browser.
    static GoogleSignInConfig fromBuild();
};

// Google sign-in through the system browser and a loopback redirect
// (authorization code with PKCE S256 and a checked state). Answers the ID
// token, or none when the user cancels or the time limit passes.
class NativeGoogleIdentityProvider final : public QObject {
    Q_OBJECT
public:
    explicit NativeGoogleIdentityProvider(GoogleSignInConfig config, QObject *parent = nullptr);
    ~NativeGoogleIdentityProvider() override;

    QCoro::Task<std::optional<QString>> authenticate();

    // Ends the attempt in progress as cancelled.
    void cancel();

private:
    struct Attempt;
    void initialise();

    GoogleSignInConfig m_config;
    bool m_initialised = false;
    std::exception_ptr m_initFailure;
    std::shared_ptr<Attempt> m_current;
    QNetworkAccessManager *m_network;
};

} // namespace velmorix
