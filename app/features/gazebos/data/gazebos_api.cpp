/*
 * Sends the gazebo requests over HTTP and turns the answers into records or exceptions. A call
 * builds its path and body, request() sends them and sorts out transport, session and status
 * failures, and reading() runs the matching gazeboanswers parser. Callers mainly have to tell
 * apart GazebosSessionInvalidException, thrown for a 401, and GazebosApiException, which carries a
 * text for the user and, where known, a code, a technical detail and a retry delay. prewarm()
 * stands apart: its callers share one request, and a transport failure in it is swallowed.
 */
#include "gazebos_api.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/transport.h"
#include "core/net/workspace_scoped_client.h"

#include <QRegularExpression>

#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString incompleteAnswer = u"Сервер вернул неполный ответ"_s;

// Keeps the class of a database error without its text.
QString failureShape(const QString &text) {
    // The first matching substring wins. A text such as "duplicate key value violates unique
    // constraint" followed by a name becomes unique_violation, and the name is dropped with the
    // rest.
    if (text.contains(u"duplicate key value"))
        return u"unique_violation"_s;
    if (text.contains(u"violates check constraint"))
        return u"check_violation"_s;
    if (text.contains(u"violates foreign key constraint"))
        return u"foreign_key_violation"_s;
    if (text.contains(u"violates not-null constraint"))
        return u"not_null_violation"_s;
    return u"unrecognised"_s;
}

// A null counts as absent. Values of another type are kept as their JSON text, so a numeric code
// 42 becomes "42" and is not lost.
std::optional<QString> asText(const Json &value) {
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    return QString::fromUtf8(dumpJson(value));
}

std::optional<std::int64_t> retryAfter(const HttpResponse &response) {
    // Only whole seconds are taken: "120" gives 120, while the date form of the header gives no
    // delay. Fifteen digits at most always fit into 64 bits, so the conversion cannot overflow.
    static const QRegularExpression digits(u"^[0-9]{1,15}$"_s);
    const auto header = response.header("retry-after");
    if (!header)
        return std::nullopt;
    const QString text = QString::fromLatin1(header->trimmed());
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// Two shapes of error are understood. An "error" object supplies the code and the text for the
// user. A bare "message" string goes only into the detail, reduced to its class, for example "HTTP
// 500 unique_violation", while the user sees the general text.
GazebosApiException statusFailure(const HttpResponse &response, const Json &object) {
    std::optional<QString> code;
    QString message = u"Не удалось выполнить запрос"_s;
    QString detail = u"HTTP "_s + QString::number(response.statusCode);
    const auto error = object.find("error");
    if (error != object.end() && error->is_object()) {
        if (const auto c = error->find("code"); c != error->end())
            code = asText(*c);
        if (const auto m = error->find("message"); m != error->end())
            if (auto text = asText(*m))
                message = *text;
    } else if (const auto m = object.find("message");
               m != object.end() && m->is_string() && !m->get_ref<const std::string &>().empty()) {
        detail += u' ' + failureShape(fromStd(m->get_ref<const std::string &>()));
    }
    return GazebosApiException(message, code, detail, retryAfter(response));
}

// A format error inside an answer becomes the interface's own failure.
template<typename F> auto reading(F read) -> decltype(read()) {
    // `read` runs at once, inside the calling coroutine, so its lambda may capture locals by
    // reference. Other exceptions than FormatException pass through unchanged.
    try {
        return read();
    } catch (const FormatException &e) {
        throw GazebosApiException(incompleteAnswer, std::nullopt, QString::fromUtf8(e.what()));
    }
}

Json commandBody(const QString &commandId) {
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    return body;
}

} // namespace

GazebosApi::GazebosApi(QUrl baseUrl, WorkspaceScopedClient *client, Clock clock)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client)
    , m_clock(std::move(clock)) {
}

// Ids placed in a path go through here, before request() is called.
QString GazebosApi::segment(const QString &id) {
    try {
        return pathSegment(id);
    } catch (const std::invalid_argument &) {
        // "." or ".." would name another route: nothing is sent.
        throw GazebosApiException(u"Не удалось выполнить запрос"_s, std::nullopt,
                                  u"refused the id \""_s + id + u"\" as a path segment"_s);
    }
}

// `rest` is appended as it stands, so an id inside it must have passed through segment() first.
QString GazebosApi::gazeboPath(const QString &id, const QString &rest) {
    return u"/v1/gazebos/"_s + segment(id) + rest;
}

