/*
 * Turns reference pressure readings into mmHg, from a meter's text lines or from what the operator
 * types. The free functions check a line format and parse single lines. ReferenceMeter buffers
 * bytes from its PortSession, splits them into lines and parses each with its format, then emits a
 * reading stamped with benchSeconds or the line it could not use. It passes on a lost line as
 * lost.
 */
#include "referencereading.h"

#include "benchclock.h"

#include <cmath>

namespace {

// Longer lines than this without a line end are no meter's: dropped.
constexpr int maxLineLength = 4096;

std::optional<PressureUnit> unitIn(const QString &text)
{
    // Either unit name counts anywhere in the text, with kPa checked first; text naming neither
    // unit leaves the caller's default.
    if (text.contains(QLatin1String("kpa"), Qt::CaseInsensitive))
        return PressureUnit::KPa;
    if (text.contains(QLatin1String("mmhg"), Qt::CaseInsensitive))
        return PressureUnit::MmHg;
    return std::nullopt;
}

double toMmHg(double value, PressureUnit unit)
{
    return unit == PressureUnit::KPa ? value * mmHgPerKPa : value;
}

} // namespace

std::optional<PressureUnit> pressureUnitNamed(const QString &name)
{
    if (name.compare(QLatin1String("mmHg"), Qt::CaseInsensitive) == 0)
        return PressureUnit::MmHg;
    if (name.compare(QLatin1String("kPa"), Qt::CaseInsensitive) == 0)
        return PressureUnit::KPa;
    return std::nullopt;
}

QString referenceFormatProblem(const QRegularExpression &format)
{
    if (!format.isValid())
        return QStringLiteral("\"%1\" is not a regular expression: %2 at offset %3")
            .arg(format.pattern(), format.errorString())
            .arg(format.patternErrorOffset());
    // Exactly one group is required because referenceFromLine always reads group 1 as the number.
    if (format.captureCount() != 1)
        return QStringLiteral("\"%1\" has %2 capture groups; it needs exactly one, around the number "
                              "(use (?:...) for other groups)")
            .arg(format.pattern())
            .arg(format.captureCount());
    return QString();
}

std::optional<double> referenceFromLine(const QRegularExpression &format, const QString &line,
                                        PressureUnit unit)
{
    const QRegularExpressionMatch match = format.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return toMmHg(value, unitIn(match.captured(0)).value_or(unit));
}

std::optional<double> typedReference(const QString &text, PressureUnit unit)
{
    static const QRegularExpression typed(
        QStringLiteral(R"(^\s*([-+]?[0-9]+(?:[.,][0-9]+)?)\s*(mmHg|kPa)?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = typed.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // A comma decimal becomes a point first, so "101,5 kPa" gives 761.31 mmHg. The pattern allows
    // no exponent and no space inside the number.
    const double value = match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // Group 2 is empty when no unit was typed, which leaves the default unit.
    return toMmHg(value, unitIn(match.captured(2)).value_or(unit));
}

ReferenceMeter::ReferenceMeter(const QRegularExpression &format, PressureUnit unit, QObject *parent)
    : QObject(parent), session(new PortSession(this)), lineFormat(format), defaultUnit(unit)
{
    connect(session, &PortSession::bytesReceived, this,
            [this](qint64, const QByteArray &bytes) { received(bytes); });
    // Only a lost line is passed on; closes for other reasons emit nothing here.
    connect(session, &PortSession::closed, this, [this](CloseReason reason, const QString &message) {
        if (reason == CloseReason::LineLost)
            emit lost(message);
    });
}

bool ReferenceMeter::open(const SerialSettings &settings)
{
    // A partial line left over from an earlier session is dropped so it cannot join the new port's
    // first line.
    pending.clear();
    return session->open(settings);
}

void ReferenceMeter::close()
{
    session->close();
}

void ReferenceMeter::received(const QByteArray &bytes)
{
    // Taken once per chunk, so every line this chunk completes gets the same time.
    const double t = benchSeconds();
    pending += bytes;
    int end;
    // LF ends a line and a CR just before it is removed, so LF and CR LF both work. Blank lines
    // are skipped without any signal.
    while ((end = pending.indexOf('\n')) >= 0) {
        QByteArray raw = pending.left(end);
        pending.remove(0, end + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        if (line.trimmed().isEmpty())
            continue;
        if (const auto mmHg = referenceFromLine(lineFormat, line, defaultUnit))
            emit reading(t, *mmHg);
        else
            emit lineIgnored(line);
    }
    // Once the complete lines are taken, a leftover longer than 4096 bytes with no LF is reported
    // by its first 80 bytes and discarded, so a stream without line ends does not keep growing the
    // buffer.
    if (pending.size() > maxLineLength) {
        emit lineIgnored(QString::fromUtf8(pending.left(80)) + QStringLiteral("..."));
        pending.clear();
    }
}
