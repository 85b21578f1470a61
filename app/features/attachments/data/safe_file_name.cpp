/*
 * Reduces any text to a usable file name in ordered steps: cut to the last component, replace
 * characters, strip leading dots, guard device names, shorten. The length check comes last so that
 * an added underscore counts too.
 */
#include "safe_file_name.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmorix {

QString safeFileName(const QString &name) {
    QString text = name.trimmed();
    const qsizetype cut = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    if (cut >= 0)
        text = text.mid(cut + 1);
    static const QString reserved = u"<>:\"|?*&^%!`$(){}[];,=~"_s;
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || reserved.contains(c))
            c = u'_';
    }
    qsizetype dots = 0;
    while (dots < text.size() && text[dots] == u'.')
        ++dots;
    text = text.mid(dots).trimmed();
    if (text.isEmpty())
        return u"attachment"_s;
    // Only the part before the first dot is compared, in upper case: "con.tar.gz" gives CON and
    // becomes "_con.tar.gz", while "console.txt" stays.
    const QString stem = text.section(u'.', 0, 0).toUpper();
    static const QRegularExpression device(u"^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"_s);
    if (device.match(stem).hasMatch())
        text.prepend(u'_');
    constexpr qsizetype longest = 120;
    if (text.size() > longest) {
        qsizetype from = text.size() - longest;
        // Starting on the low half of a pair would leave half a character.
        if (text[from].isLowSurrogate())
            ++from;
        text = text.mid(from);
    }
    return text;
}

} // namespace velmorix