QCoro::Task<Json> GazebosApi::request(QByteArray method, QString path, QString token,
                                      std::optional<Json> body, QueryItems query,
                                      bool allowNoContent) {
    const bool withBody =
        method == "POST" || method == "PATCH" || method == "PUT" || method == "DELETE";
    // A wrong method is a mistake in the calling code, hence StateError and not the exception
    // meant for users.
    if (!withBody && method != "GET")
        throw StateError("unsupported method " + method.toStdString());
    QueryItems present;
    // A null value means the parameter is left out; an empty string that is not null is still
    // sent.
    for (const auto &item : query)
        if (!item.second.isNull())
            present.append(item);
    QUrl url = apiUrl(m_baseUrl, path);
    if (!present.isEmpty())
        url = withQuery(url, present);
    const QNetworkRequest prepared = apiRequest(url, {token, true, JsonContentType::plain});
    // A writing method always has a body, "{}" when none was given, and DELETE counts as one. A
    // GET sends no payload, and a body passed with it is ignored.
    const QByteArray payload = withBody ? dumpJson(body.value_or(Json::object())) : QByteArray();
    // The lambda holds copies and a QPointer instead of `this`, so it stays valid if this object
    // goes, and notices when the client is gone.
    QPointer<WorkspaceScopedClient> client = m_client;
    SendFunction exchange = [client, method, prepared, payload]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, prepared, payload);
    };
    HttpResponse response;
    try {
        response = co_await sendRequest(std::move(exchange));
    } catch (const TransportException &e) {
        throw GazebosApiException(u"Не удалось связаться с сервером"_s, std::nullopt, e.toString());
    }
    // Tested before the body is read, so a 401 means an invalid session even when its body is
    // empty or not JSON.
    if (response.statusCode == 401)
        throw GazebosSessionInvalidException::instance();
    // An empty body would fail to parse, so callers that accept 204 get an empty object. For the
    // others a 204 ends as an incomplete answer.
    if (response.statusCode == 204 && allowNoContent)
        co_return Json::object();
    Json object;
    // Parsing comes before the status check because statusFailure() needs the object. An error
    // status whose body is not a JSON object is therefore reported as an incomplete answer.
    try {
        object = parseJson(response.body);
    } catch (const FormatException &) {
        throw GazebosApiException(incompleteAnswer);
    }
    if (!object.is_object())
        throw GazebosApiException(incompleteAnswer);
    if (response.statusCode >= 200 && response.statusCode <= 299)
        co_return object;
    throw statusFailure(response, object);
}

QCoro::Task<std::vector<Gazebo>> GazebosApi::list(QString token) {
    const Json answer = co_await request("GET", u"/v1/gazebos"_s, std::move(token));
    co_return reading([&] { return gazeboanswers::list(answer); });
}

// Without a cursor the parameter is absent and not empty. One page is fetched per call; following
// nextCursor is up to the caller.
QCoro::Task<GazeboSyncPage> GazebosApi::sync(std::optional<QString> cursor, QString token) {
    QueryItems query;
    if (cursor)
        query.append({u"cursor"_s, *cursor});
    query.append({u"limit"_s, u"100"_s});
    const Json answer = co_await request("GET", u"/v1/gazebos/sync"_s, std::move(token), {}, query);
    co_return reading([&] { return gazeboanswers::syncPage(answer); });
}

QCoro::Task<GazeboPresenceSnapshot> GazebosApi::presence(QString token) {
    const Json answer = co_await request("GET", u"/v1/gazebos/presence"_s, std::move(token));
    co_return reading([&] { return gazeboanswers::presence(answer); });
}

// Consent to recording is sent as true with every ticket, here and in invitationTicket(); the
// caller has no say in it.
QCoro::Task<GazeboTicket> GazebosApi::ticket(QString gazeboId, QString token) {
    const QString path = gazeboPath(gazeboId, u"/ticket"_s);
    Json body = Json::object();
    body["recordingConsent"] = true;
    const Json answer = co_await request("POST", path, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::ticket(answer); });
}

// Both a 204 and a JSON object count as success, and the content is dropped.
QCoro::Task<void> GazebosApi::leave(QString gazeboId, QString token) {
    const QString path = gazeboPath(gazeboId, u"/leave"_s);
    Json body = Json::object();
    (void)co_await request("POST", path, std::move(token), std::move(body), {}, true);
}

QCoro::Task<Gazebo> GazebosApi::create(Json body, QString token) {
    const Json answer =
        co_await request("POST", u"/v1/gazebos"_s, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::gazebo(answer); });
}

// `body` is sent as given, so the caller decides which fields the PATCH contains.
QCoro::Task<Gazebo> GazebosApi::update(QString gazeboId, Json body, QString token) {
    const QString path = gazeboPath(gazeboId);
    const Json answer = co_await request("PATCH", path, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::gazebo(answer); });
}

// Addressed by the chat and not by a gazebo id; the gazebo comes back in the answer.
QCoro::Task<Gazebo> GazebosApi::updateManagedGroup(QString chatId, Json body, QString token) {
    const QString path = u"/v1/chats/"_s + segment(chatId) + u"/gazebo"_s;
    const Json answer = co_await request("PUT", path, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::gazebo(answer); });
}

// The command id travels in the body of the DELETE. As in leave(), a 204 is accepted.
QCoro::Task<void> GazebosApi::deleteGazebo(QString commandId, QString gazeboId, QString token) {
    const QString path = gazeboPath(gazeboId);
    Json body = commandBody(commandId);
    (void)co_await request("DELETE", path, std::move(token), std::move(body), {}, true);
}

