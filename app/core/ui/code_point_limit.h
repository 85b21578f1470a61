#pragma once

#include <QString>

namespace velmorix {

// A text with its selection (base/extent as UTF-16 offsets) and composing
// range; -1 marks an absent composing range.
struct EditingValue {
    QString text;
    int selectionBase = 0;
    int selectionExtent = 0;
    int composingStart = -1;
    int composingEnd = -1;

    friend bool operator==(const EditingValue &, const EditingValue &) = default;
};

// Caps a text at a number of Unicode code points without ever splitting a
// user-perceived character.
class CodePointLimit final {
public:
    explicit CodePointLimit(int maximum)
        : m_maximum(maximum) {}

    [[nodiscard]] int maximum() const { return m_maximum; }

    // The value to apply instead of `proposed`; the old value is not needed.
    [[nodiscard]] EditingValue formatEditUpdate(const EditingValue &oldValue,
                                                const EditingValue &proposed) const;
    // The longest prefix of whole grapheme clusters within the limit.
    [[nodiscard]] QString fit(const QString &text) const;

    // A surrogate pair counts once, a lone surrogate also once.
    [[nodiscard]] static int countCodePoints(QStringView text);

private:
    int m_maximum;
};

} // namespace velmorix
