#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include "serialline.h"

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

// Device paths listed ahead of the system's ports, taken from the
// environment variable NIBP_EXTRA_PORTS: paths separated by ':', empty
// entries skipped, order kept. Lets the console reach virtual ports
// (pseudo terminals) that the system's port enumeration never reports.
QStringList extraPortPaths();

// A USB vendor or product identifier as shown in the dialog: lowercase
// hexadecimal without prefix or leading zeros, or "N/A" for 0.
QString formatIdentifier(quint16 identifier);

// A custom baud rate as typed: digits only, optionally grouped the way
// `locale` writes numbers. Nothing typed (or only zeros) reads as 0, the
// "no rate" the port then refuses to open with. Anything else, a number
// above maxBaudRate included, gives no value.
std::optional<qint32> parseCustomBaudRate(const QString &text, const QLocale &locale);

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
