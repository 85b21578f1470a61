#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

namespace velmorix {

// What a launch asks of the running instance: links to open (invitations)
// and, from the launcher's "Выйти" action, to quit.
struct HostArguments {
    bool quit = false;
    QList<QUrl> links;
};

// Only "velmorix:" and "https:" links pass: a launch never makes the
// application open files or other schemes.
[[nodiscard]] HostArguments parseHostArguments(const QStringList &arguments);

} // namespace velmorix
