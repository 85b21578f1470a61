#include "dev_backend_process.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <utility>

#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace velmorix::journeys {
namespace {

// Two ports free at this moment (both held while probing, so they differ);
// the backend takes them soon after.
std::pair<quint16, quint16> freePorts() {
    QTcpServer first;
    QTcpServer second;
    if (!first.listen(QHostAddress::LocalHost, 0) || !second.listen(QHostAddress::LocalHost, 0))
        return {0, 0};
    return {first.serverPort(), second.serverPort()};
}

} // namespace

DevBackendProcess::DevBackendProcess() = default;

DevBackendProcess::~DevBackendProcess() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

bool DevBackendProcess::start() {
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder"_s;
        return false;
    }
    // A port taken between the probe and the start is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Journeys and other tests run side by side, each with its own calls.
        const auto [port, mediaPort] = freePorts();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                         [this] { m_output += m_process->readAll(); });
        m_output.clear();
        // A journey that aborts must not leave its backend holding the ports.
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process->start(QStringLiteral(VELMORIX_DEVBACKEND),
                         {u"--port"_s, QString::number(port), u"--media-port"_s,
                          QString::number(mediaPort), u"--state"_s,
                          m_dir.filePath(u"devbackend.sqlite"_s)});
        if (!m_process->waitForStarted(10000)) {
            m_error = m_process->errorString();
            return false;
        }
        const QByteArray listening = "listening on http://127.0.0.1:" + QByteArray::number(port);
        // Seeding the demo data takes a while under the sanitizers.
        const bool up = QTest::qWaitFor(
            [&] {
                return (m_output.contains(listening) && m_output.contains("one-time codes")) ||
                       m_process->state() == QProcess::NotRunning;
            },
            240000);
        if (up && m_process->state() == QProcess::Running) {
            m_baseUrl = QUrl(u"http://127.0.0.1:%1"_s.arg(port));
            return true;
        }
        m_error = u"the dev backend did not come up:\n"_s + output();
        if (m_process->state() == QProcess::Running) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        if (!m_output.contains("cannot listen"))
            return false;
    }
    return false;
}

bool DevBackendProcess::hasMedia() const {
    return m_output.contains("media server on ");
}

bool DevBackendProcess::endSession(const QString &token) {
    QNetworkAccessManager network;
    QNetworkRequest request(m_baseUrl.resolved(QUrl(u"/v1/session/logout"_s)));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("{}")));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
        return false;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204;
}

} // namespace velmorix::journeys
