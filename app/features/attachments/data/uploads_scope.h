#pragma once

#include <QObject>
#include <QPointer>

namespace velmorix {

class UploadsApi;

// Hands the uploads interface to what lies inside it (the home shell's upload
// stores, the avatar uploaders). It may carry none.
class UploadsScope final : public QObject {
    Q_OBJECT
public:
    explicit UploadsScope(UploadsApi *uploads, QObject *parent = nullptr)
        : QObject(parent)
        , m_uploads(uploads) {}

    [[nodiscard]] UploadsApi *uploads() const { return m_uploads; }

    // The uploads interface of the nearest scope among `context`, its QObject
    // ancestors and the scopes installed on them, or none.
    [[nodiscard]] static UploadsApi *maybeOf(const QObject *context) {
        for (const QObject *object = context; object; object = object->parent()) {
            if (auto *scope = qobject_cast<const UploadsScope *>(object))
                return scope->uploads();
            if (auto *installed =
                    object->findChild<UploadsScope *>(QString(), Qt::FindDirectChildrenOnly))
                return installed->uploads();
        }
        return nullptr;
    }

private:
    UploadsApi *m_uploads;
};

} // namespace velmorix
