#pragma once

#include "core/diagnostics/diagnostic_record.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace velmorix::test {

// Sends the diagnostics log to a fresh folder for the life of the object and
// reads its lines back without their time stamps.
class DiagnosticsLog {
public:
    DiagnosticsLog() {
        const QString dir = m_dir.path();
        setDiagnosticsDirectoryProvider([dir] { return dir; });
    }
    ~DiagnosticsLog() { setDiagnosticsDirectoryProvider(nullptr); }

    [[nodiscard]] QStringList events() const {
        QFile file(m_dir.filePath(QString::fromLatin1(DiagnosticRecord::logFileName)));
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            if (blank > 0)
                lines << QString::fromUtf8(line.mid(blank + 1));
        }
        return lines;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace velmorix::test
