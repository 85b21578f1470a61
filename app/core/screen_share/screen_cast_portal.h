#pragma once

#include "core/screen_share/screen_cast.h"

#include <QObject>
#include <QString>

namespace velmorix {

// Screen casts through the desktop portal's ScreenCast interface: the
// portal's chooser picks the screen or window, PipeWire carries the picture.
class ScreenCastPortal final : public QObject, public ScreenCastSource {
    Q_OBJECT
public:
    // `busAddress` empty: the session bus.
    explicit ScreenCastPortal(QString busAddress = {}, QObject *parent = nullptr);
    ~ScreenCastPortal() override;

    QCoro::Task<std::shared_ptr<ScreenCastStream>> start(quint32 kinds) override;

private:
    QString m_connectionName;
    int m_tokens = 0;
};

} // namespace velmorix
