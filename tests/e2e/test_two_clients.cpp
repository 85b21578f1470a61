// Two clients of the same direct chat against the dev backend, each its own
// process: sends are live both ways, and a client killed with SIGKILL while
// the backend is down loses nothing that it accepted and doubles nothing
// once both are back. VELMORIX_KILL_TRIALS sets the number of kills (3).

#include "core/json.h"
#include "dev_backend_store.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Milliseconds, so one wait lasts at most a minute. It bounds both a driver's conditions and the
// backend's first connection.
constexpr int waitLimit = 60'000;

// Port 0 makes the system pick a free port. The listening server is closed on return, which leaves
// the port open for the backend to bind.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One message as a driver last reported it. A missing text or delivery becomes an empty string, so
// such a row matches no sent text.
struct Row {
    QString text;
    QString delivery;
    // Receipts, reactions, revisions and pins are read from here by field name, so the struct
    // needs no member for them.
    Json raw; // the driver's whole row
};

// A driver process and what it printed.
class Driver {
public:
    // m_with is chosen from m_email, not from the parameter, which has been moved from by then.
    // Members are initialised in declaration order, so m_email must stay declared before m_with.
    Driver(QString home, QUrl backend, QString email)
        : m_home(std::move(home))
        , m_backend(std::move(backend))
        , m_email(std::move(email))
        // The two demo users' own direct chat, among the others they have.
        , m_with(m_email == u"colleague@velmorix.local" ? u"Демо Пользователь"_s
                                                        : u"Демо Коллега"_s) {}
    // A failed QVERIFY returns from the test at once, and this keeps the driver from outliving it.
    ~Driver() { kill(); }

    // Starts a new process on the same home folder, so it finds what the killed one left there.
    // Buffer, rows and ready flag belong to one process and are cleared; accepted, refused and
    // done carry on over restarts, and the kill test counts on that.
    void start() {
        m_buffer.clear();
        m_rows.clear();
        m_ready = false;
        m_process = std::make_unique<QProcess>();
        // Standard error goes straight to the test's own, which leaves standard output to the JSON
        // lines that pump() reads.
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(VELMORIX_E2E_DRIVER),
                         {u"--home"_s, m_home, u"--backend"_s, m_backend.toString(), u"--email"_s,
                          m_email, u"--with"_s, m_with, u"--quick"_s});
        m_process->waitForStarted();
    }
    // SIGKILL can't be caught, so the driver gets no chance to flush or save anything on its way
    // out. The global ::kill is named in full because this method hides it. A process that has
    // already ended is left alone.
    void kill() {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10'000);
        // The pipe may still hold lines printed just before the kill. Without this last read a
        // text could have been accepted without the test knowing it.
        pump();
    }
    // The newline ends the command, so a text must not contain one. QProcess buffers the write and
    // passes it on while events are processed, which the waits of the tests do.
    void send(const QString &text) { m_process->write(text.toUtf8() + '\n'); }

    // Turns the output read so far into state. Only whole lines are handled: after one full line
    // and the first half of another, the first is applied and the half stays in m_buffer until its
    // newline arrives.
    void pump() {
        if (!m_process)
            return;
        m_buffer += m_process->readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            // The line leaves the buffer before it is parsed, so one that is not JSON is skipped
            // by the continue below and can't be met again.
            m_buffer.remove(0, end + 1);
            Json json;
            try {
                json = parseJson(line);
            } catch (const std::exception &) {
                continue;
            }
            const QString event = stringField(json, "event").value_or(QString());
            if (event == u"ready") {
                m_ready = true;
            } else if (event == u"sent") {
                // An answer without "ok" counts as refused, so a text is held to be accepted only
                // when the driver said so.
                if (json.value("ok", false))
                    m_accepted << stringField(json, "text").value_or(QString());
                else
                    m_refused << stringField(json, "text").value_or(QString());
            } else if (event == u"messages") {
                // Each event carries a full list that replaces the former one, so a row that the
                // driver no longer shows disappears here too.
                m_rows.clear();
                for (const Json &row : json["messages"])
                    m_rows.push_back({stringField(row, "text").value_or(QString()),
                                      stringField(row, "delivery").value_or(QString()), row});
            } else if (event == u"done") {
                // Keyed by the whole command line. Sending the same line again replaces the old
                // outcome only when the new one arrives, and done() answers with the old one until
                // then.
                m_done.insert(stringField(json, "command").value_or(QString()),
                              json.value("ok", false));
            } else if (event == u"note") {
                std::printf("[%s] %s\n", qPrintable(m_email), line.constData());
            }
        }
    }
    // Reads the output before each check, so the condition sees the newest state. qWaitFor
    // processes events between checks, which lets the pipes move; the result is false once
    // waitLimit has passed.
    bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(
            [&] {
                pump();
                return condition();
            },
            waitLimit);
    }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }
    [[nodiscard]] const QStringList &accepted() const { return m_accepted; }
    [[nodiscard]] const QStringList &refused() const { return m_refused; }
    // The outcome of an action line, once the driver finished it.
    [[nodiscard]] std::optional<bool> done(const QString &command) const {
        // No value means that the driver has not finished the line yet, which is different from
        // false, a finished action that failed.
        return m_done.contains(command) ? std::optional(m_done.value(command)) : std::nullopt;
    }
    // The newest row with that text, or with that id.
    [[nodiscard]] std::optional<Json> row(const QString &text) const {
        // Searched from the end, so that the newest wins when a text occurs twice. Matching by id
        // as well lets a test follow a message after its text has changed.
        for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it)
            if (it->text == text || stringField(it->raw, "id") == text)
                return it->raw;
        return std::nullopt;
    }

    // Rows whose text is one of `texts`, in timeline order.
    [[nodiscard]] std::vector<Row> rowsOf(const QStringList &texts) const {
        // Repeated texts are kept on purpose: checkOnceInOrder() finds a doubled message by
        // meeting its text a second time.
        std::vector<Row> found;
        for (const Row &row : m_rows)
            if (texts.contains(row.text))
                found.push_back(row);
        return found;
    }

