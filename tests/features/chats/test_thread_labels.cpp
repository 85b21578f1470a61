// The labels every thread surface uses: the reply count's plural, the age of
// the last reply by local calendar days, and the two joined.
#include "features/chats/domain/thread_labels.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(velmorix::Instant)

namespace {

Instant at(int y, int mo, int d, int h, int mi) {
    return Instant{std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours{h} +
                   std::chrono::minutes{mi}};
}

} // namespace

class TestThreadLabels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replies() {
        const std::pair<std::int64_t, QString> cases[] = {
            {-3, u"Нет ответов"_s},  {0, u"Нет ответов"_s},    {1, u"1 ответ"_s},
            {21, u"21 ответ"_s},     {101, u"101 ответ"_s},    {3, u"3 ответа"_s},
            {24, u"24 ответа"_s},    {1004, u"1004 ответа"_s}, {5, u"5 ответов"_s},
            {11, u"11 ответов"_s},   {111, u"111 ответов"_s},  {112, u"112 ответов"_s},
            {113, u"113 ответов"_s}, {114, u"114 ответов"_s}};
        for (const auto &[count, text] : cases)
            QCOMPARE(threadRepliesLabel(count), text);
    }

    void ages_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<Instant>("then");
        QTest::addColumn<Instant>("now");
        QTest::addColumn<QString>("text");
        // Moscow: UTC+3 all year.
        const Instant now = at(2026, 3, 10, 9, 30); // 12:30 local
        const QString moscow = u"Europe/Moscow"_s;
        QTest::newRow("future") << moscow << now + 5min << now << u"только что"_s;
        QTest::newRow("59 s") << moscow << now - 59s << now << u"только что"_s;
        QTest::newRow("59 min") << moscow << now - 59min << now << u"59 мин"_s;
        QTest::newRow("60 min") << moscow << now - 60min << now << u"1 ч"_s;
        QTest::newRow("same local day") << moscow << now - 179min << now << u"2 ч"_s;
        QTest::newRow("yesterday local") << moscow << at(2026, 3, 9, 20, 30) << now << u"вчера"_s;
        // 01:00 local on the same day, though the UTC date is the day before.
        QTest::newRow("same local day, other UTC day")
            << moscow << at(2026, 3, 9, 22, 0) << now << u"11 ч"_s;
        // 23:50 yesterday: half an hour later it is minutes, an hour later "вчера".
        QTest::newRow("just after midnight")
            << moscow << at(2026, 3, 9, 20, 50) << at(2026, 3, 9, 21, 20) << u"30 мин"_s;
        QTest::newRow("an hour after midnight")
            << moscow << at(2026, 3, 9, 20, 50) << at(2026, 3, 9, 22, 0) << u"вчера"_s;
        QTest::newRow("two days") << moscow << at(2026, 3, 8, 10, 0) << now << u"08.03"_s;
        QTest::newRow("last year") << moscow << at(2025, 12, 31, 10, 0) << now << u"31.12"_s;
        // Berlin springs forward on 29 March 2026: 23:30 on the 28th is
        // still "вчера" at 08:00 on the 29th, a night of 23 hours.
        const QString berlin = u"Europe/Berlin"_s;
        QTest::newRow("across a short night")
            << berlin << at(2026, 3, 28, 22, 30) << at(2026, 3, 29, 6, 0) << u"вчера"_s;
        QTest::newRow("same day after the change")
            << berlin << at(2026, 3, 29, 0, 30) << at(2026, 3, 29, 6, 0) << u"5 ч"_s;
    }
    void ages() {
        QFETCH(QString, zone);
        QFETCH(Instant, then);
        QFETCH(Instant, now);
        QFETCH(QString, text);
        const QTimeZone local(zone.toUtf8());
        QVERIFY(local.isValid());
        QCOMPARE(threadAgo(then, now, local), text);
    }

    void progress() {
        const QTimeZone utc = QTimeZone::utc();
        const Instant now = at(2026, 3, 10, 9, 30);
        QCOMPARE(threadProgressLabel(now - 5min, now, 3, utc), u"3 ответа · 5 мин"_s);
        QCOMPARE(threadProgressLabel(now - 5min, now, 0, utc), u"Нет ответов"_s);
        QCOMPARE(threadProgressLabel(std::nullopt, now, 21, utc), u"21 ответ"_s);
    }
};

QTEST_GUILESS_MAIN(TestThreadLabels)
#include "test_thread_labels.moc"
