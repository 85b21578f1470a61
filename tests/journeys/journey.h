#pragma once

#include "dev_backend_process.h"
#include "journey_client.h"
#include "journey_driver.h"

#include <QTest>

#include <memory>
#include <vector>

namespace velmorix::journeys {

inline const QString demoEmail = QStringLiteral("demo@velmorix.local");
inline const QString colleagueEmail = QStringLiteral("colleague@velmorix.local");
inline const QString demoPassword = QStringLiteral("demo-password");

// A chat row by its own title: other rows (a group's threads) name it too.
inline QString rowTitled(const QString &title) {
    return QStringLiteral("@chat-row-title=") + title;
}

// One journey's world: a fresh dev backend and the people using it, each in
// an app of their own. People are signed out until they sign in. Seeding the
// backend is slow under the sanitizers, so a journey's test functions share
// one world and close their apps between them.
class JourneyWorld final {
public:
    // Starts the backend; false (with a logged reason) when it did not.
    [[nodiscard]] bool start() {
        if (m_backend.start())
            return true;
        qWarning().noquote() << m_backend.error();
        return false;
    }

    // A new person's app, its window at `size`; null when it did not load.
    Person *addPerson(const QString &name, QSize size = {1200, 800}) {
        auto client = std::make_unique<JourneyClient>(m_backend.baseUrl(), name, size);
        if (!client->start()) {
            qWarning().noquote() << client->error();
            return nullptr;
        }
        m_people.push_back(std::make_unique<Person>(*client));
        m_clients.push_back(std::move(client));
        return m_people.back().get();
    }

    [[nodiscard]] DevBackendProcess &backend() { return m_backend; }
    [[nodiscard]] JourneyClient &client(std::size_t index) { return *m_clients.at(index); }

    // Closes every person's app; the backend keeps what they did.
    void dropPeople() {
        m_people.clear();
        while (!m_clients.empty())
            m_clients.pop_back();
    }

    // The apps go before the backend they talk to, and what they left
    // waiting on it (a socket handshake in flight) ends before the process.
    ~JourneyWorld() {
        dropPeople();
        QTest::qWait(1000);
    }

private:
    DevBackendProcess m_backend;
    std::vector<std::unique_ptr<JourneyClient>> m_clients;
    std::vector<std::unique_ptr<Person>> m_people;
};

} // namespace velmorix::journeys

// Every journey executable: the process and the application set up as the
// app's, before and after Qt Test creates the application.
#define VELMORIX_JOURNEY_MAIN(TestClass)                                                           \
    int main(int argc, char *argv[]) {                                                             \
        velmorix::journeys::prepareJourneyProcess();                                               \
        QGuiApplication app(argc, argv);                                                           \
        velmorix::journeys::prepareJourneyApplication();                                           \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
