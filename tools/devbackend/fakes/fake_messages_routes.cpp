/*
 * Answers the read side of the chats: pages of history, event sync, receipts, pins and search,
 * along with small web pages and their link previews. It also holds callerOf and memberChat, the
 * two checks that chat handlers run before anything else. Most lists are paged with cursors of one
 * letter, a colon and a number, where the letter ties a cursor to its kind of list. History and
 * sync cursors hold sequences, while pin and search cursors hold positions. A client loads history
 * first and then follows sync from the chatCursor it was given.
 */
#include "fake_messages_backend.h"

#include "core/errors.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix::test {
namespace {

constexpr auto editWindow = std::chrono::hours(48);

// The default code suits a missing chat; handlers looking for a message pass their own.
FakeResponse notFound(const char *code = "chat_not_found") {
    return FakeResponse::error(404, QString::fromLatin1(code));
}

// Accepts only the expected letter, a colon and a number of 0 or more. For the kind o, "o:42"
// gives 42, while "n:42", "o:" and "o:-1" give nothing, which the callers answer with 400 or, in
// the history, test against the other kind.
std::optional<std::int64_t> cursorValue(const QString &cursor, QChar kind) {
    if (cursor.size() < 3 || cursor.at(0) != kind || cursor.at(1) != u':')
        return std::nullopt;
    bool ok = false;
    const qlonglong value = cursor.mid(2).toLongLong(&ok);
    return ok && value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The counterpart of cursorValue: what it writes for a kind and a non-negative value, cursorValue
// reads back.
QString cursorText(QChar kind, std::int64_t value) {
    return QString(kind) + u':' + QString::number(value);
}

std::int64_t sequenceOf(const Json &message) {
    return message.value("sequence", std::int64_t(0));
}

QString idOf(const Json &message) {
    return fromStd(message.value("id", std::string()));
}

// The request's JSON object; an empty object for anything else.
Json bodyOf(const RecordedRequest &request) {
    try {
        // Only the link preview route reads a body here, so an unreadable one ends as a preview
        // without a url, which is refused.
        Json body = request.json();
        return body.is_object() ? body : Json::object();
    } catch (const std::exception &) {
        return Json::object();
    }
}

} // namespace

// Fills failure only when it returns nothing; the handler must then return that failure and do no
// more. The session decides the caller, and nothing in the path or body can change it.
std::optional<FakeMessagesBackend::Caller>
FakeMessagesBackend::callerOf(const RecordedRequest &request, FakeResponse &failure) const {
    const auto email = m_auth.accountOf(request);
    if (!email) {
        failure = FakeResponse::error(401, u"invalid_session"_s, u"Сессия истекла"_s);
        return std::nullopt;
    }
    const auto &account = const_cast<FakeAuthBackend &>(m_auth).account(*email);
    // The email stands in for an empty display name, so the caller has a name to show. The third
    // field keeps the email that the session resolved to, which the attachment lookup uses.
    return Caller{account.userId,
                  account.displayName.isEmpty() ? account.email : account.displayName, *email};
}

FakeMessagesBackend::Chat *FakeMessagesBackend::memberChat(const RecordedRequest &request,
                                                           const Caller &caller,
                                                           FakeResponse &failure) {
    const QString chatId = request.params.value(u"chat"_s);
    // Someone outside the chat gets 404 chat_not_found and not a 403, so the answer does not
    // reveal that the chat exists.
    if (!m_membership.isMember(chatId, caller.userId)) {
        failure = notFound();
        return nullptr;
    }
    // Indexing creates an empty record on first use, so a chat without messages needs no special
    // case. The check above has to come first, or requests from outsiders would add records.
    return &m_chats[chatId];
}

void FakeMessagesBackend::installRoutes() {
    installQueryRoutes();
    installCommandRoutes();
}

void FakeMessagesBackend::installQueryRoutes() {
    // Handlers share one shape: the caller, then the chat it must belong to.
    const auto inChat = [this](auto handler) {
        // The returned lambda holds its own copy of the handler, since the route outlives this
        // function. The chat is passed by reference, so a handler works on the stored record and
        // not on a copy.
        return [this, handler](const RecordedRequest &r) -> FakeResponse {
            FakeResponse failure;
            const auto caller = callerOf(r, failure);
            if (!caller)
                return failure;
            Chat *chat = memberChat(r, *caller, failure);
            if (!chat)
                return failure;
            return handler(r, *caller, r.params.value(u"chat"_s), *chat);
        };
    };

    m_backend.route(
        "GET", u"/v1/chats/{chat}/messages"_s,
        inChat([this](const RecordedRequest &r, const Caller &caller, const QString &chatId,
                      Chat &chat) {
            bool ok = false;
            // A missing limit reads as 0 and is raised to 1, so every page asks for at least one
            // message.
            const int limit = std::clamp(r.query.queryItemValue(u"limit"_s).toInt(&ok), 1, 100);
            const QString cursor = r.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
            const QString around = r.query.queryItemValue(u"around"_s, QUrl::FullyDecoded);
            const auto &all = chat.messages;
            qsizetype from = 0;
            qsizetype to = all.size(); // window [from, to) in sequence order
            // The window is chosen in one of three ways: around a message, from a cursor, or the
            // newest page. If both around and cursor are given, around wins.
            if (!around.isEmpty()) {
                const auto it = std::find_if(all.begin(), all.end(),
                                             [&](const Json &m) { return idOf(m) == around; });
                if (it == all.end())
                    return notFound("message_not_found");
                const qsizetype at = it - all.begin();
                // With 100 messages, limit 20 and the target at index 50, the window is 41 to 61:
                // nine before and ten after.
                from = std::max<qsizetype>(0, at - (limit - 1) / 2);
                to = std::min(all.size(), from + limit);
                // Near the end the window is moved back to stay full. For index 98 the first step
                // gives 89 to 100, and this line makes it 80 to 100.
                from = std::max<qsizetype>(0, to - limit);
            } else if (!cursor.isEmpty()) {
                const auto older = cursorValue(cursor, u'o');
                const auto newer = cursorValue(cursor, u'n');
                if (!older && !newer)
                    return FakeResponse::error(400, u"invalid_cursor"_s);
                if (older) {
                    // Because messages are in sequence order, the number of smaller sequences is
                    // also the index where the window ends. With sequences 1 to 100 and limit 20,
                    // "o:81" gives to = 80 and from = 60, the messages 61 to 80.
                    to = std::count_if(all.begin(), all.end(),
                                       [&](const Json &m) { return sequenceOf(m) < *older; });
                    from = std::max<qsizetype>(0, to - limit);
                } else {
                    // Counting with <= leaves out the message the cursor names, so it is not sent
                    // twice.
                    from = std::count_if(all.begin(), all.end(),
                                         [&](const Json &m) { return sequenceOf(m) <= *newer; });
                    to = std::min(all.size(), from + limit);
                }
            } else {
                from = std::max<qsizetype>(0, to - limit);
            }
            Json messages = Json::array();
            for (qsizetype i = from; i < to; ++i)
                messages.push_back(render(chatId, all[i], caller.userId));
            Json page = {{"messages", messages}};
            page["olderCursor"] =
                from > 0 ? Json(toStd(cursorText(u'o', sequenceOf(all[from])))) : Json();
            page["newerCursor"] =
                to < all.size() ? Json(toStd(cursorText(u'n', sequenceOf(all[to - 1])))) : Json();
            // The client passes this to the sync route, which then returns only events later than
            // this page.
            page["chatCursor"] = toStd(cursorText(u'e', chat.sequence));
            page["chatSequence"] = chat.sequence;
            // Only a direct chat has a single peer whose markers can be shown this way. In a
            // group, the receipts route gives the counts. A peer who has confirmed nothing shows
            // 0.
            if (m_membership.isDirect(chatId)) {
                for (const QString &peer : m_membership.membersOf(chatId)) {
                    if (peer != caller.userId)
                        page["peerReceipt"] = {
                            {"lastDeliveredSequence", chat.delivered.value(peer)},
                            {"lastReadSequence", chat.read.value(peer)}};
                }
            }
            return FakeResponse::json(200, page);
        }));

    m_backend.route(
        "GET", u"/v1/chats/{chat}/sync"_s,
        inChat([this](const RecordedRequest &r, const Caller &, const QString &chatId, Chat &chat) {
            const auto after =
                cursorValue(r.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded), u'e');
            // A cursor ahead of the chat cannot have come from its present state, so it is
            // refused; otherwise the client would silently wait for events it has skipped.
            if (!after || *after > chat.sequence)
                return FakeResponse::error(400, u"invalid_cursor"_s);
            // remove() both tests and clears the mark, so the reset is announced once and the next
            // sync is a normal one. The cursor is checked first, so a bad request does not use up
            // the mark. The nextCursor points at the present, where the client continues after
            // reloading.
            if (m_resetRequired.remove(chatId))
                return FakeResponse::json(
                    200, Json{{"resetRequired", true},
                              {"resetReason", "history_pruned"},
                              {"events", Json::array()},
                              {"nextCursor", toStd(cursorText(u'e', chat.sequence))},
                              {"sequence", chat.sequence},
                              {"hasMore", false}});
            constexpr int pageSize = 200;
            Json events = Json::array();
            // Starts at the client's own position, so with no new events it gets the same cursor
            // back.
            std::int64_t last = *after;
            for (const Json &event : chat.events) {
                if (sequenceOf(event) <= *after)
                    continue;
                // Stopping here keeps last at the final event sent. With 450 events numbered from
                // 1, a client starting at 0 receives cursors 200, 400 and 450, and hasMore is
                // false only with the last. This relies on the events being stored in ascending
                // sequence.
                if (events.size() == pageSize)
                    break;
                events.push_back(event);
                last = sequenceOf(event);
            }
            return FakeResponse::json(200, Json{{"resetRequired", false},
                                                {"events", events},
                                                {"nextCursor", toStd(cursorText(u'e', last))},
                                                {"sequence", last},
                                                {"hasMore", last < chat.sequence}});
        }));

