#include "json.h"

#include "checked_number.h"
#include "errors.h"

#include <cmath>
#include <cstring>
#include <string>

namespace velmorix {
namespace {

// Counts brackets outside strings without building anything, so that a
// document nested too deeply is refused before the parser or any later copy
// could descend into it. Text that is not JSON at all is left to the parser.
void refuseDeepNesting(const char *begin, const char *end) {
    int depth = 0;
    for (const char *p = begin; p != end; ++p) {
        switch (*p) {
        case '"':
            // Most of a document is string text: jump from quote to quote. A
            // quote closes the string unless an odd run of backslashes (which
            // cannot reach back past the opening quote) escapes it.
            for (;;) {
                const auto *quote =
                    static_cast<const char *>(std::memchr(p + 1, '"', std::size_t(end - p - 1)));
                if (!quote)
                    return;
                const char *run = quote;
                while (run[-1] == '\\')
                    --run;
                p = quote;
                if ((quote - run) % 2 == 0)
                    break;
            }
            break;
        case '{':
        case '[':
            if (++depth > maxJsonDepth)
                throw FormatException("JSON nested deeper than " + std::to_string(maxJsonDepth) +
                                      " levels");
            break;
        case '}':
        case ']':
            --depth;
            break;
        default:
            break;
        }
    }
}

} // namespace

Json parseJson(const QByteArray &utf8) {
    refuseDeepNesting(utf8.constBegin(), utf8.constEnd());
    // The parser checks UTF-8 itself, as strictly as QStringDecoder does, so
    // there is no separate decoding pass.
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception &e) {
        // parse_error for syntax and UTF-8, out_of_range for 1e400 and the
        // like: all of them mean the text is not a document we can use.
        throw FormatException(e.what());
    }
}

QByteArray dumpJson(const Json &value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

const Json *findField(const Json &object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> stringField(const Json &object, std::string_view key) {
    const Json *v = findField(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return fromStd(v->get_ref<const std::string &>());
}

std::optional<std::int64_t> intField(const Json &object, std::string_view key) {
    const Json *v = findField(object, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_unsigned())
        return checkedNarrow<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer())
        return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::chrono::microseconds> positiveMillisField(const Json &object,
                                                             std::string_view key) {
    const auto ms = intField(object, key);
    if (!ms || *ms <= 0)
        return std::nullopt;
    return checkedMillis(*ms);
}

std::optional<double> numberField(const Json &object, std::string_view key) {
    const Json *v = findField(object, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<bool> boolField(const Json &object, std::string_view key) {
    const Json *v = findField(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<Json> objectField(const Json &object, std::string_view key) {
    const Json *v = findField(object, key);
    if (!v || !v->is_object())
        return std::nullopt;
    return *v;
}

std::optional<std::int64_t> looseInt(const Json &value) {
    if (value.is_number_unsigned())
        return checkedNarrow<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.007199254740992e15)
            return std::nullopt;
        return std::int64_t(d);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n =
            QString::fromStdString(value.get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

} // namespace velmorix
