#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace velmorix {

enum class AppToastTone { Neutral, Success, Caution, Failure };

[[nodiscard]] QString toText(AppToastTone tone);

struct ToastRequest {
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    AppToastTone tone = AppToastTone::Neutral;
};

// The one floating message at the bottom of the window. A new toast replaces
// the visible one at once; nothing is queued. The host component draws the
// current toast from these properties.
class ToastMessenger : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible NOTIFY toastChanged)
    Q_PROPERTY(int serial READ serial NOTIFY toastChanged)
    Q_PROPERTY(QString message READ message NOTIFY toastChanged)
    Q_PROPERTY(int tone READ toneValue NOTIFY toastChanged)
    Q_PROPERTY(bool hasActionLabel READ hasActionLabel NOTIFY toastChanged)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY toastChanged)
    Q_PROPERTY(bool accessibleNavigation READ accessibleNavigation WRITE setAccessibleNavigation
                   NOTIFY accessibleNavigationChanged)
public:
    static constexpr int displayMs = 4000;
    static constexpr int displayWithActionMs = 7000;

    explicit ToastMessenger(QObject *parent = nullptr);

    // Shows the toast and answers its handle.
    int show(ToastRequest request);

    [[nodiscard]] bool isVisible() const { return m_visible; }
    [[nodiscard]] int serial() const { return m_serial; }
    [[nodiscard]] QString message() const { return m_request.message; }
    [[nodiscard]] AppToastTone tone() const { return m_request.tone; }
    [[nodiscard]] bool hasActionLabel() const { return m_request.actionLabel.has_value(); }
    [[nodiscard]] QString actionLabel() const { return m_request.actionLabel.value_or(QString()); }
    // Remaining display time; -1 while the toast stays until closed or
    // nothing is shown.
    [[nodiscard]] int remainingMs() const;

    [[nodiscard]] bool accessibleNavigation() const { return m_accessibleNavigation; }
    void setAccessibleNavigation(bool on);

    // Close button, swipe and timeout. A stale handle does nothing.
    Q_INVOKABLE void close(int handle);
    // Hides the toast, then runs its action; only the first press counts.
    Q_INVOKABLE void triggerAction(int handle);

Q_SIGNALS:
    void toastChanged();
    void accessibleNavigationChanged();

private:
    [[nodiscard]] int toneValue() const { return static_cast<int>(m_request.tone); }

    ToastRequest m_request;
    QTimer m_timer;
    int m_serial = 0;
    bool m_visible = false;
    bool m_accessibleNavigation = false;
};

// For callers that hold the messenger itself: a toast without an action.
int showToastOn(ToastMessenger &messenger, const QString &message,
                AppToastTone tone = AppToastTone::Neutral);

} // namespace velmorix