    m_backend.route(
        "GET", u"/v1/chats/{chat}/messages/{message}/receipts"_s,
        inChat([this](const RecordedRequest &r, const Caller &caller, const QString &chatId,
                      Chat &chat) {
            const QString messageId = r.params.value(u"message"_s);
            const Json *message = findMessage(chat, messageId);
            if (!message)
                return notFound("message_not_found");
            // Only the sender may see who received a message. One without a sender is refused to
            // everyone.
            if (stringField(*message, "senderId") != caller.userId)
                return FakeResponse::error(403, u"receipt_summary_forbidden"_s);
            const std::int64_t sequence = sequenceOf(*message);
            Json details = Json::array();
            std::int64_t eligible = 0, delivered = 0, read = 0;
            for (const QString &member : m_membership.membersOf(chatId)) {
                if (member == caller.userId)
                    continue;
                const bool wasRead = chat.read.value(member) >= sequence;
                // Reading implies delivery: for sequence 10, a member with read at 12 and
                // delivered at 9 counts in both totals.
                const bool wasDelivered = wasRead || chat.delivered.value(member) >= sequence;
                ++eligible;
                delivered += wasDelivered;
                read += wasRead;
                details.push_back(
                    {{"userId", toStd(member)}, {"delivered", wasDelivered}, {"read", wasRead}});
            }
            Json summary = {{"messageId", toStd(messageId)},
                            {"recipients",
                             {{"eligibleCount", eligible},
                              {"deliveredCount", delivered},
                              {"readCount", read}}}};
            // The counts are always given, but the list of members only up to receiptDetailsLimit
            // recipients, that number included.
            if (eligible <= receiptDetailsLimit)
                summary["details"] = details;
            return FakeResponse::json(200, Json{{"receiptSummary", summary}});
        }));

