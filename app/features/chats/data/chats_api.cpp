/*
 * Builds the requests of the chat endpoints and turns the answers into domain types. A public call
 * makes a path and query, hands them to get, which sends them through exchange and send and
 * decodes a JSON object, and then parses that object into its type; changes go through command or
 * post instead. There a 401 becomes the session exception and other failures a ChatsApiException
 * with a text for the user, a detail and, where the server gave one, its error code. accessTo
 * bypasses these helpers and reads the status itself.
 */
#include "chats_api.h"

#include "core/net/api_request.h"
#include "core/net/body_excerpt.h"
#include "core/net/workspace_scoped_client.h"
#include "features/chats/data/chats_api_routines.h"

#include <QCoroNetworkReply>

#include <array>
#include <utility>

namespace velmorix {

namespace chatsapi {

// The throw for a non-object lands in the catch below, so both kinds of bad body end as the same
// exception. The body [] parses, yet is refused with "malformed response: response is not an
// object".
Json decode(const HttpResponse &response, const QString &message) {
    try {
        Json value = parseJson(response.body);
        if (!value.is_object())
            throw FormatException("response is not an object");
        return value;
    } catch (const FormatException &e) {
        throw ChatsApiException(message, QStringLiteral("malformed response: ") +
                                             QString::fromUtf8(e.what()));
    }
}

// The body {"error":{"code":"chat_not_found"}} gives chat_not_found, and a code that is no string
// gives its JSON text, so 17 becomes "17". An unreadable body gives nothing instead of throwing,
// which leaves the HTTP failure as the error the caller reports.
std::optional<QString> codeOf(const HttpResponse &response) {
    Json value;
    try {
        value = parseJson(response.body);
    } catch (const FormatException &) {
        return std::nullopt;
    }
    const Json *error = findField(value, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || code->is_null())
        return std::nullopt;
    if (code->is_string())
        return fromStd(code->get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(*code));
}

std::optional<QString> groupMessageFor(const QString &code) {
    // The array's size is written out and must change with the rows. One row too many does not
    // compile; one too few leaves an empty pair, which an empty code would match.
    static const std::array<std::pair<QStringView, QStringView>, 19> table{{
        {u"group_action_forbidden", u"У вас нет прав на это действие"},
        {u"group_command_not_allowed", u"Это действие доступно только в группах"},
        {u"member_already_active", u"Этот коллега уже в чате"},
        {u"group_member_limit_exceeded", u"В группе больше нельзя добавлять людей"},
        {u"member_not_found", u"Этот коллега больше не участник workspace"},
        {u"bot_not_found", u"Этот бот недоступен в workspace"},
        {u"bot_already_active", u"Этот бот уже добавлен в группу"},
        {u"bot_already_member", u"Этот бот уже добавлен в группу"},
        {u"last_owner_required", u"Вы единственный владелец — сначала назначьте другого"},
        {u"last_administrator_required",
         u"Это последний администратор — сначала назначьте другого"},
        {u"last_member_required", u"Вы последний участник группы"},
        {u"command_id_conflict", u"Повторите попытку"},
        {u"preference_conflict", u"Настройки изменились на другом устройстве"},
        {u"draft_conflict", u"Черновик изменился на другом устройстве"},
        {u"chat_not_found", u"Этот чат больше недоступен"},
        {u"thread_root_not_allowed", u"От этого сообщения ветку не начать"},
        {u"thread_archive_forbidden", u"Закрыть ветку может её автор или администратор группы"},
        {u"thread_rename_forbidden",
         u"Переименовать ветку может её автор или администратор группы"},
        {u"thread_command_conflict", u"Повторите попытку"},
    }};
    for (const auto &[known, text] : table)
        if (code == known)
            return text.toString();
    return std::nullopt;
}

std::optional<QString> messageFor(const QString &code) {
    if (code == u"self_chat_not_allowed")
        return QStringLiteral("Нельзя создать чат с самим собой");
    if (code == u"member_not_found")
        return QStringLiteral("Этот коллега больше не участник workspace");
    if (code == u"invalid_request")
        return QStringLiteral("Проверьте название и участников");
    return std::nullopt;
}

// Throws FormatException, so it is run inside chatsapi::parse, as chatCommand and thread do.
ChatListItem chatFrom(const Json &answer) {
    const Json *chat = findField(answer, "chat");
    if (!chat || !chat->is_object())
        throw FormatException("create response without a chat");
    return ChatListItem::fromJson(*chat);
}

} // namespace chatsapi

namespace {

const QString chatsPrefix = QStringLiteral("/v1/chats");

// The excerpt is filled in last and the label stays outside the pattern, so percent signs in a
// body or an encoded path are not taken for placeholders.
QString failureDetail(const QString &label, const HttpResponse &response) {
    return label + QStringLiteral(" failed with HTTP %1: %2")
                       .arg(response.statusCode)
                       .arg(bodyExcerpt(response.body));
}

// The group table comes first and the general one fills its gaps: self_chat_not_allowed is found
// even with groupTable set. Without it draft_conflict has no text, and the caller falls back to
// its own message.
std::optional<QString> mappedMessage(const std::optional<QString> &code, bool groupTable) {
    if (!code)
        return std::nullopt;
    if (groupTable)
        if (auto text = chatsapi::groupMessageFor(*code))
            return text;
    return chatsapi::messageFor(*code);
}

} // namespace

ChatsApi::ChatsApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

std::unique_ptr<GroupInvitesApi> ChatsApi::invitesOf(QString chatId) const {
    return std::make_unique<GroupInvitesApi>(m_baseUrl, m_client.data(), std::move(chatId));
}

QString ChatsApi::segmentOf(const QString &id, const QString &message) {
    try {
        return pathSegment(id);
    } catch (const std::invalid_argument &) {
        // "." or ".." would name another endpoint: nothing is sent.
        throw ChatsApiException(message, QStringLiteral("refused the id \"") + id +
                                             QStringLiteral("\" as a path segment"));
    }
}

// Only the id is encoded. The rest is appended as it stands, so it must be empty or begin with a
// slash. The message is what the user sees if the id is refused.
QString ChatsApi::chatPath(const QString &id, const QString &rest, const QString &message) {
    return chatsPrefix + u'/' + segmentOf(id, message) + rest;
}

// Sends nothing yet: the returned function does so when called. The request, token included, is
// fixed here, while the client is held weakly, so one destroyed in the meantime ends in an
// exception and not in a dangling pointer. withBody chooses just the content type; the body is
// passed on either way.
SendFunction ChatsApi::exchange(QByteArray method, QUrl url, QByteArray body, bool withBody,
                                QString token) const {
    const QNetworkRequest request =
        apiRequest(url, {token, true, withBody ? JsonContentType::utf8 : JsonContentType::none});
    QPointer<WorkspaceScopedClient> client = m_client;
    return [client, method, request, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, request, body);
    };
}

