/*
 * Lets the user choose files and returns them as PickedFile records. pick asks the desktop portal
 * over D-Bus first and turns to the root window's dialog only if viaPortal gives nullopt; an empty
 * list is a final answer. The portal answers twice: the method reply carries a request handle, and
 * a later Response signal on that path carries the choice. The dialog route emits a signal to the
 * window and waits on a shared DialogState. The awaiters defined here resume their coroutine
 * through the event loop, not from inside the signal that ended the wait.
 */
#include "attachment_picker.h"

#include "core/portal/portal_response.h"
#include "features/attachments/data/mime_types.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QMetaMethod>
#include <QUuid>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

// Travels as the D-Bus structure (us), so the field types and their order are part of the portal's
// protocol.
struct PortalFilterRule {
    uint type = 0; // 0: glob pattern
    QString pattern;
};
// Travels as (sa(us)), and the portal's "filters" option is an array of these. One filter for the
// extension png holds its display name and the rule {0, "*.png"}.
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

// The fields must be written in the order in which the matching operator>> reads them. Qt also
// derives the D-Bus signature from this operator, so a change here changes the type the portal
// sees.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule) {
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule) {
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter) {
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace velmorix

// The macro has to stand outside the namespace and before the first use of these types in a
// QVariant.
Q_DECLARE_METATYPE(velmorix::PortalFilterRule)
Q_DECLARE_METATYPE(velmorix::PortalFilter)

namespace velmorix {
namespace {

const QString chooserInterface = u"org.freedesktop.portal.FileChooser"_s;
const QString mediaFilterName = u"Фото и видео"_s;
const QString photoFilterName = u"Фото"_s;

// The filter a kind of pick offers, if any: its name and extensions.
std::optional<std::pair<QString, QStringList>> filterOf(AttachmentKind kind) {
    switch (kind) {
    case AttachmentKind::media:
        return std::pair{mediaFilterName, mediaExtensions()};
    case AttachmentKind::photo:
        return std::pair{photoFilterName, photoExtensions()};
    // No filter at all, so callers leave the option out and any file can be chosen.
    case AttachmentKind::document:
        break;
    }
    return std::nullopt;
}
const QString pickerTitle = u"Выберите файлы"_s;

// Resumes when the pending call has its answer.
struct CallAwaiter {
    QDBusPendingCall call;
    std::shared_ptr<QDBusPendingCallWatcher> watcher;
    bool await_ready() const { return call.isFinished(); }
    // The resume is queued because running the coroutine inside the signal could carry it to its
    // end and destroy the watcher while it is still emitting.
    void await_suspend(std::coroutine_handle<> h) {
        watcher = std::make_shared<QDBusPendingCallWatcher>(call);
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, [h] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }
    // The reply may be an error message, so the caller has to check its type.
    QDBusMessage await_resume() const { return call.reply(); }
};

// The root window's answer; a window that goes away answers nothing.
struct DialogState {
    // Being set, even to an empty list, means that an answer has come.
    std::optional<QList<QUrl>> result;
    std::coroutine_handle<> waiter;

    void answer(const QList<QUrl> &urls) {
        // The first answer wins: if the window finishes and is then destroyed, the empty answer of
        // the destruction is ignored.
        if (result)
            return;
        result = urls;
        // Taking the handle out means it is resumed once at most. It is empty when the answer
        // comes before the wait begins; DialogAwaiter then finds the result and does not suspend.
        if (auto h = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct DialogAwaiter {
    std::shared_ptr<DialogState> state;
    bool await_ready() const { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
    void await_resume() const {}
};

} // namespace

bool FileDialogBridge::isHosted() const {
    return isSignalConnected(QMetaMethod::fromSignal(&FileDialogBridge::openRequested));
}

void FileDialogBridge::finish(const QList<QUrl> &urls) {
    Q_EMIT finished(urls);
}

void FileDialogBridge::cancel() {
    // Sent as an empty choice, so the waiting pick ends with no files instead of hanging.
    Q_EMIT finished({});
}

PlatformAttachmentPicker::PlatformAttachmentPicker(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    // Each nesting level is registered, lists included, because the filters are sent inside a
    // QVariant and Qt must know how to write the types at run time.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    if (!m_options.busAddress.isEmpty()) {
        // Qt keeps connections by name for the whole process, so a unique name stops two pickers
        // from sharing one, and the destructor of one from closing the other's.
        m_connectionName = u"velmorix-picker-"_s + QUuid::createUuid().toString(QUuid::Id128);
        QDBusConnection::connectToBus(m_options.busAddress, m_connectionName);
    }
}

PlatformAttachmentPicker::~PlatformAttachmentPicker() {
    // An empty name means the session bus, which other code in the process may share, so it is
    // left open.
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QCoro::Task<std::vector<PickedFile>> PlatformAttachmentPicker::pick(AttachmentKind kind) {
    QPointer<PlatformAttachmentPicker> guard(this);
    std::optional<QList<QUrl>> chosen = co_await viaPortal(kind);
    if (!guard)
        co_return {};
    // nullopt means that the portal could not be used. A cancelled portal dialog gives an empty
    // list instead, so the user is not shown a second dialog.
    if (!chosen) {
        auto dialog = viaDialog(kind);
        chosen = co_await std::move(dialog);
    }
    std::vector<PickedFile> files;
    for (const QUrl &url : std::as_const(*chosen)) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
        const QString name = url.fileName();
        files.push_back(pickedFileAt(path, name, std::nullopt));
    }
    co_return files;
}

QCoro::Task<std::optional<QList<QUrl>>> PlatformAttachmentPicker::viaPortal(AttachmentKind kind) {
    QPointer<PlatformAttachmentPicker> guard(this);
    QDBusConnection bus = m_connectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                     : QDBusConnection(m_connectionName);
    if (!bus.isConnected())
        co_return std::nullopt;
    // The counter is raised first, giving velmorix1, velmorix2 and so on, so requests of this
    // picker do not share a path.
    const QString token = u"velmorix%1"_s.arg(++m_requests);
    // Listen before asking: the answer may come before the call returns.
    const QString expected = portalRequestPath(bus, token);
    // Must live until the response has been read, since the signal is delivered to this object.
    auto catcher = std::make_unique<PortalResponse>();
    bus.connect(portalService, expected, portalRequestInterface, u"Response"_s, catcher.get(),
                SLOT(onResponse(uint, QVariantMap)));

    QVariantMap options;
    // The portal builds the request path from this token, which is what lets the path be known
    // before the call.
    options.insert(u"handle_token"_s, token);
    options.insert(u"multiple"_s, true);
    if (const auto wanted = filterOf(kind)) {
        PortalFilter filter{wanted->first, {}};
        for (const QString &extension : wanted->second)
            filter.rules.append({0, u"*."_s + extension});
        options.insert(u"filters"_s, QVariant::fromValue(QList<PortalFilter>{filter}));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, chooserInterface, u"OpenFile"_s);
    const QString parent = m_options.parentWindow ? m_options.parentWindow() : QString();
    call << parent << pickerTitle << options;
    // INT_MAX lifts the default reply timeout; with it, a slow portal would look like a missing
    // one and bring up the other dialog.
    CallAwaiter answer{bus.asyncCall(call, INT_MAX), {}};
    const QDBusMessage reply = co_await answer;
    if (!guard)
        co_return QList<QUrl>();
    // An error reply, for instance when no service offers the FileChooser, sends pick to the
    // fallback. The subscription is dropped first, as no response will come.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.disconnect(portalService, expected, portalRequestInterface, u"Response"_s, catcher.get(),
                       SLOT(onResponse(uint, QVariantMap)));
        co_return std::nullopt;
    }
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!handle.isEmpty() && handle != expected) {
        // An older portal chooses its own handle.
        bus.disconnect(portalService, expected, portalRequestInterface, u"Response"_s, catcher.get(),
                       SLOT(onResponse(uint, QVariantMap)));
        // Moves the same catcher to the real path. Left on the expected one, it would hear nothing
        // and the wait below would not end.
        bus.connect(portalService, handle, portalRequestInterface, u"Response"_s, catcher.get(),
                    SLOT(onResponse(uint, QVariantMap)));
    }
    PortalResponseAwaiter response{catcher.get()};
    co_await response;
    if (!guard)
        co_return QList<QUrl>();
    const auto [code, results] = *catcher->response;
    QList<QUrl> urls;
    // 1: the user cancelled; 2: the dialog failed. Either way, nothing.
    if (code == 0) {
        for (const QString &uri : qdbus_cast<QStringList>(results.value(u"uris"_s)))
            urls.append(QUrl(uri));
    }
    co_return urls;
}

QCoro::Task<QList<QUrl>> PlatformAttachmentPicker::viaDialog(AttachmentKind kind) {
    FileDialogBridge *bridge = m_options.fallback.data();
    // Checked before anything is emitted: with no listener, nobody would answer and the wait would
    // last for ever.
    if (!bridge || !bridge->isHosted())
        throw AttachmentPickerException("no file picker is available");
    QStringList filters;
    if (const auto wanted = filterOf(kind)) {
        QStringList globs;
        for (const QString &extension : wanted->second)
            globs << u"*."_s + extension;
        // Gives the form the dialog expects, such as "Фото (*.png *.jpg)".
        filters << wanted->first + u" ("_s + globs.join(u' ') + u')';
    }
    auto state = std::make_shared<DialogState>();
    // Connected before openRequested is emitted, because the window may answer while that signal
    // is still being handled. The lambdas share ownership of the state, so it outlives whichever
    // side ends first.
    const QMetaObject::Connection answered =
        connect(bridge, &FileDialogBridge::finished, bridge,
                [state](const QList<QUrl> &urls) { state->answer(urls); });
    // A window closed for good would not answer; the destruction of the bridge stands in as an
    // empty choice.
    const QMetaObject::Connection gone =
        connect(bridge, &QObject::destroyed, [state] { state->answer({}); });
    Q_EMIT bridge->openRequested(pickerTitle, filters);
    DialogAwaiter answer{state};
    co_await answer;
    // Stops answers to later picks from reaching this state. The connection handles are used
    // because the bridge may be gone by now, and disconnecting a dead connection does nothing.
    disconnect(answered);
    disconnect(gone);
    co_return state->result.value_or(QList<QUrl>());
}

} // namespace velmorix
