#pragma once

#include "features/messages/domain/message.h"
#include "features/messages/domain/thread_controls.h"
#include "thread_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

// What the thread sheet is asked to offer.
struct ThreadSheetOffer {
    bool archive = false;
    bool rename = false;
    std::optional<QString> parentTitle;
};

// The conversation's thread flows: open or start the thread of a message,
// and run the thread commands of a thread chat. The sheets, the menu and the
// owner's callbacks come from outside; a callback that fails becomes the
// toast "Не удалось выполнить действие".
class ConversationThreads : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QCoro::Task<void>(QString threadId)> openThread;
        std::function<QCoro::Task<std::optional<QString>>(QString suggested)> askTitle;
        // The title is none when the user left it empty.
        std::function<QCoro::Task<void>(Message, std::optional<QString>)> startThread;
        std::function<QCoro::Task<std::optional<QString>>(QString current)> askRename;
        std::function<QCoro::Task<std::optional<ThreadChoice>>(ThreadSheetOffer)> showSheet;
        std::optional<ThreadControls> controls;
        QString chatTitle;
    };

    explicit ConversationThreads(Hooks hooks, QObject *parent = nullptr);

    // The message whose thread is being created, if any.
    [[nodiscard]] const std::optional<QString> &threadStarting() const { return m_starting; }
    [[nodiscard]] bool menuOpen() const { return m_menuOpen; }

    QCoro::Task<void> thread(Message message);
    QCoro::Task<void> actOnThread(ThreadChoice choice);
    QCoro::Task<void> openThreadSheet();
    // Opens the anchored thread menu, or closes it when open.
    void toggleThreadMenu();
    void dispose();

Q_SIGNALS:
    void toastRequested(const QString &text, int tone);
    void changed();

private:
    void failed(const std::optional<QString> &error);
    void callbackFailed(const std::exception &error);

    Hooks m_hooks;
    std::optional<QString> m_starting;
    bool m_menuOpen = false;
    bool m_disposed = false;
};

} // namespace velmorix
