#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace velmorix {

using QueryItems = QList<QPair<QString, QString>>;

// Replaces the query of `url` by `items`, in the given order. Names and values
// are percent-encoded whole ("+", "&" and "=" included), so a value can never
// add a parameter or be read back differently.
[[nodiscard]] QUrl withQuery(QUrl url, const QueryItems &items);

} // namespace velmorix
