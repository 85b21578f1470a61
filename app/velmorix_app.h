#pragma once

#include <QObject>

#include <memory>

class QQmlApplicationEngine;

namespace velmorix {

// The root of the application: owns the UI engine and, through it, the
// window. Lives for the whole process.
class VelmorixApp final : public QObject {
    Q_OBJECT
public:
    VelmorixApp();
    ~VelmorixApp() override;

    // Loads the root component and shows its window. False when it failed to
    // load.
    bool run();

    [[nodiscard]] QQmlApplicationEngine &engine() const { return *m_engine; }

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace velmorix