// Replaces the caller's message with the one for a lost connection and sets no error code. The
// status is not looked at, so a 404 or 500 returns normally and the caller has to check it.
QCoro::Task<HttpResponse> ChatsApi::send(SendFunction exchange, QString label) {
    try {
        co_return co_await sendRequest(std::move(exchange));
    } catch (const TransportException &e) {
        throw ChatsApiException(QStringLiteral("Нет соединения"),
                                label + QStringLiteral(" did not reach the server: ") + e.detail());
    }
}

// Parameters are taken by value, here and in the other coroutines, because references could
// outlive the caller's temporaries once the coroutine suspends.
QCoro::Task<Json> ChatsApi::get(QString message, QString path, QueryItems query, QString token) {
    SendFunction request =
        exchange("GET", withQuery(apiUrl(m_baseUrl, path), query), {}, false, token);
    const HttpResponse response = co_await send(std::move(request), path);
    // Tested before the general failure: as a plain ChatsApiException it would not make callers
    // such as ChatListThreads revalidate the session.
    if (response.statusCode == 401)
        throw ChatsSessionInvalidException::instance();
    if (response.statusCode != 200)
        throw ChatsApiException(message, failureDetail(path, response), chatsapi::codeOf(response));
    co_return chatsapi::decode(response, message);
}

