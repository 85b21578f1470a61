#include "json.h"

#include "errors.h"

#include <QStringDecoder>

#include <cmath>

namespace velmorix {

Json parseJson(const QByteArray &utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(utf8).operator QString();
    if (decoder.hasError())
        throw FormatException("invalid UTF-8 in JSON text");
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::parse_error &e) {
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
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (v->is_number_integer())
        return v->get<std::int64_t>();
    return std::nullopt;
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
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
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
