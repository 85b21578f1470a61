/*
 * Checks that the text layers accept documents up to the nesting limit and refuse deeper ones, and
 * that numbers too large for a double are refused as well. Two data tables cross every layer with
 * every input, and each row holds the input, the layer's index and the expected name. runLayer
 * looks the layer up again by that index and reads the input on a small stack.
 */
#include "core/json.h"
#include "hostile_inputs.h"
#include "support/small_stack.h"

#include <QTest>

using namespace velmorix;

class TestHostileInput : public QObject {
    Q_OBJECT

    // Every case runs on a small stack: a reader that recursed once per level
    // of its input would not survive the deep rows.
    static QString runLayer(int layer, const QByteArray &input) {
        QString outcome;
        // The lambda writes to a local by reference, so the run has to be over before the next
        // line reads it.
        test::runOnSmallStack([&] { outcome = test::textLayers()[layer].read(input); });
        return outcome;
    }

private Q_SLOTS:
    void nestingIsRefusedPastTheLimit_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("layer");
        QTest::addColumn<QString>("expected");
        const auto layers = test::textLayers();
        for (int i = 0; i < int(layers.size()); ++i) {
            const char *name = layers[i].name;
            const QString refusal = layers[i].refusal;
            const auto row = [&](const char *what) -> QTestData & {
                return QTest::addRow("%s, %s", name, what);
            };
            // The argument counts the top-level object as level 1, so this row and the next sit on
            // either side of the limit, one level apart.
            row("at the limit") << test::messageNestedTo(maxJsonDepth) << i << QStringLiteral("ok");
            row("one past") << test::messageNestedTo(maxJsonDepth + 1) << i << refusal;
            // About 60 KB: within the frame size cap and the answer size cap.
            row("30000 levels") << test::messageNestedTo(30000) << i << refusal;
            row("100000 levels") << test::messageNestedTo(100000) << i << refusal;
            // Never closed and not an object, so this input is broken as well as deep; the
            // expected refusal is the same.
            row("100000 open brackets") << QByteArray(100000, '[') << i << refusal;
            // Brackets inside strings are text, not nesting.
            row("brackets in text") << test::messageWith("\"s\":\"" + QByteArray(1000, '[') +
                                                         "\\\"{{{\",\"t\":\"\\\\\"")
                                    << i << QStringLiteral("ok");
        }
    }
    void nestingIsRefusedPastTheLimit() {
        QFETCH(QByteArray, input);
        QFETCH(int, layer);
        QFETCH(QString, expected);
        QCOMPARE(runLayer(layer, input), expected);
    }

    void numbersBeyondADoubleAreFormatErrors_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("layer");
        QTest::addColumn<QString>("expected");
        const auto layers = test::textLayers();
        for (int i = 0; i < int(layers.size()); ++i) {
            const char *name = layers[i].name;
            const QString refusal = layers[i].refusal;
            // A double ends near 1.8e308, so these three overflow, one of them below zero.
            for (const char *number : {"1e400", "-1e400", "6e566"}) {
                QTest::addRow("%s, %s", name, number)
                    << test::messageWith(QByteArray("\"n\":") + number) << i << refusal;
                // The same number one level deeper, where a check of top-level members alone would
                // miss it.
                QTest::addRow("%s, %s in a list", name, number)
                    << test::messageWith(QByteArray("\"n\":[1,") + number + "]") << i << refusal;
            }
            // Underflow is not an error: the value is simply 0.
            QTest::addRow("%s, 1e-400", name)
                << test::messageWith("\"n\":1e-400") << i << QStringLiteral("ok");
        }
    }
    void numbersBeyondADoubleAreFormatErrors() {
        QFETCH(QByteArray, input);
        QFETCH(int, layer);
        QFETCH(QString, expected);
        QCOMPARE(runLayer(layer, input), expected);
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "test_hostile_input.moc"
