#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QIntValidator;
QT_END_NAMESPACE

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

// Modeless dialog for choosing the serial port and its line parameters.
// The port list is built once, at construction; the held record is complete
// when the constructor returns and changes only when Apply is pressed.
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

    std::unique_ptr<Ui::SettingsDialog> ui;
    SerialSettings currentSettingsValue;
    QIntValidator *baudRateValidator = nullptr;
};

#endif // SETTINGSDIALOG_H
