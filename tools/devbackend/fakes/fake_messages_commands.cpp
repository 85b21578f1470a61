/*
 * Handles the requests that change a chat: sending, forwarding, editing, deleting, pinning,
 * reacting and moving the delivered and read markers. Each handler first settles who is calling
 * and whether they belong to the chat, then checks the body, and only then touches the stored
 * chat. A change that goes through is published to the chat where the handler does so itself, and
 * changed() is called after the state is updated. Sends and edits are remembered under the user id
 * plus an id chosen by the client, so a repeated request gets an answer without being applied
 * twice. The membership object is told about edits, deletions and reads, which keeps its view of
 * the chat in step with the messages.
 */
#include "fake_messages_backend.h"

#include "core/errors.h"
#include "fakes/fake_socket_hub.h"

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

// An empty string counts as a missing field, so callers need only one test for both.
std::optional<QString> nonEmpty(const Json &object, std::string_view key) {
    auto value = stringField(object, key);
    return value && !value->isEmpty() ? value : std::nullopt;
}

FakeResponse invalid(const QString &what) {
    return FakeResponse::error(400, u"invalid_request"_s, what);
}

QString idOf(const Json &message) {
    return fromStd(message.value("id", std::string()));
}

bool isAttachmentType(const QString &type) {
    return type == u"image" || type == u"video" || type == u"file";
}

// The request's JSON object; an empty object for anything else.
Json bodyOf(const RecordedRequest &request) {
    // An exception from json() ends here. The handler then sees an object without fields and
    // answers with its usual error for a missing one.
    try {
        Json body = request.json();
        // Arrays and plain values are replaced too, because value() on anything but an object
        // would throw in the handlers.
        return body.is_object() ? body : Json::object();
    } catch (const std::exception &) {
        return Json::object();
    }
}

} // namespace

