#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QIntValidator;
class QLocale;
QT_END_NAMESPACE

class LabelElider;

namespace Ui {
class SettingsDialog;
}

// The serial line parameters chosen in the dialog. A plain value record,
// copied out of the dialog each time the port is opened. Every text field
// is the display text of the value before it.
struct SerialSettings
{
    QString portName;
    qint32 baudRate = 9600;
    QString baudRateText = QStringLiteral("9600");
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QString dataBitsText = QStringLiteral("8");
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QString parityText = QStringLiteral("None");
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString stopBitsText = QStringLiteral("1");
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    QString flowControlText = QStringLiteral("None");
    bool localEcho = true;
};

// Device paths listed ahead of the system's ports, taken from the
// environment variable NIBP_EXTRA_PORTS: paths separated by ':', empty
// entries skipped, order kept. Lets the console reach virtual ports
// (pseudo terminals) that the system's port enumeration never reports.
QStringList extraPortPaths();

// A USB vendor or product identifier as shown in the dialog: lowercase
// hexadecimal without prefix or leading zeros, or "N/A" for 0.
QString formatIdentifier(quint16 identifier);

// Baud rates a port is opened with: a whole number in this range.
constexpr qint32 minBaudRate = 1;
constexpr qint32 maxBaudRate = 4000000;

// A custom baud rate as typed: digits only, optionally grouped the way
// `locale` writes numbers. Nothing typed (or only zeros) reads as 0, the
// "no rate" the port then refuses to open with. Anything else, a number
// above maxBaudRate included, gives no value.
std::optional<qint32> parseCustomBaudRate(const QString &text, const QLocale &locale);
// Says that `rate` (as the operator gave it) is not a baud rate a port can
// be opened with, and which rates are.
QString baudRateRangeMessage(const QString &rate);

// Modeless dialog for choosing the serial port and its line parameters.
// The port list is built once, at construction; the held record is complete
// when the constructor returns and changes only when Apply is pressed.
// What was applied last is kept in the application's settings and chosen
// again by the next dialog (a port no longer listed gives way to the first
// one listed).
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The settings as last applied (or as built at construction); the
    // widgets' unapplied state is not read.
    SerialSettings currentSettings() const;

private slots:
    void showPortInfo(int idx);
    void apply();
    void checkCustomBaudRatePolicy(int idx);

private:
    void fillParameterBoxes();
    void fillPortList();
    void readSettingsFromForm();
    void selectStoredSettings();

    std::unique_ptr<Ui::SettingsDialog> ui;
    SerialSettings currentSettingsValue;
    QIntValidator *baudRateValidator = nullptr;
    LabelElider *elider = nullptr;
};

#endif // SETTINGSDIALOG_H
