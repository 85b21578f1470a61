/*
 * Checks the outbox's value types and rules without a database: state and kind spellings, the
 * transition table, row decoding and the retry delay. The array of states and the character matrix
 * share one order, and the transition test compares the rules with the matrix for each pair of
 * states and both kinds. Row tests start from one well-formed row, change single cells by index
 * and see whether decoding accepts, ignores or refuses the change. Delay tests pass in the random
 * fraction themselves, which makes the results exact.
 */
#include "core/errors.h"
#include "features/outbox/domain/durable_outbox_operation.h"
#include "features/outbox/domain/outbox_backoff.h"
#include "features/outbox/domain/outbox_state.h"

#include <QTest>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

using namespace velmorix;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(velmorix::OutboxState)

namespace velmorix {
// QCOMPARE finds these overloads by argument-dependent lookup, so they have to live in the
// namespace of the enums; without them a failed comparison could not print the states. QTest frees
// the returned text with delete[], which is why it is made with qstrdup.
char *toString(OutboxState state) {
    return qstrdup(qPrintable(textForm(state)));
}
char *toString(OutboxKind kind) {
    return qstrdup(qPrintable(textForm(kind)));
}
} // namespace velmorix

namespace {

using S = OutboxState;
// The order here labels both the rows and the columns of the matrix below. Moving or adding a
// state means changing the matrix in the same way, or its cells will describe other pairs.
constexpr std::array<S, 14> allStates{
    S::queued,    S::waitingAttachments, S::ready,           S::sending,    S::sent,
    S::granting,  S::uploading,          S::completing,      S::processing, S::consumed,
    S::retryWait, S::permanentFailure,   S::cancelRequested, S::cancelled};

// Rows: current state; columns in `allStates` order. M = messages, A =
// attachments, B = both, . = neither.
constexpr std::array<std::string_view, 14> matrix{
    /* queued              */ ".MM..A.....BB.",
    /* waiting_attachments */ "..M........BB.",
    /* ready               */ "...M.....A.BB.",
    /* sending             */ "....M.....BBB.",
    /* sent                */ "..............",
    /* granting            */ "..A...A.A.BBB.",
    /* uploading           */ ".......A..BBB.",
    /* completing          */ "........A.BBB.",
    /* processing          */ "..A.......BBB.",
    /* consumed            */ "..............",
    /* retry_wait          */ "...M.A....BBB.",
    /* permanent_failure   */ "...........BB.",
    /* cancel_requested    */ "...........BBB",
    /* cancelled           */ "..............",
};

// A retry-waiting message as 25 cells in column order. The tests address cells by position, such
// as 13 for the state, 15 for the due time, 17 for the lease expiry, 20 for the retryable flag and
// 22 and 23 for the creation and update times. A new column in the middle shifts these numbers in
// the tests too.
std::vector<OutboxCell> goodRow() {
    return {u"op-1"_s,
            u"message"_s,
            u"res-1"_s,
            std::monostate{},
            u"subject"_s,
            u"w1"_s,
            std::int64_t(2),
            u"c1"_s,
            std::int64_t(3),
            u"{\"text\":\"hi\"}"_s,
            std::int64_t(1),
            u"abc"_s,
            std::int64_t(1),
            u"retry_wait"_s,
            std::int64_t(1),
            std::int64_t(1'700'000'000'500),
            std::monostate{},
            std::monostate{},
            u"http_500"_s,
            u"boom"_s,
            std::int64_t(1),
            0.25,
            std::int64_t(1'700'000'000'000),
            std::int64_t(1'700'000'000'100),
            std::monostate{}};
}

} // namespace

class TestOutboxModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statesRoundTripTheirSpellings() {
        // A round trip alone would also pass if writer and parser shared a wrong spelling, so the
        // lines after it pin some of the stored texts. Those texts are already in databases, and
        // changing one would make old rows unreadable.
        for (const auto state : allStates)
            QCOMPARE(parseOutboxState(persisted(state)), state);
        QCOMPARE(persisted(S::retryWait), u"retry_wait"_s);
        QCOMPARE(persisted(S::waitingAttachments), u"waiting_attachments"_s);
        // textForm is a separate spelling for display. Parsing takes the persisted form.
        QCOMPARE(textForm(S::retryWait), u"OutboxState.retryWait"_s);
        QCOMPARE(textForm(OutboxKind::attachment), u"OutboxKind.attachment"_s);
        QCOMPARE(parseOutboxKind(u"attachment"), OutboxKind::attachment);
    }

    // Near misses of real spellings: the parser must neither fold case nor trim spaces.
    void unknownSpellingsAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("camel case") << u"retryWait"_s;
        QTest::newRow("capitalised") << u"Queued"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("padded") << u" sent"_s;
    }
    void unknownSpellingsAreRefused() {
        QFETCH(QString, text);
        // Written out instead of using the exception macro because the message is checked too: it
        // has to repeat the refused text unchanged.
        try {
            (void)parseOutboxState(text);
            QFAIL("parsed");
        } catch (const FormatException &e) {
            QCOMPARE(QString::fromUtf8(e.what()), u"unknown outbox state: "_s + text);
        }
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)parseOutboxKind(u"Message"));
    }

    // Covers 14 by 14 pairs for two kinds, 392 answers in all, so a transition that is wrongly
    // allowed fails just like one that is wrongly refused. Moves from a state to itself are
    // included: retry_wait, permanent_failure and cancel_requested allow them, the others do not.
    void transitionMatrix() {
        for (std::size_t from = 0; from < allStates.size(); ++from) {
            for (std::size_t to = 0; to < allStates.size(); ++to) {
                // Comes before the lookup because string_view's operator[] does not check its
                // index, and a row typed too short would be read past its end.
                QCOMPARE(matrix[from].size(), allStates.size());
                // For example, row 0 (queued) has 'A' in column 5 (granting): refused for a
                // message, allowed for an attachment. 'B' sets both flags and '.' sets neither.
                const char cell = matrix[from][to];
                const bool message = cell == 'M' || cell == 'B';
                const bool attachment = cell == 'A' || cell == 'B';
                const auto where = QStringLiteral("%1 -> %2")
                                       .arg(persisted(allStates[from]), persisted(allStates[to]));
                QVERIFY2(OutboxStateRules::canTransitionTo(allStates[from], allStates[to],
                                                           OutboxKind::message) == message,
                         qPrintable(u"message "_s + where));
                QVERIFY2(OutboxStateRules::canTransitionTo(allStates[from], allStates[to],
                                                           OutboxKind::attachment) == attachment,
                         qPrintable(u"attachment "_s + where));
            }
        }
    }

    // The matrix lets messages alone enter sending and attachments alone enter the other four. The
    // expected list follows the order of allStates, since that is how it is collected.
    void activeStatesAreTheLeasedOnes() {
        QList<S> active;
        for (const auto state : allStates) {
            if (OutboxStateRules::isActive(state))
                active << state;
        }
        QCOMPARE(active,
                 (QList<S>{S::sending, S::granting, S::uploading, S::completing, S::processing}));
    }

    void decodesARow() {
        // Null cells must come back as empty optionals, and the integer 1 in the retryable cell as
        // true.
        const auto op = DurableOutboxOperation::fromRow(goodRow());
        QCOMPARE(op.operationId, u"op-1"_s);
        QCOMPARE(op.kind, OutboxKind::message);
        QCOMPARE(op.resourceId, std::optional(u"res-1"_s));
        QVERIFY(!op.legacyIdentity);
        QCOMPARE(op.accountGeneration, 2);
        QCOMPARE(op.enqueueOrdinal, std::optional<std::int64_t>(3));
        QCOMPARE(op.state, S::retryWait);
        QCOMPARE(op.nextAttemptAt, std::optional(fromEpochMillis(1'700'000'000'500)));
        QVERIFY(!op.leaseExpiresAt);
        QCOMPARE(op.lastFailureRetryable, std::optional(true));
        QCOMPARE(op.progress, std::optional(0.25));
        QCOMPARE(op.createdAt, fromEpochMillis(1'700'000'000'000));
        QCOMPARE(op.updatedAt, fromEpochMillis(1'700'000'000'100));
        QVERIFY(!op.resultJson);
    }

    void decodesLooseColumns() {
        auto row = goodRow();
        // Just 1 counts as true. Other integers such as 0 and 7 read as false, and null stays
        // absent, so "not known" and "not retryable" remain apart.
        row[20] = std::int64_t(0);
        QCOMPARE(DurableOutboxOperation::fromRow(row).lastFailureRetryable, std::optional(false));
        row[20] = std::int64_t(7);
        QCOMPARE(DurableOutboxOperation::fromRow(row).lastFailureRetryable, std::optional(false));
        row[20] = std::monostate{};
        QVERIFY(!DurableOutboxOperation::fromRow(row).lastFailureRetryable);
        // Due and lease times that are not integers read as absent.
        row[15] = u"soon"_s;
        row[17] = 1.5;
        const auto op = DurableOutboxOperation::fromRow(row);
        QVERIFY(!op.nextAttemptAt);
        QVERIFY(!op.leaseExpiresAt);
        // A whole number in the progress column is widened to 1.0 instead of being refused.
        row[21] = std::int64_t(1);
        QCOMPARE(DurableOutboxOperation::fromRow(row).progress, std::optional(1.0));
    }

    // Stored times outside the instant range are damaged fields: the due and
    // lease times read as absent, the fixed times make the row unreadable.
    void storedTimesOutOfRange_data() {
        QTest::addColumn<qint64>("stored");
        // The two extremes would overflow if milliseconds were scaled to a finer unit before the
        // range check. The two rows after them sit one millisecond outside the range and catch a
        // comparison that is off by one.
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min();
        QTest::newRow("highest") << std::numeric_limits<qint64>::max();
        QTest::newRow("one before the first instant") << qint64(toEpochMillis(minInstant) - 1);
        QTest::newRow("one past the last instant") << qint64(toEpochMillis(maxInstant) + 1);
    }
    void storedTimesOutOfRange() {
        QFETCH(qint64, stored);
        auto row = goodRow();
        // The cast matters because qint64 and std::int64_t can be different types, long long and
        // long on 64-bit Linux, and the cell has to hold the integer alternative.
        row[15] = std::int64_t(stored);
        row[17] = std::int64_t(stored);
        const auto op = DurableOutboxOperation::fromRow(row);
        QVERIFY(!op.nextAttemptAt);
        QVERIFY(!op.leaseExpiresAt);
        // Creation and update time are broken one at a time in a fresh row, so neither refusal can
        // hide behind the other.
        for (const int column : {22, 23}) {
            auto broken = goodRow();
            broken[column] = std::int64_t(stored);
            QVERIFY_THROWS_EXCEPTION(FormatException,
                                     (void)DurableOutboxOperation::fromRow(broken));
        }
        // The edges themselves are fine.
        row[22] = toEpochMillis(minInstant);
        row[23] = toEpochMillis(maxInstant);
        QCOMPARE(DurableOutboxOperation::fromRow(row).createdAt, minInstant);
        // Compared after a trip through milliseconds, because the last instant may carry a finer
        // part that a stored millisecond value cannot hold. Columns 15 and 17 still hold the
        // damaged times here and do not stop the row from decoding.
        QCOMPARE(DurableOutboxOperation::fromRow(row).updatedAt,
                 fromEpochMillis(toEpochMillis(maxInstant)));
    }

    void refusesBrokenRows_data() {
        // Each entry names a column, the type of cell to put there and, for kind 2, its text. The
        // other kinds leave the text unused and write null, 1 or 0.5.
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("kind"); // 0 null, 1 integer, 2 text, 3 real
        QTest::addColumn<QString>("text");
        QTest::newRow("null id") << 0 << 0 << QString();
        QTest::newRow("unknown kind") << 1 << 2 << u"upload"_s;
        QTest::newRow("resource id not text") << 2 << 1 << QString();
        QTest::newRow("generation as text") << 6 << 2 << u"2"_s;
        QTest::newRow("ordinal as real") << 8 << 3 << QString();
        QTest::newRow("null payload") << 9 << 0 << QString();
        QTest::newRow("unknown state") << 13 << 2 << u"retryWait"_s;
        QTest::newRow("attempt null") << 14 << 0 << QString();
        // Stricter than it is for integers: 7 decodes as false, but the text "1" is refused.
        QTest::newRow("retryable as text") << 20 << 2 << u"1"_s;
        QTest::newRow("progress as text") << 21 << 2 << u"0.5"_s;
        QTest::newRow("created_at as real") << 22 << 3 << QString();
    }
    void refusesBrokenRows() {
        QFETCH(int, column);
        QFETCH(int, kind);
        QFETCH(QString, text);
        auto row = goodRow();
        switch (kind) {
        case 0:
            row[column] = std::monostate{};
            break;
        case 1:
            row[column] = std::int64_t(1);
            break;
        case 2:
            row[column] = text;
            break;
        default:
            row[column] = 0.5;
            break;
        }
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)DurableOutboxOperation::fromRow(row));
        row.pop_back();
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)DurableOutboxOperation::fromRow(row));
    }

    void backoffStaysUnderItsCeiling_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("ceilingMs");
        // The ceiling starts at 1000 ms and doubles with each attempt, so the ninth gets 1000 *
        // 2^8 = 256000. The tenth would get 512000 and is held at 300000. Attempt 500 stands for
        // numbers whose power of two no integer could hold.
        QTest::newRow("first") << 1 << 1000;
        QTest::newRow("second") << 2 << 2000;
        QTest::newRow("third") << 3 << 4000;
        QTest::newRow("ninth") << 9 << 256000;
        QTest::newRow("tenth") << 10 << 300000;
        QTest::newRow("far beyond the exponent cap") << 500 << 300000;
    }
    void backoffStaysUnderItsCeiling() {
        QFETCH(int, attempt);
        QFETCH(int, ceilingMs);
        using std::chrono::milliseconds;
        // The delay is the fraction times the ceiling, so zero means an immediate retry.
        QCOMPARE(fullJitterDelay(attempt, 0.0), Micros{0});
        QCOMPARE(fullJitterDelay(attempt, 0.5), milliseconds(ceilingMs / 2));
        // With the largest double below 1, the third attempt gives 3999 ms and not 4000: the
        // product is cut to whole milliseconds and the ceiling itself is not reached.
        QCOMPARE(fullJitterDelay(attempt, std::nextafter(1.0, 0.0)), milliseconds(ceilingMs - 1));
    }

    void backoffRefusesBadInput() {
        // Attempts count from 1. A bad attempt number and a bad random fraction raise different
        // exception types.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)fullJitterDelay(0, 0.5));
        // NaN is listed because comparisons with it are false, so a test written as r < 0 || r >=
        // 1 would let it through.
        for (const double r : {1.0, -0.01, std::numeric_limits<double>::quiet_NaN()}) {
            try {
                (void)fullJitterDelay(1, r);
                QFAIL("accepted");
            } catch (const StateError &e) {
                QCOMPARE(QString::fromUtf8(e.what()), u"full-jitter source must be in [0, 1)"_s);
            }
        }
        // The values are random, so just the range that fullJitterDelay demands can be checked
        // here.
        const auto secure = secureJitterSource();
        for (int i = 0; i < 100; ++i) {
            const double r = secure();
            QVERIFY(r >= 0.0 && r < 1.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestOutboxModel)
#include "test_outbox_model.moc"
