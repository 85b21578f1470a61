#include "core/json.h"
#include "hostile_readers.h"
#include "support/small_stack.h"

#include <QTest>

#include <random>

using namespace velmorix;

namespace {

// Values that broke readers before: numbers past a double or a 64-bit
// integer, times outside years 0001-9999, text a parser might choke on.
const char *const hostileValues[] = {
    "1e400",
    "-1e400",
    "6e566",
    "1e-400",
    "9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "-0",
    "1.0",
    "\"9999-12-31T23:30:00-01:00\"",
    "\"0000-12-31T23:59:59Z\"",
    "\"9999-12-31T24:00:00Z\"",
    "\"10000-01-01T00:00:00Z\"",
    "\"9999-12-31T23:59:59.999999Z\"",
    "\"\"",
    "\"\\u0000\"",
    "\"\\ud800\"",
    "\"\xff\"",
    "null",
    "true",
    "{}",
    "[]",
};

class Mutator {
public:
    explicit Mutator(std::uint32_t seed)
        : m_random(seed) {}

    QByteArray mutate(QByteArray doc) {
        const int steps = 1 + pick(3);
        for (int i = 0; i < steps && !doc.isEmpty(); ++i)
            doc = step(std::move(doc));
        return doc;
    }

private:
    int pick(int n) { return int(m_random() % std::uint32_t(n)); }

    // The start of a value: just after a ':' or ',' or '['.
    qsizetype valueStart(const QByteArray &doc) {
        for (int tries = 0; tries < 16; ++tries) {
            const qsizetype at = pick(int(doc.size()));
            const char c = doc.at(at);
            if (c == ':' || c == ',' || c == '[')
                return at + 1;
        }
        return -1;
    }

    // The end of the value starting at `from`: a string, or up to the next
    // delimiter at its own level.
    static qsizetype valueEnd(const QByteArray &doc, qsizetype from) {
        if (from < doc.size() && doc.at(from) == '"') {
            for (qsizetype i = from + 1; i < doc.size(); ++i) {
                if (doc.at(i) == '\\')
                    ++i;
                else if (doc.at(i) == '"')
                    return i + 1;
            }
            return doc.size();
        }
        int depth = 0;
        for (qsizetype i = from; i < doc.size(); ++i) {
            const char c = doc.at(i);
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && depth-- == 0)
                return i;
            else if (c == ',' && depth == 0)
                return i;
        }
        return doc.size();
    }

    QByteArray step(QByteArray doc) {
        switch (pick(8)) {
        case 0: // flip a byte
            doc[pick(int(doc.size()))] = char(m_random());
            return doc;
        case 1: // insert a byte
            doc.insert(pick(int(doc.size()) + 1), char(m_random()));
            return doc;
        case 2: { // drop a range
            const qsizetype at = pick(int(doc.size()));
            return doc.remove(at, 1 + pick(8));
        }
        case 3: // cut the end off
            doc.truncate(pick(int(doc.size())));
            return doc;
        case 4: { // repeat a slice elsewhere
            const qsizetype at = pick(int(doc.size()));
            const QByteArray slice = doc.mid(at, 1 + pick(24));
            doc.insert(pick(int(doc.size()) + 1), slice);
            return doc;
        }
        case 5:
        case 6: { // swap a value for a hostile one
            const qsizetype start = valueStart(doc);
            if (start < 0 || start >= doc.size())
                return doc;
            const qsizetype end = valueEnd(doc, start);
            return doc.replace(start, end - start,
                               hostileValues[pick(int(std::size(hostileValues)))]);
        }
        default: { // nest a value deeply
            const qsizetype start = valueStart(doc);
            if (start < 0 || start >= doc.size())
                return doc;
            const qsizetype end = valueEnd(doc, start);
            static const int depths[] = {maxJsonDepth - 3, maxJsonDepth - 2, maxJsonDepth, 5000,
                                         40000};
            const int depth = depths[pick(int(std::size(depths)))];
            doc.insert(end, QByteArray(depth, ']'));
            doc.insert(start, QByteArray(depth, '['));
            return doc;
        }
        }
    }

    std::mt19937 m_random;
};

} // namespace

class TestHostileMutations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Mutated valid documents, fed to every reader of outside data: none may
    // crash (on a small stack, under the sanitizers) or fail in a way its
    // callers do not expect.
    void everyReaderSurvivesMutatedDocuments() {
        const auto documents = test::validDocuments();
        const auto readers = test::everyReader();
        QStringList faults;
        int accepted = 0;
        test::runOnSmallStack([&] {
            Mutator mutator(20261214);
            for (int round = 0; round < 300; ++round) {
                for (const QByteArray &valid : documents) {
                    const QByteArray doc = round == 0 ? valid : mutator.mutate(valid);
                    for (const test::Reader &reader : readers) {
                        const QString outcome = reader.read(doc);
                        if (outcome == u"ok") {
                            ++accepted;
                            continue;
                        }
                        bool documented = false;
                        for (const char *name : reader.documented)
                            documented = documented || outcome == QLatin1String(name);
                        if (!documented && faults.size() < 10)
                            faults << QString::fromLatin1(reader.name) + QStringLiteral(": ") +
                                          outcome + QStringLiteral(" for ") +
                                          QString::fromUtf8(doc.left(300));
                    }
                }
            }
        });
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // The mutations leave plenty of documents usable, so readers get past
        // the parser too.
        QVERIFY(accepted > 1000);
    }
};

QTEST_GUILESS_MAIN(TestHostileMutations)
#include "test_hostile_mutations.moc"