private:
    QString m_home;
    QUrl m_backend;
    QString m_email;
    QString m_with;
    std::unique_ptr<QProcess> m_process;
    // The start of a line whose newline has not been read yet.
    QByteArray m_buffer;
    bool m_ready = false;
    std::vector<Row> m_rows;
    // Grows over all runs of the driver. A caller that wants one batch remembers the size before
    // it and takes the rest.
    QStringList m_accepted;
    QStringList m_refused;
    QHash<QString, bool> m_done;
};

// The dev backend as a process that can be stopped and started again. Port and state file stay the
// same for the object's life, so the address given to the drivers holds after a restart.
class Backend {
public:
    Backend(QString state, quint16 port)
        : m_state(std::move(state))
        , m_port(port) {}
    ~Backend() { stop(); }

    // True once the port takes a connection. A started process may not listen yet, so the port is
    // probed with a new socket, up to 100 ms at a time, until waitLimit.
    bool start() {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(QStringLiteral(VELMORIX_DEVBACKEND),
                         {u"--port"_s, QString::number(m_port), u"--state"_s, m_state});
        if (!m_process->waitForStarted())
            return false;
        return QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, m_port);
                return probe.waitForConnected(100);
            },
            waitLimit);
    }
    // Asks the backend to end by itself first and forces it only after ten seconds. Once it has
    // ended, or was never started, the call does nothing.
    void stop() {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(10'000))
            m_process->kill();
    }
    [[nodiscard]] QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(m_port)); }

private:
    QString m_state;
    quint16 m_port;
    std::unique_ptr<QProcess> m_process;
};

// Every accepted text exactly once and stored, the rest at most once, all in
// the order they were sent.
QString rowsText(const Driver &client) {
    QStringList lines;
    for (const Row &row : client.rows())
        lines << row.text + u" ["_s + row.delivery + u"]"_s;
    return lines.join(u"\n"_s);
}

// Returns an empty string when all is well, otherwise the first problem with its text, so the same
// call serves as wait condition and as failure message. A text that was sent but not accepted may
// be missing; if it is there, it must be stored, single and in its place like the others.
QString checkOnceInOrder(const Driver &client, const QStringList &sent,
                         const QStringList &accepted) {
    const std::vector<Row> rows = client.rowsOf(sent);
    QStringList seen;
    for (const Row &row : rows) {
        if (seen.contains(row.text))
            return u"doubled: "_s + row.text;
        if (row.delivery != u"stored")
            return u"not stored yet: "_s + row.text;
        seen << row.text;
    }
    for (const QString &text : accepted)
        if (!seen.contains(text))
            return u"missing: "_s + text;
    // Positions in `sent` must rise. With t0, t1, t2 sent, the rows t0, t2 give 0, 2 and pass,
    // while t2, t0 give 2, 0 and fail at t0. Equal positions can't occur, as doubled texts were
    // turned away above.
    qsizetype last = -1;
    for (const QString &text : seen) {
        const qsizetype at = sent.indexOf(text);
        if (at < last)
            return u"out of order: "_s + text;
        last = at;
    }
    return {};
}

} // namespace

