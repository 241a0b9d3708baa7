/*
 * Writes and reads the capture format. formatCaptureHeader and appendCaptureRow produce the two
 * header lines and the rows. CaptureReader checks the header lines in open(), then returns one row
 * per next() call. The reader keeps the line count, the time of the last good row and the first
 * error message. Once a message is set, next() returns false for the rest of the file.
 */
#include "capturefile.h"

#include "streamdecoder.h" // hexDigitValue

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The first line must begin with this text; the header fields follow it as "; key=value".
const char magic[] = "# nibp-capture 1";
const char columns[] = "time_s,direction,bytes";

// A header value must not break its line or its "; " separators.
QString headerValue(QString value)
{
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char(';'), QLatin1Char(','));
    return value;
}

} // namespace

QByteArray formatCaptureHeader(const CaptureHeader &header)
{
    const QString first = QStringLiteral("%1; port=%2; settings=%3; start=%4; console=%5\n")
                              .arg(QLatin1String(magic), headerValue(header.port),
                                   headerValue(header.settings),
                                   // with its offset from UTC, also for local time
                                   header.start.toOffsetFromUtc(header.start.offsetFromUtc())
                                       .toString(Qt::ISODateWithMs),
                                   headerValue(header.console));
    // The column-name line follows the header line, and each ends in '\n'.
    return first.toUtf8() + columns + '\n';
}

void appendCaptureRow(QByteArray &out, qint64 micros, CaptureDirection direction,
                      const char *data, qsizetype size)
{
    static const char digits[] = "0123456789abcdef";
    char time[32];
    // For example, micros 21374 gives "0.021374,": the whole seconds, then the remainder padded to
    // six digits.
    const int timeLength = std::snprintf(time, sizeof time, "%lld.%06lld,",
                                         static_cast<long long>(micros / 1000000),
                                         static_cast<long long>(micros % 1000000));
    const qsizetype start = out.size();
    // Room for the time, two direction letters, the comma, two hex digits per byte and the line
    // end. The row is then filled in place through p.
    out.resize(int(start + timeLength + 3 + 2 * size + 1));
    char *p = out.data() + start;
    std::memcpy(p, time, size_t(timeLength));
    p += timeLength;
    std::memcpy(p, directionName(direction), 2);
    p += 2;
    *p++ = ',';
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        *p++ = digits[byte >> 4];
        *p++ = digits[byte & 0x0f];
    }
    *p = '\n';
}

CaptureReader::CaptureReader() = default;
CaptureReader::~CaptureReader() = default;

QString CaptureReader::cutShort()
{
    return QStringLiteral("the line is cut short: the file ends without its line end");
}

bool CaptureReader::fail(const QString &what)
{
    // Setting message makes next() stop; returning false lets callers return this result directly.
    message = QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(what);
    return false;
}

bool CaptureReader::open(const QString &filePath)
{
    // Every field is reset, so one reader can open file after file.
    path = filePath;
    line = 0;
    lastMicros = 0;
    message.clear();
    fileHeader = CaptureHeader();
    file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        // This message carries no line number, and line stays 0.
        message = QStringLiteral("%1: cannot open: %2").arg(filePath, file->errorString());
        return false;
    }

    line = 1;
    QByteArray first = file->readLine();
    const bool firstEnded = first.endsWith('\n');
    if (first.endsWith('\n'))
        first.chop(1);
    if (first.endsWith('\r'))
        first.chop(1);
    // The magic is checked before the line end, so a file of another kind is reported as not a
    // capture file even when its first line has no line end.
    if (!first.startsWith(magic))
        return fail(QStringLiteral("not a capture file: the first line must begin with \"%1\"")
                        .arg(QLatin1String(magic)));
    if (!firstEnded)
        return fail(cutShort());
    // The text after the magic is split on "; " with empty parts skipped: "; port=X; settings=Y"
    // gives "port=X" and "settings=Y".
    const QStringList fields = QString::fromUtf8(first.mid(int(sizeof magic - 1)))
                                   .split(QStringLiteral("; "), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        const int equals = field.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue; // room for words later versions may add
        const QString key = field.left(equals).trimmed();
        // Keys are trimmed but values are not. Keys not known here are passed over.
        const QString value = field.mid(equals + 1);
        if (key == QLatin1String("port"))
            fileHeader.port = value;
        else if (key == QLatin1String("settings"))
            fileHeader.settings = value;
        else if (key == QLatin1String("start"))
            fileHeader.start = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == QLatin1String("console"))
            fileHeader.console = value;
    }

    line = 2;
    QByteArray second = file->readLine();
    // An empty second line (a file holding only the header line) passes here and then fails below
    // as wrong column names.
    if (!second.endsWith('\n') && !second.isEmpty())
        return fail(cutShort());
    while (second.endsWith('\n') || second.endsWith('\r'))
        second.chop(1);
    if (second != columns)
        return fail(QStringLiteral("the second line must be the column names \"%1\"")
                        .arg(QLatin1String(columns)));
    return true;
}

