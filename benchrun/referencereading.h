#ifndef REFERENCEREADING_H
#define REFERENCEREADING_H

// Reference readings of a static accuracy test: lines of a reference meter
// on a serial line (a real meter or the virtual module's reference port),
// and readings the operator types.

#include "portsession.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <optional>

// The format of a meter's line unless the operator names another: a number
// followed by "mmHg", the number the one capture group.
inline constexpr const char defaultReferenceFormat[] = R"(([-+]?[0-9]+(?:\.[0-9]+)?)\s*mmHg)";

inline constexpr double mmHgPerKPa = 7.50062;

enum class PressureUnit { MmHg, KPa };

// "mmHg" or "kPa", case-insensitive.
std::optional<PressureUnit> pressureUnitNamed(const QString &name);

// What is wrong with a meter line format: not a valid regular expression,
// or not exactly one capture group. Empty when it is usable.
QString referenceFormatProblem(const QRegularExpression &format);

// The reading in one meter line, in mmHg: the capture group's number, in
// the unit the match names ("kPa" or "mmHg" within the matched text), else
// in `unit`. Nothing when the line does not match or the number is not one.
std::optional<double> referenceFromLine(const QRegularExpression &format, const QString &line,
                                        PressureUnit unit);

// A reading the operator typed: a number, optionally followed by "mmHg" or
// "kPa" (else `unit`), in mmHg. Nothing for anything else.
std::optional<double> typedReference(const QString &text, PressureUnit unit = PressureUnit::MmHg);

// A reference meter on a serial line sending one reading per line (LF or
// CR LF). Lines that carry no reading are reported and skipped. Times are
// benchSeconds() when the line's last byte arrived.
class ReferenceMeter : public QObject
{
    Q_OBJECT

public:
    ReferenceMeter(const QRegularExpression &format, PressureUnit unit, QObject *parent = nullptr);

    // Opens the meter's port; false with errorString() when it cannot.
    bool open(const SerialSettings &settings);
    void close();
    QString errorString() const { return session->errorString(); }
    PortSession &portSession() { return *session; }

signals:
    void reading(double t, double mmHg);
    void lineIgnored(const QString &line);
    // The line was lost; `message` says why.
    void lost(const QString &message);

private:
    void received(const QByteArray &bytes);

    PortSession *session; // child
    QRegularExpression lineFormat;
    PressureUnit defaultUnit;
    QByteArray pending;
};

#endif // REFERENCEREADING_H
