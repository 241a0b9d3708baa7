#include "settingsdialog.h"
#include "ui_settingsdialog.h"

#include "labelelider.h"
#include "serialsettingsstore.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QSerialPortInfo>
#include <QVariant>

namespace {

// "Custom" is the fifth baud rate item and the only one without data.
constexpr int customBaudRateIndex = 4;

// Wide enough for the usual port names; longer ones (device paths) are cut
// off in the box and shown whole in its tooltip.
constexpr int portBoxContentsLength = 16;

// Shown for every port detail that is empty or zero. Translated on first
// use and kept for the life of the program.
const QString &notAvailableText()
{
    static const QString blankString = QObject::tr("N/A");
    return blankString;
}

QString orPlaceholder(const QString &text)
{
    return text.isEmpty() ? notAvailableText() : text;
}

} // namespace

QStringList extraPortPaths()
{
    const QString value = QString::fromLocal8Bit(qgetenv("NIBP_EXTRA_PORTS"));
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString formatIdentifier(quint16 identifier)
{
    return identifier ? QString::number(identifier, 16) : notAvailableText();
}

std::optional<qint32> parseCustomBaudRate(const QString &text, const QLocale &locale)
{
    // The locale's own parser accepts signs, blanks and exponents too; a
    // rate is digits and the locale's group separators only.
    for (const QChar c : text) {
        if (!c.isDigit() && c != locale.groupSeparator())
            return std::nullopt;
    }
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const qint64 rate = locale.toLongLong(text, &ok);
    if (!ok || rate < 0 || rate > maxBaudRate)
        return std::nullopt;
    return qint32(rate);
}

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
{
    ui->setupUi(this);

    baudRateValidator = new QIntValidator(0, maxBaudRate, this);

    ui->baudRateBox->setInsertPolicy(QComboBox::NoInsert);

    // Connected before the boxes are filled: adding the first item to an
    // empty box makes it current, so the port details and the baud rate
    // mode are set up by the fills themselves.
    connect(ui->applyButton, &QPushButton::clicked, this, &SettingsDialog::apply);
    connect(ui->serialPortInfoListBox, qOverload<int>(&QComboBox::currentIndexChanged),
            this, &SettingsDialog::showPortInfo);
    connect(ui->baudRateBox, qOverload<int>(&QComboBox::currentIndexChanged),
            this, &SettingsDialog::checkCustomBaudRatePolicy);

    // Device paths can be of any length: the port box and the detail
    // labels take the room the dialog has, the whole path is in tooltips.
    elider = new LabelElider(this);
    ui->serialPortInfoListBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ui->serialPortInfoListBox->setMinimumContentsLength(portBoxContentsLength);
    ui->serialPortInfoListBox->view()->setTextElideMode(Qt::ElideMiddle);

    fillParameterBoxes();
    fillPortList();
    readSettingsFromForm();
    selectStoredSettings();
}

SettingsDialog::~SettingsDialog() = default;

SerialSettings SettingsDialog::currentSettings() const
{
    return currentSettingsValue;
}

void SettingsDialog::showPortInfo(int idx)
{
    if (idx == -1)
        return;

    // Every item comes from fillPortList and carries exactly seven entries.
    const QStringList list = ui->serialPortInfoListBox->itemData(idx).toStringList();
    elider->setText(ui->descriptionLabel, tr("Description: %1").arg(list.at(1)));
    elider->setText(ui->manufacturerLabel, tr("Manufacturer: %1").arg(list.at(2)));
    elider->setText(ui->serialNumberLabel, tr("Serial number: %1").arg(list.at(3)));
    elider->setText(ui->locationLabel, tr("Location: %1").arg(list.at(4)));
    elider->setText(ui->vidLabel, tr("Vendor Identifier: %1").arg(list.at(5)));
    elider->setText(ui->pidLabel, tr("Product Identifier: %1").arg(list.at(6)));
    ui->serialPortInfoListBox->setToolTip(list.at(0));
}

void SettingsDialog::apply()
{
    if (ui->baudRateBox->currentIndex() == customBaudRateIndex) {
        const QString typed = ui->baudRateBox->currentText();
        if (!parseCustomBaudRate(typed, baudRateValidator->locale())) {
            // Nothing is applied: the operator corrects the rate or picks another.
            QMessageBox::warning(this, tr("Settings"), baudRateRangeMessage(typed));
            return;
        }
    }
    readSettingsFromForm();
    const SerialSettings &s = currentSettingsValue;
    storeSerialSettings({s.portName, s.baudRate, s.dataBits, s.parity, s.stopBits, s.flowControl});
    hide();
}

void SettingsDialog::checkCustomBaudRatePolicy(int idx)
{
    const bool isCustomBaudRate = !ui->baudRateBox->itemData(idx).isValid();
    ui->baudRateBox->setEditable(isCustomBaudRate);
    if (isCustomBaudRate) {
        // The box creates a fresh line edit each time it becomes editable,
        // so the validator has to be attached again on every entry.
        ui->baudRateBox->clearEditText();
        ui->baudRateBox->lineEdit()->setValidator(baudRateValidator);
    }
}

// Item texts are fixed values, deliberately not translated.
void SettingsDialog::fillParameterBoxes()
{
    ui->baudRateBox->addItem(QStringLiteral("9600"), QSerialPort::Baud9600);
    ui->baudRateBox->addItem(QStringLiteral("19200"), QSerialPort::Baud19200);
    ui->baudRateBox->addItem(QStringLiteral("38400"), QSerialPort::Baud38400);
    ui->baudRateBox->addItem(QStringLiteral("115200"), QSerialPort::Baud115200);
    ui->baudRateBox->addItem(QStringLiteral("Custom"));
    ui->baudRateBox->setCurrentIndex(0);

    for (const auto &choice : dataBitsChoices())
        ui->dataBitsBox->addItem(QString::fromLatin1(choice.text), choice.value);
    ui->dataBitsBox->setCurrentIndex(ui->dataBitsBox->findData(QSerialPort::Data8));
    for (const auto &choice : parityChoices())
        ui->parityBox->addItem(QString::fromLatin1(choice.text), choice.value);
    for (const auto &choice : stopBitsChoices())
        ui->stopBitsBox->addItem(QString::fromLatin1(choice.text), choice.value);
    for (const auto &choice : flowControlChoices())
        ui->flowControlBox->addItem(QString::fromLatin1(choice.text), choice.value);
}

void SettingsDialog::fillPortList()
{
    ui->serialPortInfoListBox->clear();

    const QString &blankString = notAvailableText();

    for (const QString &path : extraPortPaths()) {
        const QStringList list{path, blankString, blankString, blankString,
                               path, blankString, blankString};
        ui->serialPortInfoListBox->addItem(list.first(), list);
        ui->serialPortInfoListBox->setItemData(ui->serialPortInfoListBox->count() - 1, path,
                                               Qt::ToolTipRole);
    }

    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        const QStringList list{info.portName(),
                               orPlaceholder(info.description()),
                               orPlaceholder(info.manufacturer()),
                               orPlaceholder(info.serialNumber()),
                               info.systemLocation(),
                               formatIdentifier(info.vendorIdentifier()),
                               formatIdentifier(info.productIdentifier())};
        ui->serialPortInfoListBox->addItem(list.first(), list);
        ui->serialPortInfoListBox->setItemData(ui->serialPortInfoListBox->count() - 1,
                                               info.systemLocation(), Qt::ToolTipRole);
    }
}

