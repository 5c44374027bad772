/*
 * Turns an OperationRecord into one CSV line and supplies the matching header. Every text field
 * goes through csvField, which quotes only when needed; the two millisecond counts are written as
 * plain numbers.
 */
#include "production/OperationRecord.h"

#include <QStringList>

namespace kq {
namespace {

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled.
QString csvField(const QString& text)
{
    // Text with none of the four special characters is returned unchanged. Example: a,b becomes
    // "a,b".
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

QString operationLogCsvHeader()
{
    return QStringLiteral("time,station,programmer,firmware,chip,image_sha256,steps,result,text,modelled_ms,"
                          "real_ms,serial,project");
}

QString operationLogCsvLine(const OperationRecord& record)
{
    // The time is converted to UTC before formatting, so the Z suffix is right for any time zone.
    // An absent serial writes the same empty field as an empty one.
    const QStringList fields = {
        record.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z',
        csvField(record.station),
        csvField(record.programmer),
        csvField(record.firmware),
        csvField(record.chip),
        csvField(record.imageSha256),
        csvField(record.steps),
        csvField(record.result),
        csvField(record.text),
        QString::number(record.modelledMs),
        QString::number(record.realMs),
        csvField(record.serial.value_or(QString())),
        csvField(record.project),
    };
    return fields.join(u',');
}

} // namespace kq
