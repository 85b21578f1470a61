/*
 * Turns the fake's chats, command keys and counter into rows of table, key and value for a store,
 * and rebuilds them from such rows. takeChangedRows hands out what differs from m_storedRows, the
 * text of the rows last handed out or restored. While m_everythingChanged is set it compares the
 * full set from rows; otherwise takeTouchedRows looks only at chats and messages marked by touch
 * and at m_dirtyKeys. Both ways update m_storedRows and clear the marks, so a change is reported
 * once. restoreRows fills the state and then makes m_storedRows match it.
 */
#include "fake_messages_backend.h"

#include "core/errors.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix::test {

QHash<QString, Json> FakeMessagesBackend::rows() const {
    QHash<QString, Json> all;
    const auto add = [&all](const char *table, const Json &key, Json value) {
        // The name is the table, a bar and the key's JSON text. rowKey must build the same text,
        // because both index m_storedRows.
        all.insert(QString::fromLatin1(table) + u'|' + QString::fromUtf8(dumpJson(key)),
                   std::move(value));
    };
    for (auto it = m_chats.cbegin(); it != m_chats.cend(); ++it) {
        const std::string chatId = toStd(it.key());
        for (const Json &message : it->messages)
            add("messages", Json::array({chatId, message.value("id", "")}), message);
        for (const Json &event : it->events)
            add("events", Json::array({chatId, event.value("sequence", std::int64_t(0))}), event);
        // A chat without pins gets no row, so removing the last pin shows up as a deleted row
        // rather than an empty list.
        if (!it->pins.isEmpty()) {
            Json pins = Json::array();
            for (const Json &pin : it->pins)
                pins.push_back(pin);
            add("pins", Json::array({chatId}), pins);
        }
        for (auto r = it->reactions.cbegin(); r != it->reactions.cend(); ++r) {
            Json list = Json::array();
            for (const auto &[userId, emoji] : r.value())
                list.push_back(Json::array({toStd(userId), toStd(emoji)}));
            // Likewise, a message whose reactions are all gone has no row.
            if (!list.empty())
                add("reactions", Json::array({chatId, toStd(r.key())}), list);
        }
        for (auto d = it->delivered.cbegin(); d != it->delivered.cend(); ++d)
            add("markers", Json::array({chatId, toStd(d.key()), "delivered"}), d.value());
        for (auto d = it->read.cbegin(); d != it->read.cend(); ++d)
            add("markers", Json::array({chatId, toStd(d.key()), "read"}), d.value());
    }
    for (auto it = m_sends.cbegin(); it != m_sends.cend(); ++it)
        add("keys", Json::array({"send", toStd(it.key())}), toStd(it.value()));
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it)
        add("keys", Json::array({"edit", toStd(it.key())}), it.value());
    add("meta", Json::array({"counter"}), m_counter);
    return all;
}

namespace {

// Gives the names takeTouchedRows looks up in m_storedRows; a form different from the one in rows
// would make unchanged rows look new.
QString rowKey(const char *table, const Json &key) {
    return QString::fromLatin1(table) + u'|' + QString::fromUtf8(dumpJson(key));
}

} // namespace

// Marks the chat and the messages that data refers to. A message id may stand at the top as
// messageId, in message as id, or in pin as messageId; all that are found are marked. Data without
// one still marks the chat, so its events, pins and markers are looked at.
void FakeMessagesBackend::touch(const QString &chatId, const Json &data) {
    m_dirtyChats.insert(chatId);
    QSet<QString> &ids = m_dirtyMessages[chatId];
    if (const auto id = stringField(data, "messageId"))
        ids.insert(*id);
    for (const char *key : {"message", "pin"})
        if (const Json *object = findField(data, key); object && object->is_object())
            if (const auto id =
                    stringField(*object, key == std::string_view("pin") ? "messageId" : "id"))
                ids.insert(*id);
}

