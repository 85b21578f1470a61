#include "features/attachments/data/attachment_picker.h"
#include "qml_test_engine.h"

#include <QQmlContext>
#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// The root window's dialog answers the picker's bridge.
class TestFileDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dialogFollowsTheBridge() {
        auto engine = test::makeQmlEngine();
        FileDialogBridge bridge;
        engine->rootContext()->setContextProperty(u"pickerBridge"_s, &bridge);
        test::QmlScene scene(*engine, "import QtQuick\nimport Velmorix.Attachments\n"
                                      "Item { id: root; property alias dialog: d\n"
                                      "  AttachmentFileDialog { id: d; bridge: pickerBridge;\n"
                                      "    parentWindow: root.Window.window } }");
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QVERIFY(bridge.isHosted());
        QObject *dialog = scene.root()->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QSignalSpy finished(&bridge, &FileDialogBridge::finished);
        Q_EMIT bridge.openRequested(u"Выберите файлы"_s, {u"Фото и видео (*.png)"_s});
        QCOMPARE(dialog->property("title").toString(), u"Выберите файлы"_s);
        QCOMPARE(dialog->property("nameFilters").toStringList(),
                 QStringList{u"Фото и видео (*.png)"_s});
        QTRY_VERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "reject");
        QCOMPARE(finished.size(), 1);
        QVERIFY(finished.first().first().value<QList<QUrl>>().isEmpty());
    }
};

QTEST_MAIN(TestFileDialog)
#include "test_file_dialog.moc"
