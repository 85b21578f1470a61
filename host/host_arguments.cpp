/*
 * Sorts a launch's arguments into a quit flag and a list of links in their given order; anything
 * else is dropped without an error, and both kinds may come together.
 */
#include "host_arguments.h"

using namespace Qt::StringLiterals;

namespace velmorix {

HostArguments parseHostArguments(const QStringList &arguments) {
    HostArguments result;
    for (const QString &argument : arguments) {
        if (argument == u"--quit") {
            result.quit = true;
            continue;
        }
        const QUrl url(argument, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"velmorix" || scheme == u"https"))
            result.links.append(url);
    }
    return result;
}

} // namespace velmorix
