/*
 * Sorts a captured exception by rethrowing it and seeing which handler takes it. One pass gives a
 * coarse kind, another a type name, and the message for the person joining takes an API failure's
 * own text first and otherwise goes by the kind. The pointer must hold an exception, since
 * rethrowing a null one is undefined.
 */
#include "features/gazebos/call/gazebo_call_failures.h"

#include "core/bounded_wait.h"
#include "core/net/transport.h"
#include "features/gazebos/call/gazebo_media_room.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <stdexcept>

namespace velmorix {

// Takes std::logic_error with all that derives from it, such as std::invalid_argument; a
// std::runtime_error gives false. The rejoin retry is refused on a true answer.
bool isProgrammingError(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::logic_error &) {
        return true;
    } catch (...) {
        return false;
    }
}

QString callFailureKind(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BoundedWaitTimeout &) {
        return QStringLiteral("timeout");
    } catch (const TransportException &e) {
        switch (e.kind()) {
        case TransportFailureKind::timeout:
            return QStringLiteral("timeout");
        case TransportFailureKind::network:
            return QStringLiteral("network");
        case TransportFailureKind::unexpected:
            return QStringLiteral("unexpected");
        }
    } catch (const HttpClientException &) {
        return QStringLiteral("network");
    } catch (...) {
        // Any other failure is the unexpected kind, below.
        return QStringLiteral("unexpected");
    }
    // Reached when the switch matches none of its cases, so the function still returns a value.
    return QStringLiteral("unexpected");
}

// Handlers are tried from the top, so a derived type must stand above its base, or the base's name
// would be returned.
QString callFailureType(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BoundedWaitTimeout &) {
        return QStringLiteral("BoundedWaitTimeout");
    } catch (const GazeboExpiredTicketAdmission &) {
        return QStringLiteral("GazeboExpiredTicketAdmission");
    } catch (const GazebosSessionInvalidException &) {
        return QStringLiteral("GazebosSessionInvalidException");
    } catch (const GazebosApiException &) {
        return QStringLiteral("GazebosApiException");
    } catch (const TransportException &) {
        return QStringLiteral("TransportException");
    } catch (const HttpClientException &) {
        return QStringLiteral("HttpClientException");
    } catch (const std::logic_error &) {
        return QStringLiteral("StateError");
    } catch (...) {
        return QStringLiteral("Error");
    }
}

QString joinFailureMessage(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GazebosSessionInvalidException &e) {
        return e.message();
    } catch (const GazebosApiException &e) {
        // With an empty message the handler ends without returning, and the kind picks the text
        // below.
        if (!e.message().isEmpty())
            return e.message();
    } catch (...) {
        // Told by its kind, below.
    }
    const QString kind = callFailureKind(failure);
    // Must match the strings of callFailureKind exactly; a kind renamed there would fall through
    // to the general message.
    if (kind == QLatin1String("timeout"))
        return QStringLiteral("Сервер беседки не ответил вовремя. Попробуйте ещё раз");
    if (kind == QLatin1String("network"))
        return QStringLiteral("Нет соединения с сервером беседки. Проверьте интернет");
    return QStringLiteral("Не удалось подключиться к беседке");
}

} // namespace velmorix
