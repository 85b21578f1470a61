// FakeMessagesBackend's attachments catalogue: the files of a chat's
// attachment messages that are not deleted, newest first, by category.

#include "fake_messages_backend.h"

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Either the declared type or the MIME type is enough, so a message of type "file" with mimeType
// "image/png" is listed under media, not files.
bool isMedia(const Json &content, const Json &data) {
    const QString type = fromStd(content.value("type", std::string()));
    const QString mime = fromStd(data.value("mimeType", std::string()));
    return type == u"image" || type == u"video" || mime.startsWith(u"image/") ||
           mime.startsWith(u"video/");
}

} // namespace

void FakeMessagesBackend::installCatalogueRoute() {
    m_backend.route("GET", u"/v1/chats/{chat}/attachments"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Chat *chat = memberChat(r, *caller, failure);
        if (!chat)
            return failure;
        const QString category = r.query.queryItemValue(u"category"_s);
        if (category != u"media" && category != u"files")
            return FakeResponse::error(400, u"invalid_request"_s, u"category"_s);
        const bool media = category == u"media";
        std::vector<Json> entries;
        // Messages are stored in ascending sequence, so walking backwards gives the newest first
        // without a sort.
        for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it) {
            const Json &message = *it;
            if (message.contains("deletedAt"))
                continue;
            const Json content = message.value("content", Json::object());
            const Json data = content.value("data", Json::object());
            // The order of these tests matters: isMedia calls value() on data, which throws when
            // data is not a JSON object. Every attachment falls into exactly one of the two
            // categories.
            if (!data.is_object() || !data.contains("attachmentId") ||
                isMedia(content, data) != media)
                continue;
            const QString senderId = fromStd(message.value("senderId", std::string()));
            Json entry = {{"attachmentId", data.value("attachmentId", Json())},
                          {"messageId", message.value("id", Json())},
                          {"fileName", data.value("fileName", Json(""))},
                          {"mimeType", data.value("mimeType", Json("application/octet-stream"))},
                          {"byteSize", data.value("byteSize", Json(0))},
                          {"downloadUrl", data.value("url", Json(""))},
                          {"messageCreatedAt", message.value("createdAt", Json())},
                          {"previewUrl", data.value("previewUrl", Json())},
                          {"previewStatus", data.value("previewStatus", Json())},
                          {"author", {{"displayName", toStd(nameOf(senderId))}}}};
            // Unlike the fields above, which fall back to a default or null, the duration is left
            // out entirely when the message has none.
            if (data.contains("durationMs"))
                entry["durationMs"] = data["durationMs"];
            entries.push_back(std::move(entry));
        }
        bool ok = false;
        const QString cursor = r.query.queryItemValue(u"cursor"_s);
        // A cursor is the letter a and a position in the filtered list, so "a20" starts at the
        // twenty-first entry. Text that is no number reads as 0, and a negative number is raised
        // to 0; both give the first page.
        const int offset = cursor.startsWith(u'a') ? std::max(0, cursor.mid(1).toInt(&ok)) : 0;
        // A missing or unreadable limit reads as 0 and becomes 1, while 500 becomes 100.
        const int limit = std::clamp(r.query.queryItemValue(u"limit"_s).toInt(), 1, 100);
        Json items = Json::array();
        for (int i = offset; i < int(entries.size()) && i < offset + limit; ++i)
            items.push_back(entries[std::size_t(i)]);
        // With 45 entries, offset 20 and limit 20, 40 is below 45 and the next cursor is "a40".
        // That page ends the list, as 60 is not below 45, and its cursor is null.
        const bool more = offset + limit < int(entries.size());
        return FakeResponse::json(
            200, Json{{"items", items},
                      {"nextCursor", more ? Json(toStd(u"a"_s + QString::number(offset + limit)))
                                          : Json(nullptr)}});
    });
}

} // namespace velmorix::test
