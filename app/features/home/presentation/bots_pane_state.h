#pragma once

#include "core/ui/toast_messenger.h"
#include "features/bots/data/bots_api.h"
#include "features/home/presentation/home_screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

template<typename T> class QPromise;

namespace velmorix {

// What the bots page reads: its own bots interface, the session token and
// the current workspace. The home screen fills it; tests hand in their own.
struct BotsPaneServices {
    std::function<std::unique_ptr<BotsApi>(BotsApi::WorkspaceIdGetter workspaceId)> makeBots;
    std::function<std::optional<QString>()> token;
    std::function<std::optional<QString>()> workspaceId;
};

// The workspace's bots for an owner or administrator: the list, a new bot
// whose key is shown once, a new key, a deletion. One generation counter
// drops the results of every load or action overtaken by a later one or by
// a workspace switch. A key lives only in the key dialog.
class BotsPaneState : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmorix::HomeScreenState *home READ home WRITE setHome NOTIFY inputsChanged)
    Q_PROPERTY(QString headerLine READ headerLine NOTIFY changed)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // {id, name, detail} per bot, in the order received.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
public:
    explicit BotsPaneState(QObject *parent = nullptr);
    ~BotsPaneState() override;

    [[nodiscard]] HomeScreenState *home() const { return m_home; }
    void setHome(HomeScreenState *home);
    // The C++ path (tests), before `start`.
    void configure(BotsPaneServices services);

    // The first show. Idempotent.
    Q_INVOKABLE void start();
    // A scope the page reads changed: a new workspace empties the page and
    // loads its bots after the frame.
    void scopesChanged();
    // Closes the bots interface; later results are dropped. Idempotent.
    Q_INVOKABLE void dispose();

    // "3 бота в рабочем пространстве", or the invitation without bots.
    [[nodiscard]] QString headerLine() const;
    // "бот", "бота" or "ботов" for a count.
    [[nodiscard]] static QString botNoun(std::int64_t count);
    [[nodiscard]] QString body() const;
    [[nodiscard]] QString errorText() const { return m_error.value_or(QString()); }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QVariantList cards() const;
    [[nodiscard]] const std::optional<std::vector<BotRecord>> &bots() const { return m_bots; }
    // "3 разрешений  •  ID abcdefgh"
    [[nodiscard]] static QString cardDetail(const BotRecord &bot);

    Q_INVOKABLE void load();
    Q_INVOKABLE void create();
    Q_INVOKABLE void rotate(const QString &botId);
    Q_INVOKABLE void revoke(const QString &botId);
    QCoro::Task<void> loadBots();
    QCoro::Task<void> createBot();
    QCoro::Task<void> rotateKey(QString botId);
    QCoro::Task<void> revokeBot(QString botId);

    // The dialogs' answers.
    Q_INVOKABLE void answerName(const QString &name, bool given);
    Q_INVOKABLE void answerDelete(bool confirmed);
    Q_INVOKABLE void keyDialogClosed();

Q_SIGNALS:
    void inputsChanged();
    void changed();
    // Open the new-bot dialog; answer `answerName`.
    void nameAsked();
    // Open the delete dialog; answer `answerDelete`.
    void deleteAsked(const QString &title);
    // Show the key once; answer `keyDialogClosed`.
    void keyShown(const QString &title, const QString &key);
    void toastRequested(const QString &text, int tone);

private:
    void bindHome();
    [[nodiscard]] bool current(int generation) const;
    [[nodiscard]] std::optional<BotRecord> botById(const QString &id) const;
    QCoro::Task<std::optional<QString>> askName();
    QCoro::Task<bool> askDelete(QString title);
    QCoro::Task<void> showKey(QString title, QString key);
    void setBusy(bool busy);

    QPointer<HomeScreenState> m_home;
    BotsPaneServices m_services;
    bool m_configured = false;
    bool m_started = false;
    bool m_disposed = false;
    QMetaObject::Connection m_authChanged;
    std::unique_ptr<BotsApi> m_api;
    std::optional<QString> m_workspaceId;
    int m_generation = 0;
    std::optional<std::vector<BotRecord>> m_bots;
    std::optional<QString> m_error;
    bool m_busy = false;
    std::shared_ptr<QPromise<std::optional<QString>>> m_name;
    std::shared_ptr<QPromise<bool>> m_delete;
    std::shared_ptr<QPromise<bool>> m_keyClosed;
};

} // namespace velmorix