// Serves both the send and the forward route. The two differ only in how content, replyTo and
// forwardMark are filled; the repeat check before that and the storing after it are shared.
FakeResponse FakeMessagesBackend::createMessage(const RecordedRequest &r, bool forward) {
    FakeResponse failure;
    const auto caller = callerOf(r, failure);
    if (!caller)
        return failure;
    Chat *chat = memberChat(r, *caller, failure);
    if (!chat)
        return failure;
    const QString chatId = r.params.value(u"chat"_s);
    const Json body = bodyOf(r);
    const auto messageId = nonEmpty(body, "messageId");
    const auto clientId = nonEmpty(body, "clientId");
    if (!messageId && !clientId)
        return invalid(u"messageId or clientId required"_s);
    // A repeat of a send answers the first message and adds nothing.
    const QString key = caller->userId + u'|' + messageId.value_or(*clientId);
    // This lookup comes before failSends and before the content is checked, so a send that was
    // already applied still succeeds when it is repeated while sends are set to fail. The answer
    // is 200 instead of 201 and shows the message as it is now, including later edits.
    if (const auto first = m_sends.constFind(key); first != m_sends.constEnd()) {
        // The remembered id is looked up in the chat of this request only. If it is not found
        // there, the request goes on as a new send and its record replaces the old one.
        if (Json *message = findMessage(*chat, *first))
            return FakeResponse::json(200,
                                      Json{{"message", render(chatId, *message, caller->userId)}});
    }
    // Nothing has been stored or remembered at this point, so a retry with the same id after the
    // failure is lifted counts as a first send.
    if (failSends)
        return *failSends;

    Json content;
    std::optional<QString> replyTo;
    std::optional<Json> forwardMark;
    if (forward) {
        const auto sourceId = nonEmpty(body, "sourceMessageId");
        const auto mode = stringField(body, "mode");
        // A missing source id, a missing mode and an unknown mode all get the same 403.
        if (!sourceId || !mode ||
            (*mode != u"attributed" && *mode != u"anonymous" && *mode != u"copy"))
            return FakeResponse::error(403, u"forward_mode_not_allowed"_s);
        const Json *source = nullptr;
        QString sourceChat;
        // The source may be in any chat the caller belongs to, not just the target chat. Other
        // chats are skipped, so a message the caller cannot see gives the same 404 as one that
        // does not exist. The loop stops at the first match.
        for (auto it = m_chats.begin(); it != m_chats.end() && !source; ++it) {
            if (!m_membership.isMember(it.key(), caller->userId))
                continue;
            source = findMessage(*it, *sourceId);
            sourceChat = it.key();
        }
        if (!source)
            return FakeResponse::error(404, u"source_message_not_found"_s);
        const QString type = fromStd((*source)["content"].value("type", std::string()));
        // Deleted messages have lost their content and system notices have no author to forward,
        // so both are refused before anything is copied.
        if (source->contains("deletedAt") || type == u"system" || type == u"tombstone")
            return FakeResponse::error(409, u"message_not_forwardable"_s);
        content = (*source)["content"];
        // The mark holds the mode and the source id in every mode; only "attributed" adds the
        // author and the time. The edit route reads the mode later and accepts a forwarded message
        // only if it is "copy".
        forwardMark = Json{{"mode", toStd(*mode)}, {"sourceMessageId", toStd(*sourceId)}};
        if (*mode == u"attributed") {
            // This is the sender of the source message itself. If user B forwards a message of
            // user A and C then forwards B's message, the mark names B.
            const QString original = stringField(*source, "senderId").value_or(QString());
            (*forwardMark)["originalSender"] = {{"id", toStd(original)},
                                                {"displayName", toStd(nameOf(original))}};
            (*forwardMark)["originalCreatedAt"] = (*source)["createdAt"];
        }
        chat = &m_chats[chatId];
    } else {
        const Json *given = findField(body, "content");
        if (!given || !given->is_object())
            return invalid(u"content required"_s);
        const QString type = stringField(*given, "type").value_or(QString());
        const Json data = given->value("data", Json::object());
        replyTo = nonEmpty(body, "replyToMessageId");
        // The quoted message must be in the same chat. An absent or empty id simply means no
        // reply, and forwards never carry one.
        if (replyTo && !findMessage(*chat, *replyTo))
            return FakeResponse::error(404, u"reply_not_found"_s);
        if (type == u"text") {
            const auto text = nonEmpty(data, "text");
            // Text made only of spaces is refused, but accepted text is stored untrimmed, both in
            // the data and in the fallback.
            if (!text || text->trimmed().isEmpty())
                return invalid(u"text required"_s);
            content = {
                {"type", "text"}, {"version", 1}, {"data", data}, {"fallback", toStd(*text)}};
        } else if (type == u"gif") {
            const auto assetId = nonEmpty(data, "assetId");
            if (!assetId)
                return invalid(u"assetId required"_s);
            // The base address and 320 by 240 are the values used when no lookup is set; the path
            // is then built from the asset id. With a lookup, its result replaces all three values
            // and an id it does not know is refused.
            GifMedia media{m_backend.baseUrl(), 320, 240};
            if (m_gifLookup) {
                const auto known = m_gifLookup(*assetId);
                if (!known)
                    return invalid(u"unknown gif"_s);
                media = *known;
            } else {
                media.url.setPath(u"/v1/gifs/"_s + *assetId + u".gif"_s);
            }
            // The data is built anew, so of the client's fields only provider and assetId survive.
            // The address and the size come from the server side.
            content = {{"type", "gif"},
                       {"version", 1},
                       {"data",
                        {{"provider", data.value("provider", "")},
                         {"assetId", toStd(*assetId)},
                         {"mediaUrl", toStd(media.url.toString())},
                         {"width", media.width},
                         {"height", media.height},
                         {"attribution", {{"label", "GIF"}}}}},
                       {"fallback", "GIF"}};
        } else if (type == u"snippet") {
            const auto title = nonEmpty(data, "title");
            const auto language = nonEmpty(data, "language");
            const auto source = nonEmpty(data, "source");
            if (!title || !language || !source)
                return invalid(u"snippet incomplete"_s);
            // The limit counts UTF-8 bytes, not characters: a Cyrillic letter takes two. A source
            // of exactly maxSnippetBytes still passes.
            if (source->toUtf8().size() > maxSnippetBytes)
                return FakeResponse::error(413, u"snippet_source_too_large"_s);
            content = {
                {"type", "snippet"}, {"version", 1}, {"data", data}, {"fallback", toStd(*title)}};
        } else if (isAttachmentType(type)) {
            // A missing id is answered like an unknown one, with 404 and not the 400 used for
            // other missing fields.
            const auto attachmentId = nonEmpty(data, "attachmentId");
            if (!attachmentId)
                return FakeResponse::error(404, u"attachment_not_found"_s);
            Json stored = data;
            // A path of the sender's computer is never kept or passed on.
            stored.erase("localLocator");
            // With the attachments hook set, the file must be found for the caller's email and its
            // record replaces what the client said about name, type and size. Without the hook,
            // the client's own data is stored as sent, apart from the erased path.
            if (attachments) {
                const auto file = attachments(caller->email, *attachmentId);
                if (!file)
                    return FakeResponse::error(404, u"attachment_not_found"_s);
                stored = Json{{"attachmentId", toStd(*attachmentId)}};
                // These three keys are present in every stored attachment, as null if the record
                // lacks them. The optional keys further down are copied only when they hold a
                // value.
                for (const char *key : {"fileName", "mimeType", "byteSize"})
                    stored[key] = file->value(key, Json());
                // The record's downloadUrl is stored as url, and the attachments catalogue turns
                // it back into downloadUrl when it lists the file.
                stored["url"] = file->value("downloadUrl", Json());
                for (const char *key : {"status", "scanStatus", "previewUrl", "previewStatus",
                                        "playbackStatus", "width", "height", "durationMs"})
                    if (file->contains(key) && !(*file)[key].is_null())
                        stored[key] = (*file)[key];
                // Grouping and caption belong to the message and not to the file, so they are the
                // only fields still taken from the client.
                for (const char *key : {"groupId", "caption"})
                    if (data.contains(key))
                        stored[key] = data[key];
            }
            // Only an object with a text field gives caption text. Any other shape counts as no
            // caption for the version and the fallback below.
            const auto caption = findField(data, "caption");
            const QString captionText = caption && caption->is_object()
                                            ? stringField(*caption, "text").value_or(QString())
                                            : QString();
            const QString base = type == u"image"   ? u"Photo"_s
                                 : type == u"video" ? u"Video"_s
                                                    : u"File"_s;
            // A photo with the caption "Sea" becomes version 2 with the fallback "Photo · Sea";
            // without a caption it is version 1 with "Photo".
            content = {
                {"type", toStd(type)},
                {"version", captionText.isEmpty() ? 1 : 2},
                {"data", stored},
                {"fallback", toStd(captionText.isEmpty() ? base : base + u" · "_s + captionText)}};
        } else {
            return invalid(u"unknown content type"_s);
        }
    }
    // value_or evaluates its argument first, so nextId runs even when the client supplied the
    // message id.
    const Json message = newMessage(chatId, *caller, messageId.value_or(nextId("msg")), clientId,
                                    std::move(content), replyTo, forwardMark);
    // The send is recorded only after the message exists, and both are in place before changed()
    // runs. The "send|" prefix keeps these keys apart from the "edit|" keys in the same set.
    m_sends.insert(key, idOf(message));
    m_dirtyKeys.insert(u"send|"_s + key);
    changed();
    // The message is already stored and remembered here, so this answer can imitate a reply lost
    // on the way: the client sees a failure, and its retry with the same id receives the stored
    // message with 200.
    if (answerAppliedSends)
        return *answerAppliedSends;
    return FakeResponse::json(201, Json{{"message", render(chatId, message, caller->userId)}});
}

