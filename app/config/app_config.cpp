/*
 * Supplies the addresses and the preferences store the application starts from. The HTTP origin
 * and web domain are build-time macros, and the socket address is computed from the origin, so the
 * two cannot drift apart.
 */
#include "app_config.h"

#include "core/private_files.h"

#include <QFileInfo>

namespace velmorix {

QUrl AppConfig::apiBaseUrl() {
    return QUrl(QStringLiteral(VELMORIX_API_BASE_URL));
}

QString AppConfig::webDomain() {
    return QStringLiteral(VELMORIX_WEB_DOMAIN);
}

QUrl AppConfig::socketUrl() {
    return socketUrlFor(apiBaseUrl());
}

QUrl AppConfig::socketUrlFor(const QUrl &apiBaseUrl) {
    QUrl url = apiBaseUrl;
    // Only scheme and path change, so host and port carry over: an https origin on port 8443 gives
    // wss on 8443 with path "/ws".
    url.setScheme(apiBaseUrl.scheme() == u"http" ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/ws"));
    return url;
}

std::unique_ptr<QSettings> AppConfig::openPreferences() {
    auto settings =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QStringLiteral("velmorix"), QStringLiteral("velmorix"));
    // Made owner-only before the first write: QSettings replaces the file
    // keeping the mode it finds.
    const QString file = settings->fileName();
    if (makePrivateDirectory(QFileInfo(file).absolutePath()))
        makePrivateFile(file);
    return settings;
}

} // namespace velmorix
