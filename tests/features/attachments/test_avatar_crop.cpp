/*
 * Checks the geometry that maps a picture onto a square stage. Each test builds an AvatarCrop from
 * a picture size and a stage side, then compares its answers with hand-worked numbers. Pan and
 * slack are in stage pixels, while rectFor answers in picture pixels, so the cover scale times the
 * zoom converts between them.
 */
#include "features/attachments/presentation/avatar_crop.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace velmorix;

// Framing an avatar: cover scale, slack, the framed square and the zoom
// limit.
class TestAvatarCrop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void landscapeOnAFourHundredStage() {
        const AvatarCrop crop({1024, 768}, 400);
        QVERIFY(std::abs(crop.coverScale() - 400.0 / 768) < 1e-12);
        QCOMPARE(crop.rectFor({0, 0}, 1), QRectF(128, 0, 768, 768));
        // At scale 400/768 the picture is 533.33 wide on the stage, so (533.33 - 400) / 2 is free
        // on either side.
        QVERIFY(std::abs(crop.slack(1).x() - 66.6667) < 1e-3);
        QCOMPARE(crop.slack(1).y(), 0.0);
        QCOMPARE(crop.maxZoom(512), 6.0);
    }

    void panStopsAtTheSlack() {
        const AvatarCrop crop({1024, 768}, 400);
        QCOMPARE(crop.clampPan({500, -500}, 1), QPointF(crop.slack(1).x(), 0));
        // The picture's left edge at most: the framed square starts at 0.
        QCOMPARE(crop.rectFor({500, 0}, 1).left(), 0.0);
        // The slack of 66.67 stage pixels is 128 picture pixels, so the square starts at 128 + 128
        // and ends at 1024.
        QCOMPARE(crop.rectFor({-500, 0}, 1).left(), 256.0);
        // Zooming out pulls the pan back inside the smaller slack.
        const QPointF far = crop.clampPan({300, 300}, 3);
        // At zoom 3 the slack is 600 by 400, so (300, 300) passed unchanged and is cut only here.
        QCOMPARE(crop.clampPan(far, 1), QPointF(crop.slack(1).x(), 0));
    }

    void zoomLimits_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("maxZoom");
        QTest::newRow("shorter side 768") << QSizeF(1024, 768) << 6.0;
        QTest::newRow("shorter side 100") << QSizeF(300, 100) << 1.0;
        QTest::newRow("shorter side 171") << QSizeF(171, 400) << 171.0 / 128;
        QTest::newRow("empty") << QSizeF(0, 400) << 1.0;
    }
    void zoomLimits() {
        QFETCH(QSizeF, size);
        QFETCH(double, maxZoom);
        QVERIFY(qFuzzyCompare(AvatarCrop(size, 400).maxZoom(512), maxZoom));
    }

    void threeWheelStepsAndOddZooms() {
        const AvatarCrop crop({1024, 768}, 400);
        double zoom = 1;
        for (int i = 0; i < 3; ++i)
            zoom = std::clamp(zoom * 1.1, 1.0, crop.maxZoom(512));
        QVERIFY(std::abs(zoom - 1.331) < 1e-9);
        QCOMPARE(std::clamp(1 / 1.1, 1.0, crop.maxZoom(512)), 1.0);
        // Below 1 or not a number counts as 1.
        QCOMPARE(crop.slack(0.5), crop.slack(1));
        // NaN compares false with everything, so a plain range check would let it through.
        QCOMPARE(crop.slack(std::numeric_limits<double>::quiet_NaN()), crop.slack(1));
        QCOMPARE(AvatarCrop({0, 0}, 400).rectFor({10, 10}, 2), QRectF());
        QCOMPARE(AvatarCrop({0, 0}, 400).coverScale(), 1.0);
    }
};

QTEST_MAIN(TestAvatarCrop)
#include "test_avatar_crop.moc"
