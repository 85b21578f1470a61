#pragma once

#include <QString>

namespace velmorix {

// One line on the console, as it stands: the app's few bracketed-tag lines
// ("[workspace] …", "[outbox] …"). Never put a token or a secret in one.
void consoleLine(const QString &line);

} // namespace velmorix
