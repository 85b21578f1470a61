#pragma once

#include "core/json.h"
#include "features/gazebos/domain/gazebo.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace velmorix {

class GazebosApi;

// The Russian message the user sees for a failed gazebo request.
[[nodiscard]] QString gazeboUserError(const std::exception_ptr &failure);

// The gazebo commands of the store: create, update, update a group's
// managed gazebo, delete. Each runs with the session of its start and hands
// its result to the store, unless the store moved on meanwhile. A command
// answers none when done or dropped, else the user's message; it never
// fails.
class GazeboCommands final : public QObject {
    Q_OBJECT
public:
    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual std::uint64_t commandGeneration() const = 0;
        [[nodiscard]] virtual bool commandCurrent(std::uint64_t generation) const = 0;
        [[nodiscard]] virtual std::optional<QString> commandToken() const = 0;
        virtual void revalidateSession() = 0;
        // A gazebo the backend answered a command with.
        virtual void takeCommandGazebo(const Gazebo &gazebo, std::uint64_t generation) = 0;
        // A gazebo the backend deleted; done once the cache has it.
        virtual QCoro::Task<void> dropDeletedGazebo(QString gazeboId, std::uint64_t generation) = 0;
    };

    GazeboCommands(Host &host, GazebosApi *api, QObject *parent = nullptr);
    ~GazeboCommands() override;

    QCoro::Task<std::optional<QString>> create(Json body);
    QCoro::Task<std::optional<QString>> update(QString gazeboId, Json body);
    QCoro::Task<std::optional<QString>> updateManagedGroup(QString chatId, Json body);
    QCoro::Task<std::optional<QString>> deleteGazebo(QString gazeboId, QString commandId);

private:
    enum class Kind { create, update, managed, remove };
    QCoro::Task<std::optional<QString>> run(Kind kind, QString id, Json body);

    Host &m_host;
    GazebosApi *m_api;
};

} // namespace velmorix
