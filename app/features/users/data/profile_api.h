#pragma once

#include "features/users/domain/workspace_user.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

// One optional text field of a profile update: not set leaves the field, set
// with a text replaces it, set without a value clears it (JSON null).
class ProfileEdit final {
public:
    [[nodiscard]] static const ProfileEdit &unset();
    [[nodiscard]] static ProfileEdit set(std::optional<QString> value) {
        return ProfileEdit(true, std::move(value));
    }
    [[nodiscard]] static ProfileEdit clear() { return ProfileEdit(true, std::nullopt); }
    ProfileEdit() = default;

    [[nodiscard]] bool isSet() const { return m_isSet; }
    [[nodiscard]] const std::optional<QString> &value() const { return m_value; }

private:
    ProfileEdit(bool isSet, std::optional<QString> value)
        : m_isSet(isSet)
        , m_value(std::move(value)) {}

    bool m_isSet = false;
    std::optional<QString> m_value;
};

// A failure of the profile interface: a Russian message for the screen, the
// backend's code when there is one, an English detail for logs.
class ProfileException : public std::runtime_error {
public:
    ProfileException(QString message, std::optional<QString> code = {},
                     std::optional<QString> detail = {});

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    // "ProfileException(<message>)" for every kind.
    [[nodiscard]] QString toString() const;

    // An update with no field to change; nothing is sent.
    [[nodiscard]] static const ProfileException &nothingToChange();

private:
    QString m_message;
    std::optional<QString> m_code;
    std::optional<QString> m_detail;
};

// HTTP 401.
class ProfileSessionInvalidException final : public ProfileException {
public:
    [[nodiscard]] static const ProfileSessionInvalidException &instance();

private:
    ProfileSessionInvalidException();
};

// HTTP 409 "profile_unchanged".
class ProfileUnchangedException final : public ProfileException {
public:
    [[nodiscard]] static const ProfileUnchangedException &instance();

private:
    ProfileUnchangedException();
};

// HTTP 409 with any other code: someone saved a newer version.
class ProfileVersionConflictException final : public ProfileException {
public:
    [[nodiscard]] static const ProfileVersionConflictException &instance();

private:
    ProfileVersionConflictException();
};

// HTTP 404 "profile_avatar_unavailable": the staged picture cannot be used.
class ProfileAvatarUnavailableException final : public ProfileException {
public:
    [[nodiscard]] static const ProfileAvatarUnavailableException &instance();

private:
    ProfileAvatarUnavailableException();
};

// HTTP 400, and 404 with another code.
class ProfileRejectedException final : public ProfileException {
public:
    ProfileRejectedException(std::optional<QString> code, QString detail);
};

// The signed-in user's own profile: read, and a partial update against the
// version the user saw.
class ProfileApi final {
public:
    ProfileApi(QUrl baseUrl, WorkspaceScopedClient *client);

    QCoro::Task<WorkspaceUser> read(QString token);
    // Raises ProfileException::nothingToChange() without a request when no
    // field is given.
    QCoro::Task<WorkspaceUser> update(QString token, std::int64_t expectedVersion,
                                      std::optional<QString> firstName = {},
                                      ProfileEdit lastName = {}, ProfileEdit jobTitle = {},
                                      ProfileEdit about = {}, ProfileEdit avatarAttachmentId = {});

private:
    QUrl m_baseUrl;
    WorkspaceScopedClient *m_client;
};

} // namespace velmorix
