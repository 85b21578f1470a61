#pragma once

#include <QSettings>
#include <QUrl>

#include <memory>

namespace velmorix {

// Values fixed when the application is built.
class AppConfig final {
public:
    // The backend origin every HTTP interface joins its "/v1/..." paths to.
    [[nodiscard]] static QUrl apiBaseUrl();
    // The realtime WebSocket address derived from apiBaseUrl.
    [[nodiscard]] static QUrl socketUrl();
    // The product's web domain: https invite links on it or its subdomains
    // reach the app. Empty: no web link does.
    [[nodiscard]] static QString webDomain();
    // "ws" for an "http" origin, "wss" for any other; the path becomes "/ws".
    [[nodiscard]] static QUrl socketUrlFor(const QUrl &apiBaseUrl);
    // The user's preferences file. Named explicitly: without an organisation
    // name Qt refuses to read or write QSettings() at all.
    [[nodiscard]] static std::unique_ptr<QSettings> openPreferences();
};

} // namespace velmorix