QList<Json> FakeMessagesBackend::takeChangedRows() {
    if (!m_everythingChanged)
        return takeTouchedRows();
    m_everythingChanged = false;
    // The full comparison below covers whatever was marked, so the marks can go.
    m_dirtyChats.clear();
    m_dirtyMessages.clear();
    m_dirtyKeys.clear();
    m_savedEvents.clear();
    // Events up to each chat's present sequence go out with this take; the next touched take
    // starts after them.
    for (auto it = m_chats.cbegin(); it != m_chats.cend(); ++it)
        m_savedEvents.insert(it.key(), it->sequence);
    const QHash<QString, Json> current = rows();
    QList<Json> changes;
    QHash<QString, QByteArray> stored;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        const QByteArray value = dumpJson(it.value());
        stored.insert(it.key(), value);
        // A row not stored before yields an empty array here, which no JSON text equals, so new
        // rows count as changed.
        if (m_storedRows.value(it.key()) == value)
            continue;
        // The first bar ends the table name. Later bars belong to the key, as ids inside it may
        // contain one.
        const qsizetype bar = it.key().indexOf(u'|');
        changes.append(Json{{"table", toStd(it.key().left(bar))},
                            {"key", toStd(it.key().mid(bar + 1))},
                            {"value", it.value()}});
    }
    // What was stored but is no longer produced is reported with a null value, meaning deletion.
    for (auto it = m_storedRows.cbegin(); it != m_storedRows.cend(); ++it) {
        if (current.contains(it.key()))
            continue;
        const qsizetype bar = it.key().indexOf(u'|');
        changes.append(Json{{"table", toStd(it.key().left(bar))},
                            {"key", toStd(it.key().mid(bar + 1))},
                            {"value", nullptr}});
    }
    // Replaced only now, since the loop above still needs the former rows.
    m_storedRows = std::move(stored);
    return changes;
}

// Collects the rows into one snapshot for restore. Rows may come in any order; a damaged key or an
// unknown table throws before the present state is touched.
void FakeMessagesBackend::restoreRows(const QList<Json> &stored) {
    Json chats = Json::object();
    Json sends = Json::object();
    Json edits = Json::object();
    Json counter = 0;
    const auto chatOf = [&chats](const std::string &id) -> Json & {
        // Indexing creates a null entry for an unseen chat, which is then given its empty parts,
        // so any kind of row can be the first for a chat.
        Json &chat = chats[id];
        if (chat.is_null())
            chat = {{"sequence", 0},
                    {"messages", Json::array()},
                    {"events", Json::array()},
                    {"pins", Json::array()},
                    {"reactions", Json::object()},
                    {"delivered", Json::object()},
                    {"read", Json::object()}};
        return chat;
    };
    for (const Json &row : stored) {
        const std::string table = row.value("table", "");
        Json key;
        try {
            key = parseJson(QByteArray::fromStdString(row.value("key", "")));
        } catch (const FormatException &) {
            throw FormatException("messages row with a damaged key");
        }
        // The conditional yields a temporary, which this reference keeps alive for the rest of the
        // loop body.
        const Json &value = row.contains("value") ? row["value"] : Json();
        // Checks each key part on use, so a key that is too short or holds a non-string fails like
        // one that cannot be parsed.
        const auto part = [&key](std::size_t i) -> std::string {
            if (!key.is_array() || key.size() <= i || !key[i].is_string())
                throw FormatException("messages row with a damaged key");
            return key[i].get<std::string>();
        };
        if (table == "messages") {
            chatOf(part(0))["messages"].push_back(value);
        } else if (table == "events") {
            Json &chat = chatOf(part(0));
            chat["events"].push_back(value);
            // The chat's sequence has no row of its own and is rebuilt as the highest among its
            // events: 3, 9 and 5 give 9.
            chat["sequence"] = std::max(chat["sequence"].get<std::int64_t>(),
                                        value.value("sequence", std::int64_t(0)));
        } else if (table == "pins") {
            chatOf(part(0))["pins"] = value;
        } else if (table == "reactions") {
            chatOf(part(0))["reactions"][part(1)] = value;
        } else if (table == "markers") {
            chatOf(part(0))[part(2) == "read" ? "read" : "delivered"][part(1)] = value;
        } else if (table == "keys") {
            (part(0) == "send" ? sends : edits)[part(1)] = value;
        } else if (table == "meta") {
            counter = value;
        } else {
            throw FormatException("messages row of an unknown table");
        }
    }
    const auto bySequence = [](const Json &a, const Json &b) {
        return a.value("sequence", std::int64_t(0)) < b.value("sequence", std::int64_t(0));
    };
    // Rows carry no order, as takeChangedRows walks a hash. Events must ascend again, because
    // takeTouchedRows scans them from the end and stops at the first one already saved.
    for (auto &[id, chat] : chats.items()) {
        std::sort(chat["messages"].begin(), chat["messages"].end(), bySequence);
        std::sort(chat["events"].begin(), chat["events"].end(), bySequence);
    }
    restore(Json{{"chats", chats}, {"sends", sends}, {"edits", edits}, {"counter", counter}});
    m_storedRows.clear();
    // The baseline is serialised anew from the restored state, so later comparisons set like
    // against like whatever the incoming text looked like.
    const QHash<QString, Json> restored = rows();
    for (auto it = restored.cbegin(); it != restored.cend(); ++it)
        m_storedRows.insert(it.key(), dumpJson(it.value()));
    // The store holds exactly this: later takes look at what is touched.
    m_everythingChanged = false;
    m_dirtyChats.clear();
    m_dirtyMessages.clear();
    m_dirtyKeys.clear();
    m_savedEvents.clear();
    for (auto it = m_chats.cbegin(); it != m_chats.cend(); ++it)
        m_savedEvents.insert(it.key(), it->sequence);
}

