#pragma once

#include <QObject>
#include <QPointer>

namespace velmorix {

class WindowsUpdater;

// Hands the updater to what lies inside it. Dependents are told to rebuild
// only when the scope is given another updater.
class UpdaterScope : public QObject {
    Q_OBJECT
public:
    explicit UpdaterScope(WindowsUpdater *updater = nullptr, QObject *parent = nullptr);

    [[nodiscard]] WindowsUpdater *updater() const { return m_updater; }
    void setUpdater(WindowsUpdater *updater);

    // The updater of the nearest scope among `context` and its ancestors.
    [[nodiscard]] static WindowsUpdater *maybeOf(const QObject *context);

Q_SIGNALS:
    void dependentsChanged();

private:
    QPointer<WindowsUpdater> m_updater;
};

} // namespace velmorix
