// Numbers from the network reach QML as doubles and come back to C++ rules:
// the largest 64-bit values round to 2^63, outside int64, and an undefined
// value arrives as NaN. Each rule reads them as no value, never converts
// them unchecked.
#include "core/ui/kit_rules_qml.h"
#include "features/messages/presentation/thread_rules.h"
#include "features/workspace/presentation/workspace_delete_rules.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestHostileQmlNumbers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rulesTakeAnyDouble_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("int64 max as a double") << double(std::numeric_limits<qint64>::max());
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("-1e300") << -1e300;
        QTest::newRow("infinity") << qInf();
        QTest::newRow("NaN") << qQNaN();
    }
    void rulesTakeAnyDouble() {
        QFETCH(double, value);
        // A reply count or a time no thread can have reads as none of them.
        QCOMPARE(ThreadRules::chip(u"t"_s, value, 0, false),
                 ThreadRules::chip(u"t"_s, 0, 0, false));
        QCOMPARE(ThreadRules::chip(u"t"_s, 3, value, false),
                 ThreadRules::chip(u"t"_s, 3, 0, false));
        QCOMPARE(ThreadRules::progressLabel(value, 0), ThreadRules::progressLabel(0, 0));
        QCOMPARE(WorkspaceDeleteRules::audienceFor(value), WorkspaceDeleteRules::audienceFor(-1));
        QCOMPARE(ChatRowViewQml::timeLabel(value), ChatRowViewQml::timeLabel(0));
    }
};

QTEST_MAIN(TestHostileQmlNumbers)
#include "test_hostile_qml_numbers.moc"
