/*
 * Checks under which name and in which folder an attachment is saved, using real files in a
 * temporary directory. Qt Test runs init before a test, which gives it a new directory and an
 * empty record of opened paths. The save helper then builds a saver whose folders, open action and
 * clock are lambdas over that state, so a test sets up the folder first and saves afterwards. The
 * name tests call safeFileName directly and write no files.
 */
#include "features/attachments/data/attachment_saver.h"
#include "features/attachments/data/safe_file_name.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestSaver : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_opened;
    QString m_downloads;

    IoAttachmentSaver saver() {
        IoAttachmentSaver::Environment env;
        env.downloads = [this] { return m_downloads; };
        env.documents = [this] { return m_dir->filePath(u"Documents"_s); };
        env.open = [this](const QString &path) { m_opened << path; };
        // A fixed clock makes the last-resort name predictable, see afterAllNumbersTheTimeIsUsed.
        env.micros = [] { return qint64(1234567); };
        return IoAttachmentSaver(env);
    }
    // Builds a new saver per call, so the numbers expected below have to come from the files on
    // disk, not from a count kept in the saver object. The result is dereferenced unchecked: use
    // this where a path is expected.
    QString save(const QByteArray &bytes, const QString &name) {
        IoAttachmentSaver s = saver();
        return *test::awaitTask(s.save(bytes, name, std::nullopt, u"x"_s));
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // Just the path is set here. Tests that need files in place beforehand create the folder
        // themselves; otherwise the saver has to.
        m_downloads = m_dir->filePath(u"Downloads"_s);
        m_opened.clear();
    }

    void safeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow(".env") << u".env"_s << u"env"_s;
        // Two steps in one row: the directories go first, leaving CON.txt, then the device name
        // gets an underscore in front. Case does not matter, as com3 shows, while COM0 is not
        // reserved.
        QTest::newRow("path and device") << u"../../secret/CON.txt"_s << u"_CON.txt"_s;
        QTest::newRow("com3") << u"com3"_s << u"_com3"_s;
        QTest::newRow("COM0") << u"COM0"_s << u"COM0"_s;
        QTest::newRow("reserved") << u"a:b?.txt"_s << u"a_b_.txt"_s;
        QTest::newRow("shell") << u"report (final).pdf"_s << u"report _final_.pdf"_s;
        QTest::newRow("backslashes") << u"C:\\Users\\x\\y.doc"_s << u"y.doc"_s;
        QTest::newRow("control") << u"a\nb\tc"_s << u"a_b_c"_s;
        QTest::newRow("empty") << QString() << u"attachment"_s;
        QTest::newRow("blank") << u"   "_s << u"attachment"_s;
        QTest::newRow("dots") << u"..."_s << u"attachment"_s;
        QTest::newRow("trailing slash") << u"folder/"_s << u"attachment"_s;
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(safeFileName(name), safe);
    }

    void longNamesKeepTheirEnd() {
        const QString long300 = QString(296, u'a') + u".pdf"_s;
        // The limit is 120 UTF-16 units counted from the end, so the extension survives: 116
        // letters plus the 4 units of .pdf.
        QCOMPARE(safeFileName(long300), QString(116, u'a') + u".pdf"_s);
        // 119 emoji are 238 units; the cut must not start on a low surrogate.
        QString emoji;
        // 70 emoji take 140 units. Dropping the first 20 removes ten whole pairs, so exactly 120
        // units remain.
        for (int i = 0; i < 70; ++i)
            emoji += u"😀"_s;
        const QString cut = safeFileName(emoji);
        QVERIFY(cut.size() <= 120);
        QVERIFY(!cut.front().isLowSurrogate());
        QCOMPARE(cut.size(), 120);
    }

    void savesNeverOverwrite() {
        QCOMPARE(QFileInfo(save("1", u"photo.jpg"_s)).fileName(), u"photo.jpg"_s);
        QCOMPARE(QFileInfo(save("2", u"photo.jpg"_s)).fileName(), u"photo (1).jpg"_s);
        const QString third = save("3", u"photo.jpg"_s);
        QCOMPARE(QFileInfo(third).fileName(), u"photo (2).jpg"_s);
        QFile file(third);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("3"));
        QCOMPARE(m_opened.size(), 3);
        (void)save("r", u"README"_s);
        QCOMPARE(QFileInfo(save("r", u"README"_s)).fileName(), u"README (1)"_s);
        QCOMPARE(QFileInfo(save("x", u"report.final.pdf"_s)).fileName(), u"report.final.pdf"_s);
        // The number goes before the last extension; a name without one, like README, gets it at
        // the end.
        QCOMPARE(QFileInfo(save("x", u"report.final.pdf"_s)).fileName(), u"report.final (1).pdf"_s);
    }

    void aPlantedLinkIsNotFollowed() {
        QDir().mkpath(m_downloads);
        const QString target = m_dir->filePath(u"victim"_s);
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep");
        victim.close();
        QVERIFY(QFile::link(target, m_downloads + u"/a.txt"_s));
        // The link occupies the name a.txt, so the bytes go to a new file beside it and the link's
        // target keeps its content.
        QCOMPARE(QFileInfo(save("new", u"a.txt"_s)).fileName(), u"a (1).txt"_s);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("keep"));
    }

    void afterAllNumbersTheTimeIsUsed() {
        QDir().mkpath(m_downloads);
        // Takes the plain name and the numbers 1 to 999, which exhausts the numbered names.
        for (int i = 0; i <= 999; ++i) {
            QFile f(m_downloads + (i == 0 ? u"/n.txt"_s : u"/n (%1).txt"_s.arg(i)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(QFileInfo(save("x", u"n.txt"_s)).fileName(), u"n (1234567).txt"_s);
    }

    void withoutDownloadsTheDocumentsFolder() {
        // An empty downloads path selects the documents folder, where files go into a Velmorix
        // subfolder; in Downloads they lie directly in the folder.
        m_downloads.clear();
        const QString path = save("x", u"a.txt"_s);
        QCOMPARE(QFileInfo(path).absolutePath(), m_dir->filePath(u"Documents/Velmorix"_s));
    }
};

QTEST_GUILESS_MAIN(TestSaver)
#include "test_saver.moc"
