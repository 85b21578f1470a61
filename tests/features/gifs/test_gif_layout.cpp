/*
 * Checks the geometry of the GIF grid and of its desktop card with plain numbers, then how a scope
 * passes the system country to a store. The packing and placement tests share no state and need no
 * window. The scope test builds its own object tree, because the lookup depends on which object is
 * parented to which.
 */
#include "features/gifs/data/gif_store.h"
#include "features/gifs/presentation/gif_layout.h"
#include "features/gifs/presentation/gif_scope.h"

#include <QCoreApplication>
#include <QTest>

using namespace velmorix;

// Justified GIF rows, the desktop card's place and the scope's country.
class TestGifLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two squares would stand 394 / 2 = 197 high, so the row stays open for a third. The fourth is
    // left alone and is held at 112 instead of stretching across the width.
    void fourSquaresInFourHundred() {
        const QList<QSizeF> squares(4, QSizeF(200, 200));
        const QList<GifRows::Row> rows = GifRows::pack(squares, 400);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].first, 0);
        QCOMPARE(rows[0].count, 3);
        // Three tiles of 392 / 3 with two gaps fill the usable 396.
        QCOMPARE(rows[0].height, 392.0 / 3);
        QCOMPARE(rows[1].first, 3);
        QCOMPARE(rows[1].count, 1);
        QCOMPARE(rows[1].height, 112.0);
    }

    // An aspect of 10 fills 396 at a height of 39.6, which closes the row at once. The two squares
    // after it end the list and keep 112, not the 197 that would fill the width.
    void wideFirstItemMakesItsOwnRow() {
        const QList<QSizeF> sizes{{1000, 100}, {100, 100}, {100, 100}};
        const QList<GifRows::Row> rows = GifRows::pack(sizes, 400);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].count, 1);
        QVERIFY(qFuzzyCompare(rows[0].height, 39.6));
        QCOMPARE(rows[1].count, 2);
        QCOMPARE(rows[1].height, 112.0);
    }

    void edgeCases() {
        QVERIFY(GifRows::pack({}, 400).isEmpty());
        // A list narrower than its padding still packs, one item a row.
        const QList<GifRows::Row> rows = GifRows::pack({{10, 10}, {10, 10}}, 0);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].height, 1.0);
    }

    // The expected points imply a card of 460 by 420: x = 940 - 460 = 480 and y = 700 - 12 - 420 =
    // 268. Near the left edge 60 - 460 is negative, so x becomes the margin of 12. In the window
    // 700 wide, x is capped at 700 - 12 - 460 = 228.
    void placedAgainst_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("right edges meet, 12 above")
            << QRectF(900, 700, 40, 40) << QSizeF(1200, 800) << QPointF(480, 268);
        QTest::newRow("near the left edge")
            << QRectF(20, 700, 40, 40) << QSizeF(1200, 800) << QPointF(12, 268);
        QTest::newRow("near the top")
            << QRectF(900, 100, 40, 40) << QSizeF(1200, 800) << QPointF(480, 12);
        QTest::newRow("window narrower than the anchor's right")
            << QRectF(900, 700, 40, 40) << QSizeF(700, 800) << QPointF(228, 268);
        QTest::newRow("no anchor") << QRectF() << QSizeF(1200, 800) << QPointF(12, 12);
    }
    void placedAgainst() {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, window);
        QFETCH(QPointF, expected);
        QCOMPARE(GifPopup::placedAgainst(anchor, window), expected);
    }

    void countryOfTheLocale() {
        QCOMPARE(gifCountryOf(QLocale(QLocale::German, QLocale::Germany)),
                 std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(gifCountryOf(QLocale(QLocale::Russian, QLocale::Russia)),
                 std::optional<QString>(QStringLiteral("RU")));
        QCOMPARE(gifCountryOf(QLocale::c()), std::nullopt);
    }

    void scopeTellsTheStoreAndIsFound() {
        GifStore store(
            nullptr, [] { return std::optional<QString>(); }, [] {});
        // A country is planted first, so the comparison below shows that constructing the scope
        // overwrote it.
        store.useLocale(QStringLiteral("ZZ"), QStringLiteral("ru-ZZ"));
        QObject root;
        // The root owns the scope and is declared after the store, so the scope is destroyed while
        // the store still exists.
        auto *scope = new GifScope(&store, &root);
        QCOMPARE(store.country(), gifCountryOf(QLocale::system()));
        QObject child(&root);
        QCOMPARE(GifScope::maybeOf(&child), &store);
        QCOMPARE(GifScope::maybeOf(scope), &store);
        // A locale change is told again.
        store.useLocale(QStringLiteral("ZZ"), QStringLiteral("ru-ZZ"));
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
        QCOMPARE(store.country(), gifCountryOf(QLocale::system()));
        QObject outside;
        QCOMPARE(GifScope::maybeOf(&outside), nullptr);
    }
};

QTEST_MAIN(TestGifLayout)
#include "test_gif_layout.moc"
