#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

namespace velmorix {

// Links the desktop opens the application with: the one it was started with
// and every later one that a second launch hands over. The host feeds it; the
// app reads it (and parses invitations itself).
class AppLinkSource final : public QObject {
    Q_OBJECT
public:
    explicit AppLinkSource(QObject *parent = nullptr);

    // The link that started the application, once: later calls answer none.
    [[nodiscard]] std::optional<QUrl> takeInitial();

    // Called by the host: the link the process was started with is kept for
    // takeInitial, a later one is announced through linkReceived.
    void deliver(const QUrl &link, bool atStartup);

Q_SIGNALS:
    void linkReceived(const QUrl &link);

private:
    std::optional<QUrl> m_initial;
};

} // namespace velmorix
