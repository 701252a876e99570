/*
 * Builds the one-line JSON documents that --json writes to standard output: for a slicing run, for
 * check on one playlist or on a master playlist, and for refused arguments. The documents are
 * assembled from QJsonObject pieces by helpers that write an absent value as null, round segment
 * lengths to milliseconds and pair segment names with the lengths the check read. one_line
 * serialises each document compactly, ending it with a newline. write_document prints through
 * Console and turns a failed write into a failing exit code.
 */
#include "cli/json_report.h"

#include "cli/cli_texts.h"
#include "cli/console.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace slicer::cli {

namespace {

QString absolute(const QString &path)
{
    // Separators go to '/' for QFileInfo, a relative path is resolved against the current
    // directory, and the result is given back with native separators.
    return QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}

QJsonValue optional_text(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Milliseconds are all a segment's length means; more digits would only be the reader's noise.
QJsonValue seconds_value(const std::optional<double> &seconds)
{
    // For example, 2.0004 becomes 2000.4, rounds to 2000 and gives 2.0, while 2.0006 gives 2.001.
    return seconds ? QJsonValue(std::round(*seconds * 1000) / 1000) : QJsonValue(QJsonValue::Null);
}

QJsonArray segments_array(const QStringList &names, const QList<CheckedSegment> &checked)
{
    // Insert replaces, so when two checked segments share a name, the later one's length is the
    // one used.
    QHash<QString, std::optional<double>> seconds;
    for (const CheckedSegment &segment : checked)
        seconds.insert(segment.name, segment.seconds);
    QJsonArray out;
    // The order and the set of names come from `names`; a name the check did not read gets an
    // empty optional from value(), and so null.
    for (const QString &name : names)
        out.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("seconds"), seconds_value(seconds.value(name))}});
    return out;
}

QJsonArray findings_array(const QList<Finding> &findings)
{
    QJsonArray out;
    for (const Finding &f : findings) {
        // The facts go in first, so a fact named kind, severity, segments or text is overwritten
        // by the fixed fields inserted after it.
        QJsonObject o = QJsonObject::fromVariantMap(f.facts);
        o.insert(QStringLiteral("kind"), kind_name(f.kind));
        o.insert(QStringLiteral("severity"),
                 f.severity == Severity::problem ? QStringLiteral("problem")
                                                 : QStringLiteral("note"));
        o.insert(QStringLiteral("segments"), QJsonArray::fromStringList(f.segments));
        // The advice text for the finding is appended to its own text.
        o.insert(QStringLiteral("text"), f.text + cli_texts::advice(f.advice));
        out.append(o);
    }
    return out;
}

QString one_line(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A byte-order mark inside a name is written as it is, and some readers (Qt's own among
    // them) drop it; escaped, every reader gives the name back whole. Only a string holds one.
    json.replace("\xEF\xBB\xBF", "\\ufeff");
    // The trailing newline ends the document's line on standard output.
    return QString::fromUtf8(json) + QLatin1Char('\n');
}

} // namespace

QString jobs_document(const QList<JobReport> &jobs, const std::optional<QString> &error)
{
    QJsonArray array;
    for (const JobReport &job : jobs) {
        const JobResult &r = job.result;
        // Warnings and findings each join the output check's with the source probe's, and an empty
        // error string is written as null.
        array.append(QJsonObject{
            {QStringLiteral("given"), job.given},
            {QStringLiteral("input"), absolute(job.input)},
            {QStringLiteral("outdir"), absolute(r.outdir)},
            {QStringLiteral("ok"), r.ok},
            {QStringLiteral("stopped"), r.stopped},
            {QStringLiteral("refused"), job.refused},
            {QStringLiteral("playlist"), optional_text(r.playlist)},
            {QStringLiteral("segments"), segments_array(r.segments, r.check.segments)},
            {QStringLiteral("warnings"),
             QJsonArray::fromStringList(r.check.warnings(cli_texts::advice)
                                        + problem_texts(r.source_findings, cli_texts::advice))},
            {QStringLiteral("findings"), findings_array(r.check.findings + r.source_findings)},
            {QStringLiteral("error"),
             optional_text(r.error.isEmpty() ? std::nullopt : std::optional(r.error))},
        });
    }
    return one_line(QJsonObject{{QStringLiteral("jobs"), array},
                                {QStringLiteral("error"), optional_text(error)}});
}

namespace {

QJsonObject check_object(const std::optional<QString> &playlist, const CheckReport &report)
{
    // Names are taken from the report itself, so every checked segment is listed, in the check's
    // own order.
    QStringList names;
    for (const CheckedSegment &segment : report.segments)
        names << segment.name;
    return QJsonObject{
        {QStringLiteral("playlist"), optional_text(playlist)},
        {QStringLiteral("segments"), segments_array(names, report.segments)},
        {QStringLiteral("warnings"),
         QJsonArray::fromStringList(report.warnings(cli_texts::advice))},
        {QStringLiteral("findings"), findings_array(report.findings)},
    };
}

} // namespace

QString check_document(const std::optional<QString> &playlist,
                       const CheckReport &report,
                       const std::optional<QString> &error)
{
    QJsonObject object = check_object(playlist, report);
    // Added only here: a variant inside the master document has no "error" of its own, because the
    // master document carries a single one.
    object.insert(QStringLiteral("error"), optional_text(error));
    return one_line(object);
}

QString master_check_document(const QString &master,
                              const QList<std::pair<QString, CheckReport>> &variants)
{
    QJsonArray array;
    for (const auto &[name, report] : variants)
        array.append(check_object(name, report));
    return one_line(QJsonObject{{QStringLiteral("master"), master},
                                {QStringLiteral("variants"), array},
                                {QStringLiteral("error"), QJsonValue(QJsonValue::Null)}});
}

QString usage_error_document(bool check, const QString &error)
{
    // An empty CheckReport yields the empty segments, warnings and findings that a refused check's
    // document has.
    return check ? check_document(std::nullopt, CheckReport(), error) : jobs_document({}, error);
}

int write_document(Console &console, const QString &document, int code)
{
    QString why;
    if (console.print(document, &why))
        return code;
    console.say(
        cli_texts::error_line(QStringLiteral("--json 的结果没能写到标准输出：%1").arg(why)));
    // A code that already means failure is kept, for example 2 stays 2; only 0 becomes 1.
    return code == 0 ? 1 : code;
}

} // namespace slicer::cli
