// A list read page by page: what each answer does to the rows, the cursor
// and the error, and which loads are refused.
#include "core/paged_list.h"

#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

struct Row {
    QString id;
    QString text;
};

std::vector<Row> rowsOf(const QStringList &ids, const QString &text) {
    std::vector<Row> out;
    for (const QString &id : ids)
        out.push_back({id, text});
    return out;
}

QStringList idsOf(const PagedList<Row> &list) {
    QStringList out;
    for (const Row &row : list.rows())
        out << row.id;
    return out;
}

} // namespace

class TestPagedList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A first page, then a second one that repeats a row (and one twice):
    // each shown once, the first copy kept; a new first page starts over.
    void mergesPages() {
        PagedList<Row> list;
        QVERIFY(list.begin(true));
        list.take(true, rowsOf({u"a"_s, u"b"_s}, u"first"_s), u"c1"_s);
        list.settle();
        QCOMPARE(list.cursor(), std::optional(u"c1"_s));

        QVERIFY(list.begin(false));
        QVERIFY(list.loadingMore() && !list.loadingFirst());
        list.take(false, rowsOf({u"b"_s, u"c"_s, u"c"_s, u"d"_s}, u"second"_s), std::nullopt);
        list.settle();
        QCOMPARE(idsOf(list), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        QCOMPARE(list.rows()[1].text, u"first"_s);
        QVERIFY(!list.cursor());
        QVERIFY(!list.begin(false));

        QVERIFY(list.begin(true));
        list.take(true, rowsOf({u"z"_s}, u"again"_s), std::nullopt);
        list.settle();
        QCOMPARE(idsOf(list), QStringList{u"z"_s});
    }

    // One load at a time; a failure keeps the rows and the cursor, the next
    // answer or first load clears it; clear forgets rows and cursor only.
    void loadsAndFailures() {
        PagedList<Row> list;
        QVERIFY(!list.begin(false));
        QVERIFY(list.begin(true));
        QVERIFY(!list.begin(true));
        QVERIFY(!list.begin(false));
        list.take(true, rowsOf({u"a"_s}, {}), u"c1"_s);
        list.settle();

        QVERIFY(list.begin(false));
        list.fail(std::make_exception_ptr(std::runtime_error("down")));
        list.settle();
        QVERIFY(list.error());
        QCOMPARE(idsOf(list), QStringList{u"a"_s});
        QCOMPARE(list.cursor(), std::optional(u"c1"_s));

        QVERIFY(list.begin(false));
        QVERIFY(list.error());
        list.take(false, rowsOf({u"b"_s}, {}), std::nullopt);
        list.settle();
        QVERIFY(!list.error());

        list.fail(std::make_exception_ptr(std::runtime_error("down")));
        QVERIFY(list.begin(true));
        QVERIFY(!list.error());
        list.settle();

        list.fail(std::make_exception_ptr(std::runtime_error("down")));
        list.clear();
        QVERIFY(list.rows().empty() && !list.cursor());
        QVERIFY(list.error());
        list.clearError();
        QVERIFY(!list.error());
    }
};

QTEST_GUILESS_MAIN(TestPagedList)
#include "test_paged_list.moc"
