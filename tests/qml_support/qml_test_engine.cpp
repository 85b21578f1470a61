/*
 * Puts a QML component into a real window for a test and reads the result back as items or pixels.
 * The constructor builds the scene in one pass: it compiles the text, creates the object, hangs it
 * in the window and shows it. A failed step leaves its message in m_errors instead of throwing.
 * The free functions keep no state and work on the window, image or item handed to them.
 */
#include "qml_test_engine.h"

#include "engine_setup.h"

#include <QDir>
#include <QQmlComponent>
#include <QTest>

namespace velmorix::test {

std::unique_ptr<QQmlEngine> makeQmlEngine() {
    auto engine = std::make_unique<QQmlEngine>();
    configureQmlEngine(*engine);
    return engine;
}

QmlScene::QmlScene(QQmlEngine &engine, const QByteArray &qml, QSize size)
    : m_window(std::make_unique<QQuickWindow>()) {
    m_window->resize(size);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/velmorix-test/Scene.qml")));
    QObject *object = component.create();
    if (!object) {
        m_errors = component.errorString();
        qWarning("%s", qPrintable(m_errors));
        return;
    }
    m_root = qobject_cast<QQuickItem *>(object);
    if (!m_root) {
        delete object;
        m_errors = QStringLiteral("scene root is not an Item");
        return;
    }
    m_root->setParentItem(m_window->contentItem());
    m_root->setSize(size);
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        m_errors = QStringLiteral("window not exposed");
}

QmlScene::~QmlScene() {
    // The window's content item is only the visual parent and does not own the root, so the root
    // is deleted here, while the window still exists.
    delete m_root;
}

QQuickItem *QmlScene::find(const QString &objectName) const {
    return m_root ? m_root->findChild<QQuickItem *>(objectName) : nullptr;
}

QImage saveScreenshot(QQuickWindow &window, const QString &name) {
    const QImage image = window.grabWindow();
    if (image.isNull())
        return image;
    const QString dir = QStringLiteral(VELMORIX_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    image.save(dir + u'/' + name + QStringLiteral(".png"));
    return image;
}

QColor pixelAt(const QImage &image, QPointF point, qreal devicePixelRatio) {
    // Logical points become device pixels: at a ratio of 2, (10.5, 4) reads pixel (21, 8).
    return image.pixelColor((point * devicePixelRatio).toPoint());
}

void typeText(QWindow *window, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QObject *tooltipOf(QQuickItem *owner) {
    const auto all = owner->findChildren<QObject *>();
    for (QObject *object : all)
        if (object->inherits("QQuickToolTip"))
            return object;
    return nullptr;
}

} // namespace velmorix::test