    m_backend.route(
        "GET", u"/v1/chats/{chat}/pinned-messages"_s,
        inChat([](const RecordedRequest &r, const Caller &, const QString &, Chat &chat) {
            bool ok = false;
            const int limit = std::clamp(r.query.queryItemValue(u"limit"_s).toInt(&ok), 1, 100);
            const QString cursor = r.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
            // Here the number is a position in the pin list, so "p:20" skips the first twenty
            // pins.
            const auto offset =
                cursor.isEmpty() ? std::optional<std::int64_t>(0) : cursorValue(cursor, u'p');
            if (!offset)
                return FakeResponse::error(400, u"invalid_cursor"_s);
            Json items = Json::array();
            for (qsizetype i = *offset; i < chat.pins.size() && items.size() < size_t(limit); ++i)
                items.push_back(chat.pins[i]);
            // Counted from what was really added: 25 pins with limit 20 give "p:20" first, and
            // then 25 is not below 25, so the cursor is null.
            const std::int64_t next = *offset + std::int64_t(items.size());
            return FakeResponse::json(
                200,
                Json{{"items", items},
                     {"nextCursor",
                      next < chat.pins.size() ? Json(toStd(cursorText(u'p', next))) : Json()}});
        }));

    // Shared by the search in one chat and the search across chats. It does not check membership
    // itself, so callers must pass only chats the user belongs to.
    const auto search = [this](const RecordedRequest &r, const Caller &caller,
                               const QStringList &chatIds) {
        const QString query = r.query.queryItemValue(u"q"_s, QUrl::FullyDecoded).trimmed();
        // Besides refusing a pointless search, this protects the highlight loop below, which would
        // never advance with an empty query.
        if (query.isEmpty())
            return FakeResponse::error(400, u"invalid_query"_s);
        bool ok = false;
        const int limit = std::clamp(r.query.queryItemValue(u"limit"_s).toInt(&ok), 1, 100);
        const QString cursor = r.query.queryItemValue(u"cursor"_s, QUrl::FullyDecoded);
        const auto offset =
            cursor.isEmpty() ? std::optional<std::int64_t>(0) : cursorValue(cursor, u's');
        if (!offset)
            return FakeResponse::error(400, u"invalid_cursor"_s);
        QList<QPair<QString, Json>> hits; // newest first
        for (const QString &chatId : chatIds) {
            for (const Json &message : m_chats.value(chatId).messages) {
                // Only the text field of the data is searched. Attachment captions sit deeper, in
                // a caption object, and are not found.
                const auto text =
                    stringField(message["content"].value("data", Json::object()), "text");
                if (message.contains("deletedAt") || !text ||
                    !text->contains(query, Qt::CaseInsensitive))
                    continue;
                hits.append({chatId, message});
            }
        }
        // Times are compared as text, which gives the right order only while they all share one
        // ISO 8601 format. The stable sort keeps messages of the same time in the order they were
        // collected.
        std::stable_sort(hits.begin(), hits.end(), [](const auto &a, const auto &b) {
            return a.second.value("createdAt", "") > b.second.value("createdAt", "");
        });
        Json results = Json::array();
        for (qsizetype i = *offset; i < hits.size() && results.size() < size_t(limit); ++i) {
            const Json &message = hits[i].second;
            const QString text = fromStd(message["content"]["data"].value("text", std::string()));
            Json highlights = Json::array();
            // Matches do not overlap, as each search starts after the last hit: "aa" in "aaaa"
            // gives 0 to 2 and 2 to 4. The positions are QString indexes, thus UTF-16 units and
            // not bytes.
            for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
                 at = text.indexOf(query, at + query.size(), Qt::CaseInsensitive))
                highlights.push_back({{"start", at}, {"end", at + query.size()}});
            results.push_back({{"messageId", message["id"]},
                               {"chatId", toStd(hits[i].first)},
                               {"sequence", message["sequence"]},
                               {"senderId", message["senderId"]},
                               {"createdAt", message["createdAt"]},
                               {"contentType", "text"},
                               {"snippet", {{"text", toStd(text)}, {"highlights", highlights}}}});
        }
        const std::int64_t next = *offset + std::int64_t(results.size());
        Q_UNUSED(caller)
        return FakeResponse::json(
            200, Json{{"query", toStd(query)},
                      {"results", results},
                      {"nextCursor",
                       next < hits.size() ? Json(toStd(cursorText(u's', next))) : Json()}});
    };
    m_backend.route(
        "GET", u"/v1/chats/{chat}/messages/search"_s,
        inChat([search](const RecordedRequest &r, const Caller &caller, const QString &chatId,
                        Chat &) { return search(r, caller, {chatId}); }));
    m_backend.route("GET", u"/v1/messages/search"_s, [this, search](const RecordedRequest &r) {
        FakeResponse failure;
        const auto caller = callerOf(r, failure);
        if (!caller)
            return failure;
        QStringList chatIds;
        for (auto it = m_chats.cbegin(); it != m_chats.cend(); ++it)
            if (m_membership.isMember(it.key(), caller->userId))
                chatIds << it.key();
        // Sorting gives the chats a fixed order whatever the order of the map, so messages of
        // equal time stay in place between requests and position cursors remain valid.
        chatIds.sort();
        return search(r, *caller, chatIds);
    });

    m_backend.route("GET", u"/pages/{name}/image.png"_s, [this](const RecordedRequest &r) {
        const auto image = m_pageImages.constFind(r.params.value(u"name"_s));
        if (image == m_pageImages.constEnd())
            return FakeResponse::raw(404, "not found");
        return FakeResponse::raw(200, *image,
                                 {qMakePair(QByteArray("Content-Type"), QByteArray("image/png"))});
    });

    m_backend.route("GET", u"/pages/{name}"_s, [this](const RecordedRequest &r) {
        const auto page = m_pages.constFind(r.params.value(u"name"_s));
        if (page == m_pages.constEnd())
            return FakeResponse::raw(404, "not found");
        // Quotes are escaped as well as angle brackets, so the same helper serves the description
        // inside the attribute and the text in the body.
        const auto escaped = [](const QString &text) { return text.toHtmlEscaped().toUtf8(); };
        return FakeResponse::raw(
            200,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escaped(page->first) +
                "</title><meta name=\"description\" content=\"" + escaped(page->second) +
                "\"></head><body><h1>" + escaped(page->first) + "</h1><p>" + escaped(page->second) +
                "</p></body></html>",
            {qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8"))});
    });

    // Only pages of this origin are described; nothing is fetched elsewhere.
    m_backend.route("POST", u"/v1/link-previews"_s, [this](const RecordedRequest &r) {
        FakeResponse failure;
        // A valid session is enough here, as a preview belongs to no chat.
        if (!callerOf(r, failure))
            return failure;
        const auto url = stringField(bodyOf(r), "url");
        const QUrl parsed(url.value_or(QString()));
        const QUrl origin = m_backend.baseUrl();
        // Seven is the length of "/pages/", so "/pages/launch" looks up "launch". The lookup runs
        // before the path is checked, but its result is used only after the test below has passed.
        const auto page = m_pages.constFind(parsed.path().mid(7));
        // Host and port must both match the backend's own, and the page must be known. Each failed
        // condition gives the same 404.
        if (!url || parsed.host() != origin.host() || parsed.port() != origin.port() ||
            !parsed.path().startsWith(u"/pages/") || page == m_pages.constEnd())
            return FakeResponse::error(404, u"preview_unavailable"_s);
        Json preview = {{"url", toStd(parsed.toString())},
                        {"siteName", "Velmorix"},
                        {"title", toStd(page->first)},
                        {"description", toStd(page->second)}};
        // A page without an image gets a preview with no image field at all, not one set to null.
        if (const Json image = pageImageJson(page.key()); !image.is_null())
            preview["image"] = image;
        return FakeResponse::json(200, Json{{"preview", preview}});
    });
}

} // namespace velmorix::test
