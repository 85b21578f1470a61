/*
 * Sends gazebo commands to the backend and hands the results to the host. The four public methods
 * only shape their arguments for run(), which takes the generation and token, awaits the API and
 * checks that the generation is still current before touching the host. Failures end as a message
 * for the user, either the fixed session text or the one gazeboUserError() builds.
 */
#include "gazebo_commands.h"

#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

QString gazeboUserError(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosApiException &e) {
        // Tested first, so that a conflict keeps its own text even when the answer also carries a
        // retry delay.
        if (e.code() == u"gazebo_command_conflict")
            return u"Команда уже использована с другими данными. Измените данные и повторите."_s;
        // With a delay of 30, the message "X" becomes "X. Повторите через 30 с."
        if (e.retryAfterSeconds())
            return e.message() + u". Повторите через "_s + QString::number(*e.retryAfterSeconds()) +
                   u" с."_s;
        return e.message();
    } catch (...) {
        return u"Не удалось выполнить запрос"_s;
    }
}

GazeboCommands::GazeboCommands(Host &host, GazebosApi *api, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_api(api) {
}

GazeboCommands::~GazeboCommands() = default;

QCoro::Task<std::optional<QString>> GazeboCommands::create(Json body) {
    return run(Kind::create, {}, std::move(body));
}
QCoro::Task<std::optional<QString>> GazeboCommands::update(QString gazeboId, Json body) {
    return run(Kind::update, std::move(gazeboId), std::move(body));
}
QCoro::Task<std::optional<QString>> GazeboCommands::updateManagedGroup(QString chatId, Json body) {
    return run(Kind::managed, std::move(chatId), std::move(body));
}
QCoro::Task<std::optional<QString>> GazeboCommands::deleteGazebo(QString gazeboId,
                                                                 QString commandId) {
    // The command id travels in the body to fit run()'s common signature; the remove branch takes
    // it out again.
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    return run(Kind::remove, std::move(gazeboId), std::move(body));
}

QCoro::Task<std::optional<QString>> GazeboCommands::run(Kind kind, QString id, Json body) {
    // Generation and token are both taken before the first await, so the answer is judged against
    // the session that sent the request.
    const std::uint64_t generation = m_host.commandGeneration();
    const auto bearer = m_host.commandToken();
    if (!bearer)
        co_return u"Сессия истекла"_s;
    QPointer<GazeboCommands> self(this);
    try {
        if (kind == Kind::remove) {
            const QString commandId = fromStd(body.value("commandId", std::string()));
            co_await m_api->deleteGazebo(commandId, id, *bearer);
            // The object may be gone after the await, and m_host is reached through it, so self
            // must be tested first. A stale answer counts as dropped, not as a failure.
            if (!self || !m_host.commandCurrent(generation))
                co_return std::nullopt;
            // Awaited inside the try, so a failure here also turns into a user message.
            co_await m_host.dropDeletedGazebo(id, generation);
            co_return std::nullopt;
        }
        std::optional<Gazebo> gazebo;
        if (kind == Kind::create)
            gazebo = co_await m_api->create(std::move(body), *bearer);
        else if (kind == Kind::update)
            gazebo = co_await m_api->update(id, std::move(body), *bearer);
        else
            gazebo = co_await m_api->updateManagedGroup(id, std::move(body), *bearer);
        if (!self || !m_host.commandCurrent(generation))
            co_return std::nullopt;
        m_host.takeCommandGazebo(*gazebo, generation);
        co_return std::nullopt;
    } catch (const GazebosSessionInvalidException &) {
        // Only the call to the host needs the object alive; the message is returned either way.
        if (self)
            m_host.revalidateSession();
        co_return u"Сессия истекла"_s;
    } catch (...) {
        co_return gazeboUserError(std::current_exception());
    }
}

} // namespace velmorix