// A failed run keeps its folder (the clients' caches and logs, the
// backend's state) so that the cause can be read afterwards.
class KeptOnFailure {
public:
    explicit KeptOnFailure(QTemporaryDir &dir)
        : m_dir(dir) {}
    // Must run before the folder's own destructor, so the guard is declared right after the
    // QTemporaryDir. The backend and drivers are declared after it, and their processes have
    // therefore been ended by now.
    ~KeptOnFailure() {
        if (!QTest::currentTestFailed())
            return;
        m_dir.setAutoRemove(false);
        std::printf("kept the failed run's folder: %s\n", qPrintable(m_dir.path()));
        std::fflush(stdout);
    }
    KeptOnFailure(const KeptOnFailure &) = delete;
    KeptOnFailure &operator=(const KeptOnFailure &) = delete;

private:
    QTemporaryDir &m_dir;
};

// Each test function makes its own folder, port, backend and pair of drivers, so the two share no
// messages. All of them are locals, and leaving the function early still stops the processes.
class TestTwoClients : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actionsReachTheOtherClient();
    void liveBothWaysAndNothingLostOrDoubledAcrossKills() {
        QTemporaryDir dir;
        const KeptOnFailure keep(dir);
        // A value that is not a number reads as 0, and then no kill takes place.
        const int trials = qEnvironmentVariableIsSet("VELMORIX_KILL_TRIALS")
                               ? qEnvironmentVariableIntValue("VELMORIX_KILL_TRIALS")
                               : 3;
        // The seed fixes the batch sizes and the delays, not the timing of the processes. It is
        // flushed at once so that it is known even if the run is cut short.
        const quint32 seed = QRandomGenerator::system()->generate();
        std::printf("kill seed %u, %d trials\n", seed, trials);
        std::fflush(stdout);
        QRandomGenerator random(seed);

        Backend backend(dir.filePath(u"state.db"_s), freePort());
        QVERIFY(backend.start());
        QDir(dir.path()).mkpath(u"a"_s);
        QDir(dir.path()).mkpath(u"b"_s);
        Driver a(dir.filePath(u"a"_s), backend.url(), u"demo@velmorix.local"_s);
        Driver b(dir.filePath(u"b"_s), backend.url(), u"colleague@velmorix.local"_s);
        a.start();
        b.start();
        // Rows are required as well as ready, so the chat must be loaded before the first send.
        // The new backend has to hold messages in it already, or this wait runs out.
        QVERIFY(a.waitFor([&] { return a.ready() && !a.rows().empty(); }));
        QVERIFY(b.waitFor([&] { return b.ready() && !b.rows().empty(); }));

        // Live: A's two texts at B once each, in order; B's answer at A.
        const QStringList fromA{u"Привет из A, раз"_s, u"Привет из A, два"_s};
        for (const QString &text : fromA)
            a.send(text);
        QVERIFY(a.waitFor([&] { return a.accepted().size() == 2; }));
        QVERIFY2(b.waitFor([&] { return checkOnceInOrder(b, fromA, fromA).isEmpty(); }),
                 qPrintable(checkOnceInOrder(b, fromA, fromA)));
        const QStringList fromB{u"Ответ из B"_s};
        b.send(fromB.front());
        QVERIFY2(a.waitFor([&] { return checkOnceInOrder(a, fromB, fromB).isEmpty(); }),
                 qPrintable(checkOnceInOrder(a, fromB, fromB)));

        QStringList sent;
        QStringList accepted;
        for (int trial = 0; trial < trials; ++trial) {
            backend.stop();
            // A sends while the backend is down and is killed at a random point.
            const int count = int(random.bounded(2, 7));
            // The upper bound of the count is exclusive, so a batch has 2 to 6 texts. Trial and
            // index make each text unique, as the checks tell messages apart by text alone; the
            // quote, backslash and non-ASCII letters also have to survive each encoding on the
            // way.
            QStringList batch;
            for (int i = 0; i < count; ++i)
                batch << u"kill %1 text %2 «ё/\\\"»"_s.arg(trial).arg(i);
            // The accepted list still holds the live texts and the earlier trials, so this trial's
            // part begins here.
            const qsizetype acceptedBefore = a.accepted().size();
            for (const QString &text : batch)
                a.send(text);
            // Often at once, mid-batch; otherwise once the rows were written.
            QTest::qWait(random.bounded(2) == 0 ? int(random.bounded(0, 15))
                                                : int(random.bounded(15, 250)));
            a.kill();
            // The whole batch counts as sent, even texts the driver never got to. Only those it
            // confirmed before the kill, read up to the last line by kill(), go to `accepted` and
            // must not be lost.
            sent << batch;
            const QStringList now = a.accepted().mid(acceptedBefore);
            accepted << now;

            // Restarted with the same folder and no backend: the rows are back, pending.
            a.start();
            // With three accepted texts, three rows must be back and all pending. If the kill came
            // before any was accepted, `now` is empty, both row conditions hold by themselves and
            // only ready is waited for.
            QVERIFY2(a.waitFor([&] {
                const auto rows = a.rowsOf(now);
                return a.ready() && qsizetype(rows.size()) >= now.size() &&
                       std::all_of(rows.begin(), rows.end(),
                                   [](const Row &row) { return row.delivery == u"pending"; });
            }),
                     qPrintable(u"trial %1: %2 accepted, %3 rows back"_s.arg(trial)
                                    .arg(now.size())
                                    .arg(a.rowsOf(now).size())));

            QVERIFY(backend.start());
            // Each client shows the newest window of the chat; the whole
            // history is checked on the server's own rows at the end.
            QVERIFY2(a.waitFor([&] { return checkOnceInOrder(a, batch, now).isEmpty(); }),
                     qPrintable(u"A, trial %1: "_s.arg(trial) + checkOnceInOrder(a, batch, now) +
                                u"\n"_s + rowsText(a)));
            // B was not restarted: it has to find the returned backend by itself and receive the
            // batch.
            QVERIFY2(b.waitFor([&] { return checkOnceInOrder(b, batch, now).isEmpty(); }),
                     qPrintable(u"B, trial %1: "_s.arg(trial) + checkOnceInOrder(b, batch, now) +
                                u"\n"_s + rowsText(b)));
            // The rows of a client that has died stay as they were last read and could still
            // satisfy the checks above.
            QVERIFY(a.running() && b.running());
        }
        // What the server stored, read from its state file.
        a.kill();
        b.kill();
        // Stopped before its state file is opened, so the file is complete and has no other
        // writer.
        backend.stop();
        DevBackendStore stored(dir.filePath(u"state.db"_s));
        std::vector<std::pair<std::int64_t, QString>> texts;
        for (const Json &row : stored.loadRows()) {
            if (stringField(row, "table") != u"messages")
                continue;
            // Each step falls back to an empty object, so a message without a text ends up with an
            // empty string and is passed over below.
            const Json message = row.value("value", Json::object());
            const Json data =
                message.value("content", Json::object()).value("data", Json::object());
            const QString text = stringField(data, "text").value_or(QString());
            if (sent.contains(text))
                texts.emplace_back(intField(message, "sequence").value_or(-1), text);
        }
        // Pairs sort by sequence first, which gives the server's order whatever order the rows
        // were loaded in. A message without a sequence has -1 and comes first.
        std::sort(texts.begin(), texts.end());
        QStringList onServer;
        for (const auto &[sequence, text] : texts)
            onServer << text;
        for (const QString &text : onServer)
            QVERIFY2(onServer.count(text) == 1, qPrintable(u"doubled on the server: "_s + text));
        for (const QString &text : accepted)
            QVERIFY2(onServer.contains(text), qPrintable(u"lost on the server: "_s + text));
        // Strictly rising positions: 0, 1, 3 passes, since a text that was never accepted may be
        // absent, and 0, 3, 1 fails at the last.
        qsizetype last = -1;
        for (const QString &text : onServer) {
            QVERIFY2(sent.indexOf(text) > last, qPrintable(u"out of order: "_s + text));
            last = sent.indexOf(text);
        }
        std::printf("%d trials: %lld texts sent, %lld accepted, each stored once in order\n",
                    trials, static_cast<long long>(sent.size()),
                    static_cast<long long>(accepted.size()));
        // This can exceed the accepted count: a text may have been written by the client just
        // before the kill, without its confirmation getting out.
        std::printf("the server holds %lld of them, each once, in order\n",
                    static_cast<long long>(onServer.size()));
    }
};

