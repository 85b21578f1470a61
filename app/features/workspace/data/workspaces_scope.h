#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmorix {

class WorkspacesApi;

// What the workspace screens need of the app: the workspaces interface, the
// current session token and a way to revalidate the session. The composition
// root owns one; screens receive it as a property.
class WorkspacesScope final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;
    using Revalidate = std::function<QCoro::Task<void>()>;

    WorkspacesScope(WorkspacesApi *api, TokenGetter token, Revalidate revalidate,
                    QObject *parent = nullptr)
        : QObject(parent)
        , m_api(api)
        , m_token(std::move(token))
        , m_revalidate(std::move(revalidate)) {}

    [[nodiscard]] WorkspacesApi *api() const { return m_api; }
    [[nodiscard]] std::optional<QString> token() const { return m_token ? m_token() : std::nullopt; }
    [[nodiscard]] const TokenGetter &tokenGetter() const { return m_token; }
    [[nodiscard]] const Revalidate &revalidate() const { return m_revalidate; }

private:
    WorkspacesApi *m_api;
    TokenGetter m_token;
    Revalidate m_revalidate;
};

} // namespace velmorix