// Offers the rows of marked chats, messages and keys to put, which drops the unchanged ones and
// updates m_storedRows as it goes.
QList<Json> FakeMessagesBackend::takeTouchedRows() {
    QList<Json> changes;
    // Only rows whose text differs from the stored one are written; the
    // store is given the text rather than serialising the value again.
    const auto put = [&](const char *table, const Json &key, const Json &value) {
        const QString name = rowKey(table, key);
        QByteArray text;
        // Null means the row should not exist. A deletion is reported only if the row was stored,
        // so a message that never had reactions causes none.
        if (value.is_null()) {
            if (m_storedRows.remove(name) == 0)
                return;
        } else {
            text = dumpJson(value);
            auto stored = m_storedRows.find(name);
            if (stored != m_storedRows.end() && *stored == text)
                return;
            if (stored != m_storedRows.end())
                *stored = text;
            else
                m_storedRows.insert(name, text);
        }
        Json row{{"table", table}, {"key", dumpJson(key).toStdString()}, {"value", value}};
        // The text stays null for deletions, so only written rows carry it.
        if (!text.isNull())
            row["text"] = text.toStdString();
        changes.append(std::move(row));
    };
    for (const QString &chatId : std::as_const(m_dirtyChats)) {
        const std::string id = toStd(chatId);
        const auto found = m_chats.constFind(chatId);
        if (found == m_chats.constEnd())
            continue;
        const Chat &chat = *found;
        const QSet<QString> messageIds = m_dirtyMessages.value(chatId);
        // Touched messages are mostly the newest: look from the end.
        for (const QString &messageId : messageIds) {
            const Json *message = nullptr;
            for (auto it = chat.messages.crbegin(); it != chat.messages.crend() && !message; ++it)
                if (stringField(*it, "id") == messageId)
                    message = &*it;
            const Json key = Json::array({id, toStd(messageId)});
            // A marked message no longer in the chat is passed as null, which deletes its row.
            put("messages", key, message ? *message : Json());
            Json list = Json::array();
            for (const auto &[userId, emoji] : chat.reactions.value(messageId))
                list.push_back(Json::array({toStd(userId), toStd(emoji)}));
            put("reactions", key, list.empty() ? Json() : list);
        }
        // Events are only ever appended.
        const std::int64_t saved = m_savedEvents.value(chatId);
        // Walks back to the first event after the saved sequence. With 7 saved and events 6, 7, 8
        // and 9, first ends at 2 and only 8 and 9 are offered. A chat with no saved sequence
        // starts from 0.
        qsizetype first = chat.events.size();
        while (first > 0 && chat.events[first - 1].value("sequence", std::int64_t(0)) > saved)
            --first;
        for (qsizetype i = first; i < chat.events.size(); ++i)
            put("events", Json::array({id, chat.events[i].value("sequence", std::int64_t(0))}),
                chat.events[i]);
        m_savedEvents.insert(chatId, chat.sequence);
        Json pins = Json::array();
        for (const Json &pin : chat.pins)
            pins.push_back(pin);
        put("pins", Json::array({id}), pins.empty() ? Json() : pins);
        // Markers are not marked one by one, so all of the chat's are offered and put keeps those
        // that moved.
        for (auto d = chat.delivered.cbegin(); d != chat.delivered.cend(); ++d)
            put("markers", Json::array({id, toStd(d.key()), "delivered"}), d.value());
        for (auto d = chat.read.cbegin(); d != chat.read.cend(); ++d)
            put("markers", Json::array({id, toStd(d.key()), "read"}), d.value());
    }
    for (const QString &key : std::as_const(m_dirtyKeys)) {
        const bool send = key.startsWith(u"send|");
        // Both prefixes, send and edit with their bar, are five characters long: send|k1 leaves
        // k1.
        const QString name = key.mid(5);
        if (send)
            put("keys", Json::array({"send", toStd(name)}), toStd(m_sends.value(name)));
        else
            put("keys", Json::array({"edit", toStd(name)}), m_edits.value(name));
    }
    // Offered on every take without a mark of its own; put drops it while the counter stands
    // still.
    put("meta", Json::array({"counter"}), m_counter);
    m_dirtyChats.clear();
    m_dirtyMessages.clear();
    m_dirtyKeys.clear();
    return changes;
}

} // namespace velmorix::test
