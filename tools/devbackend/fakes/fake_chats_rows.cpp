/*
 * Keeps the backend's state in step with a store of rows, each naming a table, a key and a value,
 * where a null value means the row is to be removed. takeChangedRows compares the state with
 * m_storedRows and m_storedLogs, which record what the store already holds, and returns just the
 * differences. snapshotOfRows goes the other way and folds stored rows into one snapshot. After
 * loading rows, setStoredRows has to record them, or the next comparison would write them out
 * again.
 */
#include "fake_chats_backend.h"

#include "core/errors.h"

#include <algorithm>

namespace velmorix::test {

using namespace Qt::StringLiterals;

namespace {

// Table names hold no bar, so the first bar ends the table even when the key has bars of its own:
// "drafts|u1|c1" splits into "drafts" and "u1|c1".
QString rowName(const QString &table, const QString &key) {
    return table + u'|' + key;
}

Json logCounters(std::int64_t nextSequence, std::int64_t prunedThrough) {
    return Json{{"nextSequence", nextSequence}, {"prunedThrough", prunedThrough}};
}

} // namespace

const QStringList &FakeChatsBackend::rowTables() {
    static const QStringList tables{u"chats"_s,    u"logs"_s,   u"log_events"_s,
                                    u"commands"_s, u"drafts"_s, u"meta"_s};
    return tables;
}

// The record of stored rows is updated while the list is built, so the caller must write out what
// it gets: a second call will not return it again. Commands and drafts are compared only when
// everything is true.
QList<Json> FakeChatsBackend::takeChangedRows(bool everything) {
    QList<Json> changes;
    QSet<QString> seen;
    const auto row = [&changes](const QString &table, const QString &key, Json value) {
        changes.append(
            Json{{"table", toStd(table)}, {"key", toStd(key)}, {"value", std::move(value)}});
    };
    // Rows kept as text here; written only when the text differs, and the
    // store is given the text rather than serialising the value again.
    const auto put = [&](const QString &table, const QString &key, Json value) {
        const QString name = rowName(table, key);
        // Noted before the early return below, as an unchanged row must also count as seen or the
        // sweep would remove it.
        if (everything)
            seen.insert(name);
        QByteArray text = dumpJson(value);
        const auto stored = m_storedRows.find(name);
        if (stored != m_storedRows.end() && *stored == text)
            return;
        row(table, key, std::move(value));
        changes.last()["text"] = text.toStdString();
        if (stored != m_storedRows.end())
            *stored = std::move(text);
        else
            m_storedRows.insert(name, std::move(text));
    };
    // A chat added and removed between two calls was never stored, so it yields no row at all.
    const auto drop = [&](const QString &table, const QString &key) {
        if (m_storedRows.remove(rowName(table, key)) > 0)
            row(table, key, Json());
    };

    // A chat's row holds its place in the list, which restores keep.
    const auto chatRow = [this](qsizetype index) {
        Json value = chatJson(m_chats[index]);
        value["position"] = index;
        return value;
    };
    if (everything) {
        for (qsizetype i = 0; i < m_chats.size(); ++i)
            put(u"chats"_s, m_chats[i].id, chatRow(i));
        forEachSorted(m_commands, [&](const QString &key, const FakeResponse &answer) {
            put(u"commands"_s, key,
                Json{{"status", answer.status},
                     {"body", std::string(answer.body.constData(), answer.body.size())}});
        });
        forEachSorted(m_drafts, [&](const QString &key, const Draft &draft) {
            put(u"drafts"_s, key, Json{{"revision", draft.revision}, {"draft", draft.draft}});
        });
    } else {
        for (const QString &id : std::as_const(m_dirtyChats)) {
            if (const qsizetype index = indexOf(id); index >= 0)
                put(u"chats"_s, id, chatRow(index));
            else
                drop(u"chats"_s, id);
        }
    }
    // Compared on every call, since the counter has no dirty mark; put drops it when the text is
    // the same.
    put(u"meta"_s, u"counter"_s, m_counter);
    if (everything) {
        // Whatever is stored and no longer here went.
        QList<QString> gone;
        // Names are gathered first because drop removes from the map being walked. Rows of logs
        // are passed over: they are put further down, so seen does not hold them yet.
        for (auto it = m_storedRows.cbegin(); it != m_storedRows.cend(); ++it)
            if (!seen.contains(it.key()) && !it.key().startsWith(u"logs|"))
                gone.append(it.key());
        for (const QString &name : gone) {
            const qsizetype bar = name.indexOf(u'|');
            drop(name.left(bar), name.mid(bar + 1));
        }
    }

    // Log events never change once written: only new ones are added, and
    // the pruned ones removed.
    const QList<QString> logs =
        everything ? m_logs.keys() : QList<QString>(m_dirtyLogs.begin(), m_dirtyLogs.end());
    for (const QString &key : logs) {
        const auto found = m_logs.constFind(key);
        if (found == m_logs.constEnd())
            continue;
        const Log &log = *found;
        StoredLog &stored = m_storedLogs[key];
        // Events are kept by sequence: the new ones are at the end.
        qsizetype first = log.events.size();
        // With stored.nextSequence at 5 and events 3 to 7 in the log, this walks back to event 5,
        // and 5, 6 and 7 are written.
        while (first > 0 &&
               log.events[first - 1].value("sequence", std::int64_t(0)) >= stored.nextSequence)
            --first;
        for (qsizetype i = first; i < log.events.size(); ++i)
            row(u"log_events"_s,
                key + u'|' + QString::number(log.events[i].value("sequence", std::int64_t(0))),
                log.events[i]);
        // Events pruned before they were ever written need no removal. With 2 to 4 stored,
        // nextSequence 5 and the log pruned through 6, removals go out for 2, 3 and 4 only.
        const std::int64_t prunedUpTo = std::min(log.prunedThrough, stored.nextSequence - 1);
        for (std::int64_t s = stored.prunedThrough + 1; s <= prunedUpTo; ++s)
            row(u"log_events"_s, key + u'|' + QString::number(s), Json());
        if (stored.nextSequence != log.nextSequence || stored.prunedThrough != log.prunedThrough)
            put(u"logs"_s, key, logCounters(log.nextSequence, log.prunedThrough));
        stored = StoredLog{log.nextSequence, std::max(stored.prunedThrough, log.prunedThrough)};
    }
    m_dirtyChats.clear();
    m_dirtyLogs.clear();
    return changes;
}

// Rows may come in any order, so events wait until every log is known. Nothing here reads a null
// value as a removal: the rows must be standing ones.
Json FakeChatsBackend::snapshotOfRows(const QList<Json> &rows) {
    Json chats = Json::array();
    Json logs = Json::object();
    Json commands = Json::object();
    Json drafts = Json::object();
    Json counter = 0;
    QHash<QString, QList<Json>> events;
    for (const Json &r : rows) {
        const std::string table = r.value("table", std::string());
        const QString key = fromStd(r.value("key", std::string()));
        const Json value = r.value("value", Json());
        if (table == "chats") {
            chats.push_back(value);
        } else if (table == "logs") {
            Json log = value;
            log["events"] = Json::array();
            logs[toStd(key)] = log;
        } else if (table == "log_events") {
            // Cut at the last bar, as the log's own key may contain bars and the sequence never
            // does.
            events[key.left(key.lastIndexOf(u'|'))].append(value);
        } else if (table == "commands") {
            commands[toStd(key)] = value;
        } else if (table == "drafts") {
            drafts[toStd(key)] = value;
        } else if (table == "meta") {
            counter = value;
        } else {
            throw FormatException("chats row of an unknown table");
        }
    }
    for (auto it = events.begin(); it != events.end(); ++it) {
        const std::string key = toStd(it.key());
        if (!logs.contains(key))
            throw FormatException("chats log events without their log");
        // Sorted by number, since keys compared as text would put 10 before 9.
        std::sort(it->begin(), it->end(), [](const Json &a, const Json &b) {
            return a.value("sequence", std::int64_t(0)) < b.value("sequence", std::int64_t(0));
        });
        for (const Json &event : std::as_const(*it))
            logs[key]["events"].push_back(event);
    }
    // Chats keep their order.
    std::stable_sort(chats.begin(), chats.end(), [](const Json &a, const Json &b) {
        return a.value("position", std::int64_t(0)) < b.value("position", std::int64_t(0));
    });
    return Json{{"chats", chats},
                {"logs", logs},
                {"commands", commands},
                {"drafts", drafts},
                {"counter", counter}};
}

void FakeChatsBackend::setStoredRows(const QList<Json> &rows) {
    m_storedRows.clear();
    m_storedLogs.clear();
    for (const Json &r : rows) {
        const QString table = fromStd(r.value("table", std::string()));
        const QString key = fromStd(r.value("key", std::string()));
        // Events are not remembered one by one: the log's two counters already tell which were
        // written and which removed.
        if (table == u"log_events")
            continue;
        const Json value = r.value("value", Json());
        // The text must come from dumpJson, as in put, or equal values would compare as changed.
        m_storedRows.insert(rowName(table, key), dumpJson(value));
        if (table == u"logs")
            m_storedLogs.insert(key, StoredLog{value.value("nextSequence", std::int64_t(1)),
                                               value.value("prunedThrough", std::int64_t(0))});
    }
    // The loaded rows are now the baseline, so earlier marks no longer stand for unsaved changes.
    m_dirtyChats.clear();
    m_dirtyLogs.clear();
}

} // namespace velmorix::test
