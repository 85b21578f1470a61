/*
 * Lists the kinds of attachment a menu offers and reports the one picked. The calls run begin,
 * choose, finish: choose only records, and the answer goes out from finish once the menu has
 * closed.
 */
#include "attachment_menu_state.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

QVariantMap entry(AttachmentMenuState::Choice choice, int glyph, const QString &label) {
    return {{u"choice"_s, int(choice)}, {u"glyph"_s, glyph}, {u"label"_s, label}};
}

} // namespace

AttachmentMenuState::AttachmentMenuState(QObject *parent)
    : QObject(parent) {
}

void AttachmentMenuState::setDesktopPicker(bool desktopPicker) {
    if (desktopPicker == m_desktopPicker)
        return;
    m_desktopPicker = desktopPicker;
    Q_EMIT changed();
}

QVariantList AttachmentMenuState::entries() const {
    QVariantList list;
    if (!m_desktopPicker)
        list << entry(Media, 57590, u"Фото или видео"_s);
    list << entry(Document, 57536, m_desktopPicker ? u"Файл"_s : u"Документ"_s);
    list << entry(Snippet, 57491, u"Сниппет"_s);
    return list;
}

QVariantList AttachmentMenuState::sheetEntries() {
    return {entry(Camera, 57444, u"Сфотографировать"_s), entry(Media, 57590, u"Фото или видео"_s),
            entry(Document, 57536, u"Документ"_s), entry(Snippet, 57491, u"Сниппет"_s)};
}

void AttachmentMenuState::begin() {
    m_open = true;
    m_choice = QVariant();
}

void AttachmentMenuState::choose(int choice) {
    // The range test relies on Media being the first enumerator and Camera the last, so a new
    // Choice belongs between them.
    if (m_open && choice >= Media && choice <= Camera)
        m_choice = choice;
}

void AttachmentMenuState::finish() {
    if (!m_open)
        return;
    m_open = false;
    // The menu is marked closed and the choice cleared before the slots run, so a slot may call
    // begin again, and a second finish answers nothing.
    Q_EMIT answered(std::exchange(m_choice, QVariant()));
}

} // namespace velmorix
