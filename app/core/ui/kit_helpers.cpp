/*
 * Backs small QML helpers: a formatter that runs edits through CodePointLimit, a relay for the
 * shared glass motion's signal, and a walk over an item tree that clears a viewport flag on empty
 * texts.
 */
#include "kit_helpers.h"

using namespace Qt::StringLiterals;

namespace velmorix {

void CodePointLimitFormatter::setMaximum(int maximum) {
    if (maximum == m_maximum)
        return;
    m_maximum = maximum;
    Q_EMIT maximumChanged();
}

QVariantMap CodePointLimitFormatter::format(const QString &text, int selectionStart,
                                            int selectionEnd) const {
    const EditingValue proposed{text, selectionStart, selectionEnd};
    const EditingValue result = CodePointLimit(m_maximum).formatEditUpdate({}, proposed);
    return {{u"text"_s, result.text},
            {u"selectionStart"_s, result.selectionBase},
            {u"selectionEnd"_s, result.selectionExtent}};
}

GlassMotionQml::GlassMotionQml(QObject *parent)
    : QObject(parent) {
    // Having this object as receiver ends the relay when it is destroyed, while the shared
    // instance lives on.
    connect(&GlassMotion::instance(), &GlassMotion::changed, this, &GlassMotionQml::changed);
}

int TextViewportQml::settle(QQuickItem *root) {
    if (!root)
        return 0;
    int settled = 0;
    if (root->flags().testFlag(QQuickItem::ItemObservesViewport)) {
        // An item without a text property gives an invalid variant, which would also convert to an
        // empty string, hence the isValid() check.
        const QVariant text = root->property("text");
        if (text.isValid() && text.toString().isEmpty()) {
            root->setFlag(QQuickItem::ItemObservesViewport, false);
            ++settled;
        }
    }
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        settled += settle(child);
    return settled;
}

} // namespace velmorix