// Reactions, edits, pins, receipts and deletions of one client as the other
// sees them.
void TestTwoClients::actionsReachTheOtherClient() {
    QTemporaryDir dir;
    const KeptOnFailure keep(dir);
    Backend backend(dir.filePath(u"state.db"_s), freePort());
    QVERIFY(backend.start());
    QDir(dir.path()).mkpath(u"a"_s);
    QDir(dir.path()).mkpath(u"b"_s);
    Driver a(dir.filePath(u"a"_s), backend.url(), u"demo@velmorix.local"_s);
    Driver b(dir.filePath(u"b"_s), backend.url(), u"colleague@velmorix.local"_s);
    a.start();
    b.start();
    QVERIFY(a.waitFor([&] { return a.ready() && !a.rows().empty(); }));
    QVERIFY(b.waitFor([&] { return b.ready() && !b.rows().empty(); }));
    // Sends an action and waits for the outcome of exactly that line. A timeout and a failed
    // action both give false. A line must not be repeated within a test, as its old outcome would
    // be taken at once.
    const auto act = [](Driver &client, const QString &line) {
        client.send(line);
        return client.waitFor([&] { return client.done(line).has_value(); }) && *client.done(line);
    };
    // A missing row or field gives a null value, so a comparison inside a wait is simply false
    // until the data arrives.
    const auto at = [](Driver &client, const QString &text, const char *field) {
        const auto row = client.row(text);
        return row && row->contains(field) ? (*row)[field] : Json();
    };

    const QString text = u"Действия: первый текст"_s;
    a.send(text);
    QVERIFY(b.waitFor([&] { return b.row(text).has_value(); }));
    // Kept from the start, because the edit changes the text and the deletion is checked by id.
    const QString id = stringField(*b.row(text), "id").value_or(QString());
    // B's open chat reports delivery; A shows it.
    QVERIFY2(a.waitFor([&] { return at(a, text, "receipt") == "delivered"; }),
             a.row(text) ? dumpJson(*a.row(text)).constData() : "no row");
    QVERIFY(act(b, u"/read"_s));
    QVERIFY(a.waitFor([&] { return at(a, text, "receipt") == "read"; }));

    QVERIFY(act(a, u"/react 👍 "_s + text));
    QVERIFY(b.waitFor([&] { return at(b, text, "reactions") == Json{{"👍", 1}}; }));

    const QString edited = u"Действия: исправленный текст"_s;
    // A tab parts the two texts, as both contain spaces.
    QVERIFY(act(a, u"/edit "_s + text + u"\t"_s + edited));
    // Looking the row up by its new text checks the edit itself along with the revision.
    QVERIFY(b.waitFor([&] { return at(b, edited, "revision") == 1; }));

    QVERIFY(act(a, u"/pin "_s + edited));
    QVERIFY(b.waitFor([&] { return at(b, edited, "pinned") == true; }));

    const QString quote = u"Действия: цитата"_s;
    QVERIFY(act(b, u"/reply "_s + edited + u"\t"_s + quote));
    // The reply must be at A before the original is deleted, so that the deletion has to change a
    // quote that already exists.
    QVERIFY(a.waitFor([&] { return a.row(quote).has_value(); }));
    QVERIFY(act(a, u"/delete "_s + edited));
    QVERIFY(b.waitFor([&] { return at(b, id, "deleted") == true; }));
    QVERIFY(b.waitFor([&] { return at(b, quote, "quoteDeleted") == true; }));

    // A forward into the group reaches both; B never opened the group, and
    // its background delivery reports the forward delivered.
    const QString forwarded = u"Действия: пересылка"_s;
    a.send(forwarded);
    // The message is stored on the server before it is forwarded.
    QVERIFY(a.waitFor([&] { return at(a, forwarded, "delivery") == "stored"; }));
    QVERIFY(act(a, u"/forward "_s + forwarded + u"\tКоманда"_s));
    QVERIFY(act(a, u"/lookup Команда\t"_s + forwarded + u"\t0"_s));
    QVERIFY(act(b, u"/lookup Команда\t"_s + forwarded + u"\t0"_s));
    bool delivered = false;
    // Up to 60 tries with 250 ms between them, which is 15 seconds of pauses besides the time of
    // the lookups.
    for (int attempt = 0; attempt < 60 && !delivered; ++attempt) {
        // The attempt number at the end makes each line different. Without it, done() would keep
        // returning the failure of the first try.
        delivered = act(a, u"/lookup Команда\t%1\t1\t%2"_s.arg(forwarded).arg(attempt));
        if (!delivered)
            QTest::qWait(250);
    }
    QVERIFY(delivered);
}

// Written out in place of QTEST_MAIN so that the limit, an hour in milliseconds, is set before
// qExec starts. A value given from outside is kept.
int main(int argc, char *argv[]) {
    // A hundred kills outlast Qt Test's five minutes per function.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QCoreApplication app(argc, argv);
    TestTwoClients test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_two_clients.moc"