// Sends a change and looks up a failure's code in the group texts first, then in the general ones.
// The code also travels in the exception, so a caller can react to it whatever text is shown.
QCoro::Task<Json> ChatsApi::command(Json body, QString message, const char *verb, QString path,
                                    QString token) {
    QByteArray method(verb);
    // Any other verb goes out as POST. The comparison is case-sensitive, so "patch" would be sent
    // as POST too.
    if (method != "PATCH" && method != "PUT" && method != "DELETE")
        method = "POST";
    SendFunction request = exchange(method, apiUrl(m_baseUrl, path), dumpJson(body), true, token);
    const HttpResponse response = co_await send(std::move(request), path);
    if (response.statusCode == 200 || response.statusCode == 201)
        co_return chatsapi::decode(response, message);
    if (response.statusCode == 401)
        throw ChatsSessionInvalidException::instance();
    const auto code = chatsapi::codeOf(response);
    throw ChatsApiException(mappedMessage(code, true).value_or(message),
                            failureDetail(QString::fromLatin1(method) + u' ' + path, response),
                            code);
}

// Unlike command, a failure here is looked up in the general texts alone. A code known just to the
// group table, such as chat_not_found, shows the caller's message.
QCoro::Task<Json> ChatsApi::post(Json body, QString message, QString path, QString token) {
    SendFunction request = exchange("POST", apiUrl(m_baseUrl, path), dumpJson(body), true, token);
    const HttpResponse response = co_await send(std::move(request), path);
    if (response.statusCode == 200 || response.statusCode == 201)
        co_return chatsapi::decode(response, message);
    if (response.statusCode == 401)
        throw ChatsSessionInvalidException::instance();
    const auto code = chatsapi::codeOf(response);
    throw ChatsApiException(mappedMessage(code, false).value_or(message),
                            failureDetail(path, response), code);
}

QCoro::Task<ChatListItem> ChatsApi::chatCommand(Json body, QString message, const char *method,
                                                QString path, QString token) {
    const Json answer = co_await command(std::move(body), std::move(message), method,
                                         std::move(path), std::move(token));
    co_return chatsapi::parse([&] { return chatsapi::chatFrom(answer); });
}

// Without a cursor the first page is read. The archived parameter is left out, not sent as false,
// for the ordinary list.
QCoro::Task<ChatListPage> ChatsApi::list(QString token, bool archived,
                                         std::optional<QString> cursor) {
    QueryItems query{{QStringLiteral("limit"), QStringLiteral("30")}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    if (archived)
        query.append({QStringLiteral("archived"), QStringLiteral("true")});
    const QString message = QStringLiteral("Не удалось загрузить чаты");
    Json answer = co_await get(message, chatsPrefix, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ChatListPage::fromJson(std::move(answer)); });
}

// The cursor is required here, since a catch-up has to start from a known position; the other
// paged calls can begin without one.
QCoro::Task<ChatSyncPage> ChatsApi::sync(QString token, QString cursor) {
    QueryItems query{{QStringLiteral("cursor"), cursor},
                     {QStringLiteral("limit"), QStringLiteral("100")}};
    const QString message = QStringLiteral("Не удалось синхронизировать чаты");
    const QString path = chatsPrefix + QStringLiteral("/sync");
    const Json answer = co_await get(message, path, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ChatSyncPage::fromJson(answer); });
}

QCoro::Task<ChatAttachmentPage> ChatsApi::attachments(QString token,
                                                      ChatAttachmentCategory category,
                                                      QString chatId,
                                                      std::optional<QString> cursor) {
    const QString message = QStringLiteral("Не удалось загрузить вложения");
    // An id refused here throws inside the coroutine, so the caller meets it at co_await like a
    // failed request, though nothing was sent.
    const QString path = chatPath(chatId, QStringLiteral("/attachments"), message);
    QueryItems query{{QStringLiteral("category"), toWire(category)},
                     {QStringLiteral("limit"), QStringLiteral("30")}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    const Json answer = co_await get(message, path, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ChatAttachmentPage::fromJson(answer); });
}

// ChatListThreads::runLoad repeats this with the returned cursor until none comes back. At 100 a
// page, 250 followed threads take at least three requests.
QCoro::Task<ThreadPage> ChatsApi::myThreads(QString token, std::optional<QString> cursor) {
    QueryItems query{{QStringLiteral("limit"), QStringLiteral("100")}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    const QString message = QStringLiteral("Не удалось загрузить ветки");
    const QString path = QStringLiteral("/v1/threads/mine");
    const Json answer = co_await get(message, path, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ThreadPage::fromJson(answer); });
}

