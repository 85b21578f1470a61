/*
 * Drives the parts around the message input in a real QML window: the mention panel, the edit
 * banner, the link preview strip and the snippet dialog. Each test builds a Rig for one palette,
 * finds items by object name, sets properties or sends input, and then checks what is visible and
 * saves screenshots. The data functions run each test once dark and once light. Stores and drafts
 * belong to the tests while the QML items merely refer to them, so they are detached from the item
 * before they are disposed of.
 */
#include "../push/manual_timers.h"
#include "core/async.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/presentation/link_preview_draft.h"
#include "features/messages/presentation/mention_candidates_store.h"
#include "features/messages/presentation/snippet_composer_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The three composer parts share one column at the bottom and are told apart by object name. The
// pages layer lies above them because the snippet dialog opens there, as `root-page-0`.
const QByteArray sceneQml = R"(
import QtQuick
import Velmorix.Messages
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    color: Theme.colors.chatBackground
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        MentionPanel {
            objectName: "panel-under-test"
            width: parent.width
        }
        MessageEditBanner {
            objectName: "banner-under-test"
            width: parent.width
        }
        ComposerLinkPreview {
            objectName: "strip-under-test"
            width: parent.width
        }
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

ChatMember member(const QString &id, const QString &name) {
    ChatMember m;
    m.userId = id;
    m.displayName = name;
    return m;
}

// Searches depth first through the visual children and accepts only visible items. isVisible()
// also takes hidden parents into account, so a null result means that the item is either absent or
// not shown. The tests rely on this when they wait for something to go away.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A scene in one palette.
class Rig {
public:
    explicit Rig(bool dark)
        : dark(dark) {
        // Must come before the scene, which is built on the engine the fixture holds.
        screen.setUpScreen(dark);
        scene = std::make_unique<QmlScene>(*engine, sceneQml, QSize{600, 720});
    }
    QQuickItem *find(const QString &name) const {
        return findItem(scene->window()->contentItem(), name);
    }
    // Clicks the middle of an item in window coordinates: one of 100 by 20 with its corner at (50,
    // 40) is clicked at (100, 50). QVERIFY2 returns from this helper alone, so after a missing
    // item the test records a failure and still carries on with its next line.
    void click(const QString &name) const {
        QQuickItem *item = find(name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(scene->window(), Qt::LeftButton, {}, centre.toPoint());
    }
    QString shot(const QString &name) const { return name + (dark ? u"_dark"_s : u"_light"_s); }
    // Reads the expected colour from the theme in use, so one check serves both palettes.
    QColor colour(const char *slot) const {
        return Theme::of(engine.get())->colors()->value(QString::fromLatin1(slot)).value<QColor>();
    }

    bool dark;
    test::ScreenFixture screen;
    // A reference to the fixture's own pointer, so it also sees an engine that is set after the
    // Rig's members are initialised.
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    // Declared after the fixture, so the scene is gone before the engine it was built on.
    std::unique_ptr<QmlScene> scene;
};

// Turns a dialog's answer into something a test can poll. The outer optional is filled once the
// dialog has answered; the inner one is the answer and stays empty on cancel. Both parameters are
// taken by value so that they live in the coroutine's frame for as long as it is suspended.
QCoro::Task<void> collect(QCoro::Task<std::optional<CodeSnippet>> task,
                          std::shared_ptr<std::optional<std::optional<CodeSnippet>>> out) {
    out->emplace(co_await std::move(task));
}

} // namespace

class TestComposerPanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows shared by the tests below. Qt Test looks for a data function named after each test,
    // hence the small forwarding functions.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void mentionPanel_data() { palettes_data(); }
    void mentionPanel() {
        QFETCH(bool, dark);
        Rig rig(dark);
        QVERIFY2(rig.scene->root(), qPrintable(rig.scene->errors()));
        // Notes the cursor of each page request, empty for the first page, so its size is the
        // number of fetches.
        QList<std::optional<QString>> asked;
        auto store = MentionCandidatesStore::roster(
            [&asked](std::optional<QString> cursor) -> QCoro::Task<ChatMemberPage> {
                asked.append(cursor);
                // The first page has three members and names a further page, `p2`. The second has
                // one member and no cursor, which ends the paging.
                if (!cursor)
                    co_return ChatMemberPage{{member(u"u1"_s, u"Анна Смирнова"_s),
                                              member(u"u2"_s, u"Борис Анохин"_s),
                                              member(u"u3"_s, u"dev.team"_s)},
                                             u"p2"_s};
                co_return ChatMemberPage{{member(u"u4"_s, u"Вера Лисицына"_s)}, std::nullopt};
            });
        // Loads the first page before the panel sees the store, so the second request can be put
        // down to the panel.
        awaitTask(store->ensureLoaded());
        QQuickItem *panel = rig.scene->find(u"panel-under-test"_s);
        QVERIFY(panel);
        // The signal is declared in QML and has no C++ member to point at, so the string form is
        // needed.
        QSignalSpy picked(panel, SIGNAL(picked(QString, QString)));
        panel->setProperty("highlighted", 1);
        panel->setProperty("candidates", QVariant::fromValue(store.get()));
        // Three matches and more pages: the next page once, after the build.
        QTRY_COMPARE(asked.size(), 2);
        QTRY_VERIFY(rig.find(u"mention-row-u4"_s));
        QVERIFY(rig.find(u"mention-panel-frame"_s)->height() <= 220);
        // Time for a wrong third request to appear; the count must still be 2 afterwards.
        QTest::qWait(30);
        QCOMPARE(asked.size(), 2);
        const QImage image = saveScreenshot(*rig.scene->window(), rig.shot(u"mention_panel"_s));
        QVERIFY(!image.isNull());

        rig.click(u"mention-row-u3"_s);
        QCOMPARE(picked.count(), 1);
        QCOMPARE(picked.at(0).at(0).toString(), u"u3"_s);
        QCOMPARE(picked.at(0).at(1).toString(), u"dev.team"_s);

        // Matches inside names and regardless of case: «ан» is found in «Анна» and in «Анохин»,
        // but not in «dev.team».
        panel->setProperty("query", u"ан"_s);
        QTRY_VERIFY(!rig.find(u"mention-row-u3"_s));
        QVERIFY(rig.find(u"mention-row-u1"_s));
        QVERIFY(rig.find(u"mention-row-u2"_s));
        // With no match left, the panel hides itself instead of showing an empty frame.
        panel->setProperty("query", u"zz"_s);
        QTRY_VERIFY(!panel->isVisible());
        // Takes the store away from the panel before it is disposed of, so no binding reads it
        // afterwards.
        panel->setProperty("candidates", QVariant());
        store->dispose();
    }

    void editBanner_data() { palettes_data(); }
    void editBanner() {
        QFETCH(bool, dark);
        Rig rig(dark);
        QVERIFY2(rig.scene->root(), qPrintable(rig.scene->errors()));
        QQuickItem *banner = rig.scene->find(u"banner-under-test"_s);
        QVERIFY(banner);
        QSignalSpy cancelled(banner, SIGNAL(cancel()));
        // The text could grow past one line in two ways, by its length and by its line feed. The
        // height check further down covers both.
        banner->setProperty(
            "messageText",
            u"Очень длинное сообщение, которое не помещается в одну строку баннера и "
            u"обрезается многоточием,\nа вторая строка не видна совсем"_s);
        QVERIFY(test::waitSettled(*rig.scene->window()));
        saveScreenshot(*rig.scene->window(), rig.shot(u"edit_banner"_s));
        QQuickItem *detail = rig.find(u"message-edit-banner-detail"_s);
        QVERIFY(detail);
        QVERIFY(detail->height() < 24); // one line
        rig.click(u"message-edit-banner-cancel"_s);
        QCOMPARE(cancelled.count(), 1);

        // The error takes the place of a normal detail line, in the danger colour. It stays set
        // while saving starts, so the last screenshot shows both states together.
        banner->setProperty("error", u"Не удалось сохранить изменения"_s);
        QCOMPARE(detail->property("color").value<QColor>(), rig.colour("danger"));
        banner->setProperty("saving", true);
        // While saving, the spinner is shown and the cancel button is not, so an edit on its way
        // cannot be cancelled from here.
        QTRY_VERIFY(rig.find(u"message-edit-banner-spinner"_s));
        QVERIFY(!rig.find(u"message-edit-banner-cancel"_s));
        QVERIFY(test::waitSettled(*rig.scene->window()));
        saveScreenshot(*rig.scene->window(), rig.shot(u"edit_banner_error_saving"_s));
    }

    void linkPreviewStrip_data() { palettes_data(); }
    void linkPreviewStrip() {
        QFETCH(bool, dark);
        Rig rig(dark);
        QVERIFY2(rig.scene->root(), qPrintable(rig.scene->errors()));
        DraftText text;
        // Time moves only when the test advances it. The loading state therefore lasts as long as
        // the checks and the screenshot need.
        ManualTimers timers;
        // The draft keeps a pointer to the text, which is declared first and so outlives it.
        LinkPreviewDraft draft(
            &text,
            [](QUrl url) -> QCoro::Task<std::optional<LinkPreviewMetadata>> {
                LinkPreviewMetadata card;
                card.url = url;
                card.siteName = u"Пример"_s;
                // The tags are deliberate: the title must be shown as typed, not interpreted as
                // markup.
                card.title = u"<b>Заголовок</b> страницы, достаточно длинный, чтобы обрезаться"_s;
                // Nobody serves it here: the plain box stands in.
                card.image = LinkPreviewImage{u"http://127.0.0.1:9/p.png"_s, 64, 64};
                co_return card;
            },
            LinkPreviewEnvironment{systemClock(), timers.factory()});
        QQuickItem *strip = rig.scene->find(u"strip-under-test"_s);
        QVERIFY(strip);
        strip->setProperty("draft", QVariant::fromValue(&draft));
        QVERIFY(!strip->isVisible());

        text.setText(u"смотри www.example.com/page"_s);
        QTRY_VERIFY(rig.find(u"composer-link-preview-loading"_s));
        QCOMPARE(rig.find(u"composer-link-preview-source"_s)->property("text").toString(),
                 u"example.com"_s);
        QCOMPARE(rig.find(u"composer-link-preview-title"_s)->property("text").toString(),
                 u"Загружаем превью…"_s);
        QVERIFY(test::waitSettled(*rig.scene->window()));
        saveScreenshot(*rig.scene->window(), rig.shot(u"link_preview_loading"_s));

        // Passes the draft's delay, after which the lookup runs. It answers without suspending, so
        // no network is involved.
        timers.advance(std::chrono::milliseconds(500));
        QTRY_VERIFY(rig.find(u"composer-link-preview"_s));
        QVERIFY(rig.find(u"composer-link-preview-image"_s));
        QCOMPARE(rig.find(u"composer-link-preview-source"_s)->property("text").toString(),
                 u"Пример"_s);
        // Titles from pages are plain text.
        QCOMPARE(rig.find(u"composer-link-preview-title"_s)->property("textFormat").toInt(),
                 int(Qt::PlainText));
        QVERIFY(test::waitSettled(*rig.scene->window()));
        saveScreenshot(*rig.scene->window(), rig.shot(u"link_preview_loaded"_s));

        // Closing suppresses the preview in the draft itself and does more than hide the strip.
        rig.click(u"composer-link-preview-close"_s);
        QVERIFY(draft.suppressed());
        QTRY_VERIFY(!strip->isVisible());
        // The draft is a local object, so the strip must let go of it before the function ends.
        strip->setProperty("draft", QVariant());
        draft.dispose();
    }

    void snippetDialog_data() { palettes_data(); }
    void snippetDialog() {
        QFETCH(bool, dark);
        Rig rig(dark);
        QVERIFY2(rig.scene->root(), qPrintable(rig.scene->errors()));
        auto result = std::make_shared<std::optional<std::optional<CodeSnippet>>>();
        // Started without waiting for it, because the test itself has to type and click before the
        // dialog can answer.
        fireAndForget(collect(showSnippetComposer(rig.scene->root()), result), u"test"_s);
        QTRY_VERIFY(rig.find(u"snippet-composer"_s));
        QQuickItem *card = rig.find(u"snippet-composer"_s);
        QCOMPARE(card->width(), 520.0);
        QQuickItem *title = rig.find(u"snippet-composer-title"_s);
        // Typing goes to whatever has the focus, so the test waits until the dialog has given it
        // to the title.
        QTRY_VERIFY(title->hasActiveFocus());
        typeText(rig.scene->window(), u"  query.sql "_s);
        // A language is already filled in, to show that a chip replaces it rather than adding to
        // it. The cursor then stands after the three letters of `sql`.
        rig.find(u"snippet-composer-language"_s)->setProperty("text", u"py"_s);
        rig.click(u"snippet-chip-sql"_s);
        QCOMPARE(rig.find(u"snippet-composer-language"_s)->property("text").toString(), u"sql"_s);
        QCOMPARE(rig.find(u"snippet-composer-language"_s)->property("cursorPosition").toInt(), 3);
        rig.find(u"snippet-composer-code"_s)
            ->setProperty("text", u"select id, title\n  from chats\n where kind = 'group';\n"_s);
        // Waits for the page to finish fading in, so the screenshot is not taken half transparent.
        QTRY_COMPARE(rig.find(u"root-page-0"_s)->opacity(), 1.0);
        saveScreenshot(*rig.scene->window(), rig.shot(u"snippet_dialog"_s));

        // Errors: a long title, a bad language, too much code.
        rig.find(u"snippet-composer-title"_s)->setProperty("text", QString(121, u'x'));
        rig.find(u"snippet-composer-language"_s)->setProperty("text", u"objective c"_s);
        QString big;
        // Each round adds 64 characters. 1024 rounds give 65536, still too few, so one more makes
        // 65600, and the cut below leaves 65537: one byte more than 64 KB. That is why the message
        // can read 64 of 64 and still be an error.
        while (big.size() < 65537)
            big += QString(63, u'a') + u'\n';
        rig.find(u"snippet-composer-code"_s)->setProperty("text", big.left(65537));
        QTRY_VERIFY(rig.find(u"snippet-composer-title-error"_s));
        // Fourteen lines at most: the code scrolls inside its field.
        QVERIFY(rig.find(u"snippet-composer-code-panel"_s)->height() <= 14 * 12.5 * 1.45 + 9);
        QCOMPARE(rig.find(u"snippet-composer-title-error"_s)->property("text").toString(),
                 u"Название слишком длинное: 121 из 120"_s);
        QVERIFY(rig.find(u"snippet-composer-language-error"_s));
        QCOMPARE(rig.find(u"snippet-composer-weight"_s)->property("text").toString(),
                 u"Слишком много кода: 64 из 64 КБ"_s);
        QCOMPARE(rig.find(u"snippet-composer-weight"_s)->property("color").value<QColor>(),
                 rig.colour("danger"));
        QVERIFY(test::waitSettled(*rig.scene->window()));
        saveScreenshot(*rig.scene->window(), rig.shot(u"snippet_dialog_errors"_s));
        // With errors showing, sending gives no answer and the dialog stays open, so the fields
        // can be corrected below.
        rig.click(u"snippet-composer-send"_s);
        QVERIFY(!result->has_value());

        // The title is trimmed and the language put in lower case, while the code keeps its
        // leading spaces, where they carry meaning.
        rig.find(u"snippet-composer-title"_s)->setProperty("text", u" Запрос "_s);
        rig.find(u"snippet-composer-language"_s)->setProperty("text", u"C#"_s);
        rig.find(u"snippet-composer-code"_s)->setProperty("text", u"  var x = 1;"_s);
        rig.click(u"snippet-composer-send"_s);
        QTRY_VERIFY(result->has_value());
        QVERIFY(result->value().has_value());
        const CodeSnippet snippet = *result->value();
        QCOMPARE(snippet.title, u"Запрос"_s);
        QCOMPARE(snippet.language, u"c#"_s);
        QCOMPARE(snippet.source, u"  var x = 1;"_s);
        QTRY_VERIFY(!rig.find(u"snippet-composer"_s));

        // Cancel answers nothing.
        result->reset();
        fireAndForget(collect(showSnippetComposer(rig.scene->root()), result), u"test"_s);
        QTRY_VERIFY(rig.find(u"snippet-composer-cancel"_s));
        rig.click(u"snippet-composer-cancel"_s);
        QTRY_VERIFY(result->has_value());
        // Cancelling does answer, but with no snippet: the outer optional is filled and the inner
        // one is empty.
        QVERIFY(!result->value().has_value());
    }
};

QTEST_MAIN(TestComposerPanels)
#include "test_composer_panels.moc"
