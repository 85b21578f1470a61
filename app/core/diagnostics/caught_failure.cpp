/*
 * Turns a caught exception into one diagnostics line while keeping a second failure away from the
 * caller's recovery. Type name and SQLite code are each found by rethrowing the pointer, then
 * added after the caller's facts for a detached write.
 */
#include "caught_failure.h"

#include "core/async.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace velmorix {

QString failureTypeName(const std::exception_ptr &failure) {
    const std::type_info *type = nullptr;
    try {
        // `failure` must not be null here, as rethrowing a null pointer is undefined;
        // recordCaughtFailure tests it first.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        type = &typeid(e);
    } catch (...) {
        return u"unknown"_s;
    }
    int status = 0;
    const std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    const QString name =
        QString::fromLatin1(status == 0 && demangled ? demangled.get() : type->name());
    // "velmorix::SqliteException" has its last "::" at 8, so mid(10) leaves "SqliteException".
    const qsizetype scope = name.lastIndexOf(u"::"_s);
    return scope < 0 ? name : name.mid(scope + 2);
}

void recordCaughtFailure(const QString &event, const std::exception_ptr &failure,
                         DiagnosticFacts facts) {
    try {
        if (failure) {
            facts.emplace_back(u"error"_s, failureTypeName(failure));
            if (const auto code = sqliteCodeOf(failure))
                facts.emplace_back(u"sqlite"_s, *code);
        }
        fireAndForget(DiagnosticRecord::write(event, std::move(facts)), u"diagnostics"_s);
    } catch (...) {
        // Out of memory while recording: the line is lost, as any line the
        // log cannot take is, and the caller's own recovery goes on.
    }
}

} // namespace velmorix
