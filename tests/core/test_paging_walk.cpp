/*
 * Feeds scripted pages to a paging guard and checks how long it lets a walk run, why it stops,
 * which items count as new and how long it asks to wait. Each table row is one walk: every page's
 * next cursor and whether it added something go into take until that returns false, then the page
 * count and the cut are compared. restart reuses the same object, so the tests also check that
 * nothing carries over.
 */
#include "core/net/paging_walk.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestPagingWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each walk: the cursors its pages hand out, whether each page added
    // something, and how the walk ends after how many pages.
    void walks_data() {
        QTest::addColumn<QStringList>("cursors");
        QTest::addColumn<QList<bool>>("added");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("cut");
        const auto none = int(PagingCut::none);
        QTest::newRow("complete") << QStringList{u"b"_s, u"c"_s, QString()}
                                  << QList<bool>{true, true, true} << 3 << none;
        // The walk starts at a, so the second page repeats a cursor that no page handed out
        // before; that page still counts.
        QTest::newRow("back to the first cursor")
            << QStringList{u"b"_s, u"a"_s} << QList<bool>{true, true} << 2
            << int(PagingCut::repeatedCursor);
        QTest::newRow("alternating") << QStringList{u"b"_s, u"c"_s, u"b"_s}
                                     << QList<bool>{true, true, true} << 3
                                     << int(PagingCut::repeatedCursor);
        QTest::newRow("nothing new") << QStringList{u"b"_s, u"c"_s} << QList<bool>{true, false}
                                     << 2 << int(PagingCut::emptyPage);
        // With no next cursor the walk is complete, so adding nothing is not a cut here, unlike in
        // the row above.
        QTest::newRow("nothing new on the last page")
            << QStringList{u"b"_s, QString()} << QList<bool>{true, false} << 2 << none;
        QTest::newRow("page bound") << QStringList{u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s}
                                    << QList<bool>{true, true, true, true, true} << 4
                                    << int(PagingCut::pageLimit);
    }
    void walks() {
        QFETCH(QStringList, cursors);
        QFETCH(QList<bool>, added);
        QFETCH(int, pages);
        QFETCH(int, cut);
        PagingWalk walk({.maxPages = 4});
        walk.restart(u"a"_s);
        for (qsizetype i = 0; i < cursors.size(); ++i) {
            // A null string in the table means no next cursor.
            const std::optional<QString> next =
                cursors[i].isNull() ? std::nullopt : std::optional<QString>(cursors[i]);
            if (!walk.take(next, added[i]))
                break;
        }
        QCOMPARE(walk.pages(), pages);
        QCOMPARE(int(walk.cut()), cut);
        // A new walk forgets the old one's cursors.
        walk.restart();
        QVERIFY(walk.take(u"a"_s, true));
        QCOMPARE(walk.cut(), PagingCut::none);
    }

    void itemsAreNewOncePerWalk() {
        PagingWalk walk;
        QVERIFY(walk.note(u"x"_s));
        QVERIFY(!walk.note(u"x"_s));
        walk.restart();
        QVERIFY(walk.note(u"x"_s));
    }

    // No wait for the first pages, then doubling up to the ceiling.
    void theWaitGrowsAfterTheFirstPages() {
        PagingWalk walk({.maxPages = 100, .eagerPages = 2, .backoffBase = 100ms,
                         .backoffCeiling = 700ms});
        QList<qint64> waits;
        for (int i = 0; i < 7; ++i) {
            // Read before take, so entry i is the wait after i pages: after 5 pages doubling would
            // give 800, which the ceiling holds at 700.
            waits << walk.delayBeforeNext().count();
            QVERIFY(walk.take(u"c%1"_s.arg(i), true));
        }
        QCOMPARE(waits, (QList<qint64>{0, 0, 100, 200, 400, 700, 700}));
        walk.restart();
        QCOMPARE(walk.delayBeforeNext().count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPagingWalk)
#include "test_paging_walk.moc"