// Lists the threads of one chat. Here the state is named for both cases, unlike the archived
// parameter of list.
QCoro::Task<ThreadPage> ChatsApi::threads(QString token, QString chatId, bool archived,
                                          std::optional<QString> cursor) {
    const QString message = QStringLiteral("Не удалось загрузить ветки");
    const QString path = chatPath(chatId, QStringLiteral("/threads"), message);
    QueryItems query{
        {QStringLiteral("state"), archived ? QStringLiteral("archived") : QStringLiteral("active")},
        {QStringLiteral("limit"), QStringLiteral("30")}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    const Json answer = co_await get(message, path, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ThreadPage::fromJson(answer); });
}

// A thread is read through the chat endpoint, its id standing where a chat's would.
QCoro::Task<ChatListItem> ChatsApi::thread(QString token, QString threadId) {
    const QString message = QStringLiteral("Не удалось открыть ветку");
    const QString path = chatPath(threadId, {}, message);
    QueryItems noQuery;
    const Json answer = co_await get(message, path, std::move(noQuery), std::move(token));
    co_return chatsapi::parse([&] { return chatsapi::chatFrom(answer); });
}

QCoro::Task<GroupChatDetails> ChatsApi::groupDetails(QString token, QString chatId) {
    const QString message = QStringLiteral("Не удалось прочитать настройки чата");
    const QString path = chatPath(chatId, {}, message);
    QueryItems noQuery;
    const Json answer = co_await get(message, path, std::move(noQuery), std::move(token));
    const Json *chat = findField(answer, "chat");
    // An answer without a chat is an error here, because there are no settings to return;
    // groupTitle takes the same answer as no title.
    if (!chat || !chat->is_object())
        throw ChatsApiException(chatsapi::incompleteAnswer,
                                QStringLiteral("chat details response without a chat"));
    co_return chatsapi::parse([&] { return GroupChatDetails::fromJson(*chat); });
}

// No title is a valid result, not a failure: ChatListThreads then stores nothing and keeps a title
// it already had.
QCoro::Task<std::optional<QString>> ChatsApi::groupTitle(QString token, QString chatId) {
    const QString message = QStringLiteral("Не удалось прочитать группу");
    const QString path = chatPath(chatId, {}, message);
    QueryItems noQuery;
    const Json answer = co_await get(message, path, std::move(noQuery), std::move(token));
    const Json *chat = findField(answer, "chat");
    if (!chat)
        co_return std::nullopt;
    auto title = stringField(*chat, "title");
    // Trimming serves the test alone. A title of spaces counts as none, while " Team " is returned
    // with its spaces.
    if (!title || title->trimmed().isEmpty())
        co_return std::nullopt;
    co_return title;
}

// Goes around get, which would throw on 404 and 409, the very statuses that carry the answer here.
// A 401 gives unknown as well and raises no session exception.
QCoro::Task<ChatAccess> ChatsApi::accessTo(QString token, QString chatId) {
    QString path;
    try {
        // The message is empty because the exception is swallowed just below.
        path = chatPath(chatId, {}, QString());
    } catch (const ChatsApiException &) {
        co_return ChatAccess::unknown;
    }
    SendFunction request = exchange("GET", apiUrl(m_baseUrl, path), {}, false, token);
    HttpResponse response;
    try {
        response = co_await send(std::move(request), path);
    } catch (const ChatsApiException &) {
        co_return ChatAccess::unknown;
    }
    // A 409 also counts as present. Gone is reported for 404 alone, so a lost connection or a 500
    // ends as unknown and is not mistaken for a chat that has disappeared.
    if (response.statusCode == 200 || response.statusCode == 409)
        co_return ChatAccess::present;
    if (response.statusCode == 404)
        co_return ChatAccess::gone;
    co_return ChatAccess::unknown;
}

// Reads one page of up to 50 members; the caller passes the cursor on to get the next.
QCoro::Task<ChatMemberPage> ChatsApi::members(QString token, QString chatId,
                                              std::optional<QString> cursor) {
    const QString message = QStringLiteral("Не удалось загрузить участников");
    const QString path = chatPath(chatId, QStringLiteral("/members"), message);
    QueryItems query{{QStringLiteral("limit"), QStringLiteral("50")}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    const Json answer = co_await get(message, path, std::move(query), std::move(token));
    co_return chatsapi::parse([&] { return ChatMemberPage::fromJson(answer); });
}

} // namespace velmorix