bool CaptureReader::next(CaptureRecord &record)
{
    // After an error, or at the end, nothing more is read. A false at the end leaves error()
    // empty, which is how callers tell the two apart.
    if (!file || !message.isEmpty() || file->atEnd())
        return false;
    // The count goes up before the read, so any fault is reported against this row's line.
    ++line;
    QByteArray row = file->readLine();
    if (!row.endsWith('\n')) {
        // A row without '\n' before the end of the file means the read itself failed.
        if (!file->atEnd())
            return fail(QStringLiteral("cannot read: %1").arg(file->errorString()));
        // A writer stopped mid-row (a full disk, a crash): what the row
        // holds cannot be trusted, not even an even count of hex digits.
        return fail(cutShort());
    }
    // Both '\n' and '\r' are stripped, so rows written with CRLF line ends read the same.
    while (row.endsWith('\n') || row.endsWith('\r'))
        row.chop(1);

    const int comma1 = row.indexOf(',');
    const int comma2 = comma1 < 0 ? -1 : row.indexOf(',', comma1 + 1);
    // Exactly three fields: a missing comma or a third one both fail.
    if (comma2 < 0 || row.indexOf(',', comma2 + 1) >= 0)
        return fail(QStringLiteral("expected three fields: time_s,direction,bytes"));

    // Seconds, a dot and exactly six digits of microseconds.
    const QByteArray time = row.left(comma1);
    const int dot = time.indexOf('.');
    bool secondsOk = false;
    // dot > 0 requires at least one digit before the dot.
    const qint64 seconds = dot > 0 ? time.left(dot).toLongLong(&secondsOk) : 0;
    const QByteArray fraction = dot > 0 ? time.mid(dot + 1) : QByteArray();
    bool fractionOk = fraction.size() == 6;
    for (char c : fraction)
        fractionOk = fractionOk && c >= '0' && c <= '9';
    // toLongLong accepts a leading '+', so that is refused separately. The upper bound keeps
    // seconds * 1000000 + 999999 within qint64.
    if (!secondsOk || seconds < 0 || !fractionOk || time.startsWith('+')
        || seconds > std::numeric_limits<qint64>::max() / 1000000 - 1)
        return fail(QStringLiteral("the time \"%1\" is not seconds with six decimals")
                        .arg(QString::fromLatin1(time)));
    // For example, "0.021374" gives 0 * 1000000 + 21374 = 21374.
    const qint64 micros = seconds * 1000000 + fraction.toLongLong();
    // Equal times pass; rows only must not go back in time.
    if (micros < lastMicros)
        return fail(QStringLiteral("the time %1 goes back before the row above")
                        .arg(QString::fromLatin1(time)));

    const QByteArray direction = row.mid(comma1 + 1, comma2 - comma1 - 1);
    CaptureDirection dir;
    // Only the lowercase names that directionName writes are accepted.
    if (direction == "rx")
        dir = CaptureDirection::Rx;
    else if (direction == "tx")
        dir = CaptureDirection::Tx;
    else
        return fail(QStringLiteral("the direction \"%1\" is neither rx nor tx")
                        .arg(QString::fromLatin1(direction)));

    const char *hex = row.constData() + comma2 + 1;
    const int hexLength = row.size() - comma2 - 1;
    // An empty bytes field is a valid, empty chunk.
    if (hexLength % 2 != 0)
        return fail(QStringLiteral("the bytes have an odd number of hex digits"));
    QByteArray bytes(hexLength / 2, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        const int high = hexDigitValue(quint8(hex[2 * i]));
        const int low = hexDigitValue(quint8(hex[2 * i + 1]));
        // A negative value from hexDigitValue marks a character that is not a hex digit.
        if (high < 0 || low < 0)
            return fail(QStringLiteral("the bytes hold \"%1\", which is no hex digit pair")
                            .arg(QString::fromLatin1(hex + 2 * i, 2)));
        bytes[i] = char(high << 4 | low);
    }

    // lastMicros and record change only for a row that passed every check.
    lastMicros = micros;
    record.micros = micros;
    record.direction = dir;
    record.bytes = std::move(bytes);
    return true;
}