void SettingsDialog::readSettingsFromForm()
{
    SerialSettings &s = currentSettingsValue;

    s.portName = ui->serialPortInfoListBox->currentText();

    if (ui->baudRateBox->currentIndex() == customBaudRateIndex)
        s.baudRate = parseCustomBaudRate(ui->baudRateBox->currentText(), baudRateValidator->locale())
                         .value_or(0);
    else
        s.baudRate = ui->baudRateBox->currentData().toInt();
    s.baudRateText = QString::number(s.baudRate);

    s.dataBits = static_cast<QSerialPort::DataBits>(ui->dataBitsBox->currentData().toInt());
    s.dataBitsText = ui->dataBitsBox->currentText();

    s.parity = static_cast<QSerialPort::Parity>(ui->parityBox->currentData().toInt());
    s.parityText = ui->parityBox->currentText();

    s.stopBits = static_cast<QSerialPort::StopBits>(ui->stopBitsBox->currentData().toInt());
    s.stopBitsText = ui->stopBitsBox->currentText();

    s.flowControl = static_cast<QSerialPort::FlowControl>(ui->flowControlBox->currentData().toInt());
    s.flowControlText = ui->flowControlBox->currentText();

    s.localEcho = ui->localEchoCheckBox->isChecked();
}

// Chooses what was applied in an earlier run, each value only where the
// dialog offers it; a port that is gone leaves the first one listed.
void SettingsDialog::selectStoredSettings()
{
    const std::optional<StoredSerialSettings> stored = loadSerialSettings();
    if (!stored)
        return;

    const int port = ui->serialPortInfoListBox->findText(stored->portName, Qt::MatchExactly);
    if (port >= 0)
        ui->serialPortInfoListBox->setCurrentIndex(port);

    const int rate = ui->baudRateBox->findData(stored->baudRate);
    if (rate >= 0) {
        ui->baudRateBox->setCurrentIndex(rate);
    } else if (stored->baudRate >= minBaudRate && stored->baudRate <= maxBaudRate) {
        ui->baudRateBox->setCurrentIndex(customBaudRateIndex);
        ui->baudRateBox->setEditText(QString::number(stored->baudRate));
    }

    const auto select = [](QComboBox *box, int value) {
        const int index = box->findData(value);
        if (index >= 0)
            box->setCurrentIndex(index);
    };
    select(ui->dataBitsBox, stored->dataBits);
    select(ui->parityBox, stored->parity);
    select(ui->stopBitsBox, stored->stopBits);
    select(ui->flowControlBox, stored->flowControl);

    readSettingsFromForm();
}