void FakeMessagesBackend::installCommandRoutes() {
    m_backend.route("POST", u"/v1/chats/{chat}/messages"_s,
                    [this](const RecordedRequest &r) { return createMessage(r, false); });
    m_backend.route("POST", u"/v1/chats/{chat}/messages/forward"_s,
                    [this](const RecordedRequest &r) { return createMessage(r, true); });

    // The caller, its chat and the message of the path, or the failure.
    struct Target {
        Caller caller;
        QString chatId;
        // Both pointers lead into the stored chat, so writing through them changes the backend's
        // state. They are meant for the one request that obtained them and must not be kept.
        Chat *chat = nullptr;
        Json *message = nullptr;
    };
    // Failures are found in a fixed order: session, membership, then message. The handlers capture
    // this lambda by value because they run long after this function has returned.
    const auto target = [this](const RecordedRequest &r,
                               FakeResponse &failure) -> std::optional<Target> {
        const auto caller = callerOf(r, failure);
        if (!caller)
            return std::nullopt;
        Chat *chat = memberChat(r, *caller, failure);
        if (!chat)
            return std::nullopt;
        Json *message = findMessage(*chat, r.params.value(u"message"_s));
        if (!message) {
            failure = FakeResponse::error(404, u"message_not_found"_s);
            return std::nullopt;
        }
        return Target{*caller, r.params.value(u"chat"_s), chat, message};
    };

    // An edit passes its checks in this order: fields, repeat, deleted, owner, kind, age,
    // revision. Nothing is written until all have passed, so a refused edit leaves the message as
    // it was.
    m_backend.route(
        "PATCH", u"/v1/chats/{chat}/messages/{message}"_s,
        [this, target](const RecordedRequest &r) {
            FakeResponse failure;
            auto t = target(r, failure);
            if (!t)
                return failure;
            const Json body = bodyOf(r);
            const auto editId = nonEmpty(body, "editId");
            const auto expected = intField(body, "expectedRevision");
            const Json content = body.value("content", Json::object());
            const auto text = nonEmpty(content.value("data", Json::object()), "text");
            if (!editId || !expected || !text)
                return invalid(u"editId, expectedRevision and text required"_s);
            const QString key = t->caller.userId + u'|' + *editId;
            // A repeat must be caught before the revision check. The first edit raised the
            // revision, so the same request would otherwise fail as a conflict with itself.
            if (const auto answered = m_edits.constFind(key); answered != m_edits.constEnd())
                return FakeResponse::json(200, Json{{"message", *answered}});
            Json &message = *t->message;
            if (message.contains("deletedAt"))
                return FakeResponse::error(409, u"message_deleted"_s);
            // A message without a senderId compares unequal to every user, so nobody can edit it.
            if (stringField(message, "senderId") != t->caller.userId)
                return FakeResponse::error(403, u"message_edit_forbidden"_s);
            // Only text can be edited. A forwarded message qualifies if its mode is "copy"; the
            // other modes keep the source's words unchanged.
            if (message["content"].value("type", "") != "text" ||
                (message.contains("forward") && message["forward"].value("mode", "") != "copy"))
                return FakeResponse::error(409, u"message_not_editable"_s);
            const auto created = parseIso8601(fromStd(message.value("createdAt", std::string())));
            // A message exactly 48 hours old is already too old. If createdAt cannot be parsed, no
            // age limit applies.
            if (created && m_clock() - *created >= std::chrono::hours(48))
                return FakeResponse::error(409, u"message_edit_window_expired"_s);
            const std::int64_t revision = message.value("revision", std::int64_t(0));
            // The client must name the revision it edited. If the stored revision is 2 and it
            // sends 1, someone's edit came in between; the 409 carries currentRevision 2 so that
            // it can catch up.
            if (*expected != revision)
                return FakeResponse::json(409, Json{{"error",
                                                     {{"code", "message_edit_conflict"},
                                                      {"currentRevision", revision}}}});
            // The key is sure to exist, because the text was read out of this same object above.
            // Indexing a const JSON object with a missing key would be undefined.
            Json data = content["data"];
            // The content is replaced as a whole and goes through withLinkPreview again, so
            // nothing added for the old text is carried over.
            message["content"] = withLinkPreview(
                Json{{"type", "text"}, {"version", 1}, {"data", data}, {"fallback", toStd(*text)}});
            message["revision"] = revision + 1;
            message["editedAt"] = toStd(formatIso8601(m_clock()));
            // The caller receives the rendered form, while the event carries the stored message.
            // Rendering has to follow the changes above, since the result is also what gets
            // remembered.
            const Json shown = render(t->chatId, message, t->caller.userId);
            publish(t->chatId, u"message.updated"_s, Json{{"message", message}});
            m_membership.messageChanged(t->chatId, message.value("sequence", std::int64_t(0)),
                                        *text);
            // The answer itself is kept, not just the id. A later repeat therefore shows the
            // message as it was right after this edit, even if it has been edited or deleted
            // since.
            m_edits.insert(key, shown);
            m_dirtyKeys.insert(u"edit|"_s + key);
            changed();
            return FakeResponse::json(200, Json{{"message", shown}});
        });

    // Deleting keeps the message in the list as a tombstone, so its sequence and the paging around
    // it stay intact. The sender remains on it, which lets the same user repeat the request and
    // get 200 again, without a second event.
    m_backend.route("DELETE", u"/v1/chats/{chat}/messages/{message}"_s,
                    [this, target](const RecordedRequest &r) {
                        FakeResponse failure;
                        auto t = target(r, failure);
                        if (!t)
                            return failure;
                        Json &message = *t->message;
                        if (stringField(message, "senderId") != t->caller.userId)
                            return FakeResponse::error(403, u"message_delete_forbidden"_s);
                        if (!message.contains("deletedAt")) {
                            message["content"] = {{"type", "tombstone"},
                                                  {"version", 1},
                                                  {"data", Json::object()},
                                                  {"fallback", "Сообщение удалено"}};
                            // The other handlers recognise a deleted message by this field: it
                            // blocks editing, reacting and forwarding, and hides the message from
                            // search, the catalogue and the unread count.
                            message["deletedAt"] = toStd(formatIso8601(m_clock()));
                            message.erase("replyTo");
                            // Reactions are held by the chat under the message id, not inside the
                            // message, so they have to be removed separately.
                            t->chat->reactions.remove(idOf(message));
                            publish(t->chatId, u"message.updated"_s, Json{{"message", message}});
                            // The row stops quoting it, as the history does.
                            m_membership.messageChanged(t->chatId,
                                                        message.value("sequence", std::int64_t(0)),
                                                        u"Message deleted"_s);
                            changed();
                        }
                        return FakeResponse::json(
                            200, Json{{"message", render(t->chatId, message, t->caller.userId)}});
                    });

    m_backend.route(
        "PUT", u"/v1/chats/{chat}/messages/{message}/pin"_s,
        [this, target](const RecordedRequest &r) {
            FakeResponse failure;
            auto t = target(r, failure);
            if (!t)
                return failure;
            // The commandId only has to be present. Repeats are recognised by the message id in
            // the loop below.
            if (!nonEmpty(bodyOf(r), "commandId"))
                return invalid(u"commandId required"_s);
            const QString messageId = idOf(*t->message);
            // The existing pin is looked for before the limit is tested, so pinning a message
            // again succeeds even when the list is full, and publishes nothing.
            for (const Json &pin : t->chat->pins)
                if (stringField(pin, "messageId") == messageId)
                    return FakeResponse::json(200, Json{{"pin", pin}});
            if (t->chat->pins.size() >= maxPins)
                return FakeResponse::error(409, u"message_pin_limit_exceeded"_s);
            pinMessage(t->chatId, messageId, t->caller.userId);
            // The new pin is expected at the end of the list, so pinMessage must go on appending.
            return FakeResponse::json(200, Json{{"pin", m_chats[t->chatId].pins.last()}});
        });

    m_backend.route(
        "DELETE", u"/v1/chats/{chat}/messages/{message}/pin"_s,
        [this, target](const RecordedRequest &r) {
            FakeResponse failure;
            auto t = target(r, failure);
            if (!t)
                return failure;
            const QString messageId = idOf(*t->message);
            // Removing a pin that does not exist also ends in 204, but only a real removal is
            // published. Any member may unpin; the sender is not checked.
            if (t->chat->pins.removeIf([&](const Json &pin) {
                    return stringField(pin, "messageId") == messageId;
                }) > 0) {
                publish(t->chatId, u"message.unpinned"_s, Json{{"messageId", toStd(messageId)}});
                changed();
            }
            return FakeResponse::empty(204);
        });

    // Setting and removing share the checks and the answer. Both are refused on a deleted message,
    // whose reactions were dropped on deletion.
    const auto reaction = [this, target](const RecordedRequest &r, bool set) {
        FakeResponse failure;
        auto t = target(r, failure);
        if (!t)
            return failure;
        if (t->message->contains("deletedAt"))
            return FakeResponse::error(409, u"message_deleted"_s);
        const QString messageId = idOf(*t->message);
        // Indexing creates an empty list for a message without reactions, so the removal below
        // needs no separate case.
        auto &list = t->chat->reactions[messageId];
        if (set) {
            const auto emoji = nonEmpty(bodyOf(r), "emoji");
            if (!emoji || !FakeSocketHub::defaultReactions().contains(*emoji))
                return FakeResponse::error(422, u"invalid_reaction"_s);
            // A list entry pairs a user with a reaction, and its first part is the user id that
            // the removal below matches.
            react(t->chatId, messageId, t->caller.userId, *emoji);
        } else if (list.removeIf([&](const auto &e) { return e.first == t->caller.userId; }) > 0) {
            // The event is built without a particular user because the whole chat receives it; the
            // response below is built for the caller.
            publish(t->chatId, u"reaction.updated"_s,
                    Json{{"messageId", toStd(messageId)},
                         {"reactions", reactionsFor(*t->chat, messageId, std::nullopt)}});
            changed();
        }
        return FakeResponse::json(
            200, Json{{"reaction", reactionsFor(m_chats[t->chatId], messageId, t->caller.userId)}});
    };
    m_backend.route("PUT", u"/v1/chats/{chat}/messages/{message}/reaction"_s,
                    [reaction](const RecordedRequest &r) { return reaction(r, true); });
    m_backend.route("DELETE", u"/v1/chats/{chat}/messages/{message}/reaction"_s,
                    [reaction](const RecordedRequest &r) { return reaction(r, false); });

    // Handles both markers: delivered and read. Each is the highest sequence a user has confirmed,
    // so one number covers all earlier messages.
    const auto mark = [this](const RecordedRequest &r, bool read) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        Chat *chat = memberChat(r, *caller, failure);
        if (!chat)
            return failure;
        const QString chatId = r.params.value(u"chat"_s);
        const auto sequence = intField(bodyOf(r), "sequence");
        if (!sequence || *sequence < 0)
            return invalid(u"sequence required"_s);
        // A marker may not pass the newest sequence of the chat, or later messages would count as
        // read before they arrive. The answer tells the client how far it may go.
        if (*sequence > chat->sequence)
            return FakeResponse::json(
                409, Json{{"error",
                           {{"code", "sequence_ahead"}, {"availableSequence", chat->sequence}}}});
        // Markers never go down; reading delivers too.
        auto &markers = read ? chat->read : chat->delivered;
        // A user without a marker counts as 0, so a first request with sequence 0 raises nothing
        // and publishes nothing.
        const bool raised = *sequence > markers.value(caller->userId);
        if (raised)
            markers.insert(caller->userId, *sequence);
        // With delivered at 5 and read at 3, reading up to 8 sets both to 8, but only receipt.read
        // is published.
        if (read && *sequence > chat->delivered.value(caller->userId))
            chat->delivered.insert(caller->userId, *sequence);
        // Read back from the store and not taken from the request: a late request for 4 when the
        // marker is at 9 reports 9.
        const std::int64_t value = markers.value(caller->userId);
        if (raised) {
            const bool direct = m_membership.isDirect(chatId);
            Json data = {{"chatId", toStd(chatId)},
                         {"userId", toStd(caller->userId)},
                         {"visibility", direct ? "direct" : "group"}};
            data[read ? "lastReadSequence" : "lastDeliveredSequence"] = value;
            publish(chatId, read ? u"receipt.read"_s : u"receipt.delivered"_s, data);
            changed();
        }
        if (!read)
            return FakeResponse::json(
                200, Json{{"deliveryState",
                           {{"chatId", toStd(chatId)}, {"lastDeliveredSequence", value}}}});
        // Messages are kept by sequence: only those past the marker count,
        // and neither the reader's own nor system notices.
        std::int64_t unread = 0;
        // Starting from the newest, the walk can stop at the first message the marker covers. With
        // the marker at 7 and messages up to 10, of which 8 is the reader's own and 9 is deleted,
        // only 10 counts and unread is 1.
        for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it) {
            if (it->value("sequence", std::int64_t(0)) <= value)
                break;
            const QString sender = stringField(*it, "senderId").value_or(QString());
            if (!sender.isEmpty() && sender != caller->userId && !it->contains("deletedAt"))
                ++unread;
        }
        // Runs even if the marker did not move, so the membership gets a freshly counted number on
        // every read request.
        m_membership.chatRead(chatId, caller->userId, value, unread);
        return FakeResponse::json(200, Json{{"readState",
                                             {{"chatId", toStd(chatId)},
                                              {"lastReadSequence", value},
                                              {"unreadCount", unread},
                                              {"mentionCount", 0}}}});
    };
    m_backend.route("POST", u"/v1/chats/{chat}/delivered"_s,
                    [mark](const RecordedRequest &r) { return mark(r, false); });
    m_backend.route("POST", u"/v1/chats/{chat}/read"_s,
                    [mark](const RecordedRequest &r) { return mark(r, true); });
}

} // namespace velmorix::test
