/*
 * Assembles the update feed's HTTPS URL around a host macro and returns the signature key from
 * another macro, both as UTF-8.
 */
#include "update_settings.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QUrl UpdateSettings::feedUrl() {
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(QString::fromUtf8(VELMORIX_UPDATE_FEED_HOST));
    url.setPath(u"/downloads/windows/appcast.xml"_s);
    return url;
}

QString UpdateSettings::publicKey() {
    return QString::fromUtf8(VELMORIX_UPDATE_PUBLIC_KEY);
}

} // namespace velmorix
