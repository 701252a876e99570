// libFuzzer: the --json documents, on any names a file system may hand the program. Each
// document must be JSON that gives every name back as it was.
#include "cli/json_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

QJsonObject parsed(const QString &document)
{
    // One line, ended by a line feed.
    if (!document.endsWith(QLatin1Char('\n')) || document.count(QLatin1Char('\n')) != 1)
        __builtin_trap();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(document.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        __builtin_trap();
    return doc.object();
}

QStringList names_of(const QJsonValue &segments)
{
    QStringList names;
    for (const QJsonValue &s : segments.toArray())
        names << s[QLatin1String("name")].toString();
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Names as the file system gives them: UTF-16 units as they come (Windows allows a lone
    // surrogate in a name), separated by a zero unit.
    QStringList names;
    QString name;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit;
        std::memcpy(&unit, data + i, 2);
        if (unit == 0) {
            names << name;
            name.clear();
        } else {
            name += QChar(unit);
        }
    }
    names << name;

    slicer::JobResult result;
    result.ok = names.size() % 2 == 0;
    result.segments = names;
    result.playlist = names.front();
    result.error = names.back();
    result.outdir = QStringLiteral("/out");
    for (const QString &n : names)
        result.check.segments.append(
            {n, n.size() % 3 ? std::optional(double(n.size())) : std::nullopt});
    const QJsonObject jobs = parsed(slicer::cli::jobs_document(
        {{names.front(), QStringLiteral("/in.mp4"), result, false}}, names.back()));
    const QJsonObject job = jobs[QLatin1String("jobs")][0].toObject();
    if (names_of(job[QLatin1String("segments")]) != names
        || job[QLatin1String("given")].toString() != names.front()
        || job[QLatin1String("playlist")].toString() != names.front()
        || job[QLatin1String("error")].toString() != names.back()
        || jobs[QLatin1String("error")].toString() != names.back())
        __builtin_trap();

    const QJsonObject check = parsed(slicer::cli::check_document(names.front(), result.check));
    if (names_of(check[QLatin1String("segments")]) != names
        || check[QLatin1String("playlist")].toString() != names.front())
        __builtin_trap();
    return 0;
}
