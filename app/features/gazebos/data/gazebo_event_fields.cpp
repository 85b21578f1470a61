/*
 * Reads single fields out of event JSON and classifies events by type and scope. Absent, null or
 * wrongly typed fields come back as null or none instead of raising an error, and inAccountScope()
 * builds on that to turn away events with an incomplete scope.
 */
#include "gazebo_event_fields.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace velmorix::gazeboevents {

// The pointer refers into the given object and is valid only while that object lives unchanged.
const Json *member(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> nonEmptyText(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        return std::nullopt;
    return fromStd(value->get_ref<const std::string &>());
}

bool isListItem(const QString &type) {
    return type == u"gazebo.list_item.upserted" || type == u"gazebo.list_item.removed";
}

// "12" gives 12, while an empty text or "12a" gives 0, which ranks below every positive revision.
std::int64_t revisionValue(const QString &text) {
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok ? value : 0;
}

// A type outside the table becomes "unknown", so its raw text does not get into the log lines.
QString eventName(const QString &type) {
    static const QHash<QString, QString> names{
        {u"gazebo.created"_s, u"legacy_created"_s},
        {u"gazebo.updated"_s, u"legacy_updated"_s},
        {u"gazebo.deleted"_s, u"legacy_deleted"_s},
        {u"gazebo.access_revoked"_s, u"legacy_access_revoked"_s},
        {u"gazebo.list_item.upserted"_s, u"list_item_upserted"_s},
        {u"gazebo.list_item.removed"_s, u"list_item_removed"_s},
        {u"gazebo.participant.joined"_s, u"participant_joined"_s},
        {u"gazebo.participant.updated"_s, u"participant_updated"_s},
        {u"gazebo.participant.left"_s, u"participant_left"_s},
    };
    return names.value(type, u"unknown"_s);
}

// The event must carry both ids even when our own are not known yet; only the comparison with an
// unknown id is skipped.
bool inAccountScope(const SocketEvent &event, const std::optional<QString> &userId,
                    const std::optional<QString> &workspaceId) {
    const Json *scope = member(event.json(), "scope");
    if (!scope || !scope->is_object())
        return false;
    const Json *type = member(*scope, "type");
    if (!type || !type->is_string() || type->get_ref<const std::string &>() != "account")
        return false;
    const auto id = nonEmptyText(*scope, "id");
    const auto workspace = nonEmptyText(*scope, "workspaceId");
    if (!id || !workspace)
        return false;
    if (userId && *userId != *id)
        return false;
    if (workspaceId && *workspaceId != *workspace)
        return false;
    return true;
}

} // namespace velmorix::gazeboevents