QCoro::Task<GazeboInvitationCreated> GazebosApi::createInvitation(QString commandId,
                                                                  QString gazeboId,
                                                                  QString recipientId,
                                                                  QString token) {
    const QString path = gazeboPath(gazeboId, u"/invitations"_s);
    // The command id comes from the caller and is not generated here, so a repeated call can carry
    // the same one.
    Json body = commandBody(commandId);
    body["recipientId"] = toStd(recipientId);
    body["presentation"] = "message";
    const Json answer = co_await request("POST", path, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::invitation(answer); });
}

QCoro::Task<GazeboTicket> GazebosApi::invitationTicket(QString commandId, QString invitationId,
                                                       QString token) {
    const QString path = u"/v1/gazebo-invitations/"_s + segment(invitationId) + u"/ticket"_s;
    Json body = commandBody(commandId);
    body["recordingConsent"] = true;
    const Json answer = co_await request("POST", path, std::move(token), std::move(body));
    co_return reading([&] { return gazeboanswers::ticket(answer); });
}

// Reads the same route as recordingSessions(), but without limit or cursor and with another
// parser.
QCoro::Task<GazeboActiveRecordingState> GazebosApi::activeRecording(QString gazeboId,
                                                                    QString token) {
    const QString path = gazeboPath(gazeboId, u"/recording-sessions"_s);
    const Json answer = co_await request("GET", path, std::move(token));
    co_return reading([&] { return gazeboanswers::activeRecording(answer); });
}

QCoro::Task<GazeboRecordingSessionPage>
GazebosApi::recordingSessions(std::optional<QString> cursor, QString gazeboId, QString token) {
    const QString path = gazeboPath(gazeboId, u"/recording-sessions"_s);
    // The limit is sent with the first page and with later ones; the cursor joins it only when
    // there is one.
    QueryItems query{{u"limit"_s, u"50"_s}};
    if (cursor)
        query.append({u"cursor"_s, *cursor});
    const Json answer = co_await request("GET", path, std::move(token), {}, query);
    co_return reading([&] { return gazeboanswers::recordingSessions(answer); });
}

QCoro::Task<GazeboRecordingExperience>
GazebosApi::recordingExperience(QString gazeboId, QString sessionId, QString token) {
    // The session id sits inside `rest`, so it is passed through segment() separately.
    const QString path =
        gazeboPath(gazeboId, u"/recording-sessions/"_s + segment(sessionId) + u"/transcript"_s);
    const Json answer = co_await request("GET", path, std::move(token));
    co_return reading([&] { return gazeboanswers::experience(answer); });
}

QCoro::Task<std::optional<Json>> GazebosApi::recordingSummary(QString gazeboId, QString sessionId,
                                                              QString token) {
    const QString path =
        gazeboPath(gazeboId, u"/recording-sessions/"_s + segment(sessionId) + u"/summary"_s);
    const Json answer = co_await request("GET", path, std::move(token));
    // The parser also gets the session id that was asked for, and its result may be empty, which
    // is not a failure.
    co_return reading([&] { return gazeboanswers::summary(answer, sessionId); });
}

QCoro::Task<QUrl> GazebosApi::recordingReplayUrl(QString gazeboId, QString sessionId,
                                                 QString token) {
    const QString path = gazeboPath(gazeboId, u"/recording-sessions/"_s + segment(sessionId) +
                                                  u"/replay/playback"_s);
    const Json answer = co_await request("GET", path, std::move(token));
    // The clock is read once the answer is there, so the parser judges it by the time of arrival
    // and not of sending. This member is used after an await, so the object must live until then.
    const Instant now = m_clock();
    co_return reading([&] { return gazeboanswers::replayUrl(answer, now); });
}

QCoro::Task<void> GazebosApi::prewarm() {
    // A success younger than warmupWindow makes the call return without sending anything. The
    // state is held by a shared pointer, so a running warm-up can finish after this object is
    // gone.
    const std::shared_ptr<Warmup> state = m_warmup;
    if (state->lastSuccess && m_clock() - *state->lastSuccess < warmupWindow)
        co_return;
    // Callers arriving during a warm-up join it. A new one starts only if there was none or the
    // last has finished.
    if (!state->inFlight.isValid() || state->inFlight.isFinished())
        state->inFlight = SharedResult<void>::start(
            warm(apiUrl(m_baseUrl, u"/live"_s), m_client, m_clock, state));
    // Copied, because another caller may put a new flight into the shared state while this one is
    // awaited.
    const SharedResult<void> flight = state->inFlight;
    co_await flight;
}

// Takes all it needs by value and touches no member, which lets it outlive the object that started
// it.
QCoro::Task<void> GazebosApi::warm(QUrl url, QPointer<WorkspaceScopedClient> client, Clock clock,
                                   std::shared_ptr<Warmup> state) {
    QNetworkRequest prepared(url);
    prepared.setRawHeader("Accept", "application/json");
    SendFunction exchange = [client, prepared]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send("GET", prepared);
    };
    try {
        (void)co_await sendRequest(std::move(exchange), warmupTimeout);
        // The status is not looked at: any HTTP answer counts as a success and starts the window,
        // measured from its arrival.
        state->lastSuccess = clock();
    } catch (const TransportException &) {
        // Left unwarmed: the next prewarm tries again, and a request reports its own failure.
    }
}

} // namespace velmorix
