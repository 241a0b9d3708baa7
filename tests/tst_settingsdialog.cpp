/*
 * Exercises a serial-port settings dialog and two free helpers, extraPortPaths() and
 * formatIdentifier(), under Qt Test. Most tests build a SettingsDialog and reach its combo boxes,
 * labels and apply button by object name. They change those widgets and then compare
 * currentSettings() with an expected record, which describe() flattens into strings so that one
 * comparison names the field that differs. Two pieces of state outlive a single dialog: the
 * NIBP_EXTRA_PORTS environment variable, which puts paths at the head of the port list, and the
 * QSettings store, which holds what was last applied. init() resets both before each test function
 * and data row, while initTestCase() and cleanupTestCase() save and restore the variable around
 * the whole run.
 */
#include "settingsdialog.h"
#include "findchild.h"
#include "modalboxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Paths that need not exist on disk; the dialog lists them anyway, each with placeholder details,
// as extraPortsComeFirst checks.
const QString fakePortA = QStringLiteral("/tmp/nibp-test/port-a");
const QString fakePortB = QStringLiteral("/tmp/nibp-test/port-b");

// Name of the environment variable read by extraPortPaths() and by the dialog when it fills its
// port list; its value is a list of paths separated by colons.
const char extraPortsVariable[] = "NIBP_EXTRA_PORTS";

// Sets the extra ports variable to `value`, or removes it when not `set`.
void setExtraPorts(bool set, const QByteArray &value)
{
    // The flag is kept apart from the value so that rows can tell a variable set to an empty
    // string from one that is not set at all.
    if (set)
        qputenv(extraPortsVariable, value);
    else
        qunsetenv(extraPortsVariable);
}

// Everything in the record, so one QCOMPARE shows which field differs.
QStringList describe(const SerialSettings &s)
{
    // The indexes run 0 port name, 1 and 2 baud rate number and text, 3 and 4 data bits, 5 and 6
    // parity, 7 and 8 stop bits, 9 and 10 flow control, and 11 local echo. appliedParameterChoice
    // relies on each number sitting directly before its text.
    return {s.portName,
            QString::number(s.baudRate), s.baudRateText,
            QString::number(s.dataBits), s.dataBitsText,
            QString::number(s.parity), s.parityText,
            QString::number(s.stopBits), s.stopBitsText,
            QString::number(s.flowControl), s.flowControlText,
            s.localEcho ? QStringLiteral("echo") : QStringLiteral("no echo")};
}

// Collects the six port-detail labels in the same order in which portDetailsLabels() builds its
// strings, so the two lists compare element by element.
QStringList labelTexts(const SettingsDialog &dialog)
{
    QStringList texts;
    for (const char *name : {"descriptionLabel", "manufacturerLabel", "serialNumberLabel",
                             "locationLabel", "vidLabel", "pidLabel"})
        texts << labelText(dialog, name);
    return texts;
}

// Maps item entries 1 to 6 onto the label prefixes. Entry 0, the port name, has no label, so
// `entries` must hold at least seven strings or at() goes out of range.
QStringList portDetailsLabels(const QStringList &entries)
{
    return {QStringLiteral("Description: ") + entries.at(1),
            QStringLiteral("Manufacturer: ") + entries.at(2),
            QStringLiteral("Serial number: ") + entries.at(3),
            QStringLiteral("Location: ") + entries.at(4),
            QStringLiteral("Vendor Identifier: ") + entries.at(5),
            QStringLiteral("Product Identifier: ") + entries.at(6)};
}

// Builds the seven entries a fake port carries: its path as the name (entry 0) and as the location
// (entry 4), and "N/A" everywhere else. For fakePortA, portDetailsLabels() of this gives
// "Location: /tmp/nibp-test/port-a" and "N/A" after every other prefix.
QStringList fakePortEntries(const QString &path)
{
    const QString na = QStringLiteral("N/A");
    return {path, na, na, na, path, na, na};
}

} // namespace

// Qt Test runs each private slot as a test; every slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test, so it records the variable before init() first overwrites it.
    void initTestCase();
    // Runs before each test function and, for data-driven ones, before each row.
    void init();
    // Runs once after the last test.
    void cleanupTestCase();

    void extraPortPathsParsing_data();
    void extraPortPathsParsing();
    void identifierFormatting_data();
    void identifierFormatting();

    void defaultsAfterConstruction();
    void extraPortsComeFirst();
    void choosingAPortShowsItsDetails();
    void labelsTakeEntriesOneToSix();
    void systemPortsOnly_data();
    void systemPortsOnly();

    void parameterBoxItems_data();
    void parameterBoxItems();
    void appliedParameterChoice_data();
    void appliedParameterChoice();

    void customModeEntryAndExit();
    void customBaudRate_data();
    void customBaudRate();
    void customThenListedRate();
    void customTextIsNeverInserted();
    void customBaudRateChecked_data();
    void customBaudRateChecked();

    void longPortPath_data();
    void longPortPath();

    void rememberedSettings_data();
    void rememberedSettings();
    void rememberedCustomRate();

    void unappliedChangesAreNotHeld_data();
    void unappliedChangesAreNotHeld();
    void applyHidesWithoutResult();
    void localEchoAlwaysOn();

    void formLayout_data();
    void formLayout();
    void formTexts_data();
    void formTexts();

private:
    // The variable's value at start-up. qgetenv gives an empty array when the variable is unset,
    // which is why hadExtraPorts is kept beside it.
    QByteArray savedExtraPorts;
    // Whether the variable existed at start-up, so that cleanupTestCase() removes it rather than
    // leaving it set to empty when it was absent.
    bool hadExtraPorts = false;
};

void TestSettingsDialog::initTestCase()
{
    // Both reads must happen here, before the first init() replaces the value.
    hadExtraPorts = qEnvironmentVariableIsSet(extraPortsVariable);
    savedExtraPorts = qgetenv(extraPortsVariable);
}

// Unless a test says otherwise, the port list starts with two fake paths so
// that the first port, and hence the default settings, do not depend on the
// serial hardware of the machine running the tests.
void TestSettingsDialog::init()
{
    // The two fake paths are joined by ':', the separator extraPortPaths() splits on. They are
    // converted with toLocal8Bit because environment values are bytes.
    qputenv(extraPortsVariable, (fakePortA + QLatin1Char(':') + fakePortB).toLocal8Bit());
    // Nothing applied by an earlier test is remembered (the test program
    // keeps its settings in a directory of its own).
    QSettings().clear();
}

void TestSettingsDialog::cleanupTestCase()
{
    // Puts the variable back exactly as it was found: set with its old value, or removed.
    setExtraPorts(hadExtraPorts, savedExtraPorts);
}

// Each row sets or clears the variable and lists the paths expected back. Order is kept, and empty
// entries before, between and after colons are dropped; for example ":/dev/pts/1::/dev/pts/2:"
// gives two paths.
void TestSettingsDialog::extraPortPathsParsing_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unset") << false << QByteArray() << QStringList();
    QTest::newRow("empty") << true << QByteArray("") << QStringList();
    QTest::newRow("separators only") << true << QByteArray(":::") << QStringList();
    QTest::newRow("one path") << true << QByteArray("/dev/pts/7")
                              << QStringList{"/dev/pts/7"};
    QTest::newRow("order kept") << true << QByteArray("/dev/pts/9:/dev/pts/3:/tmp/ttyV0")
                                << QStringList{"/dev/pts/9", "/dev/pts/3", "/tmp/ttyV0"};
    QTest::newRow("empty entries skipped") << true << QByteArray(":/dev/pts/1::/dev/pts/2:")
                                           << QStringList{"/dev/pts/1", "/dev/pts/2"};
}

void TestSettingsDialog::extraPortPathsParsing()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, expected);

    setExtraPorts(set, value);

    // extraPortPaths() takes no argument and must see the value written just above, so it reads
    // the environment on each call.
    QCOMPARE(extraPortPaths(), expected);
}

// Identifiers come out in lowercase hexadecimal without leading zeros, and 0 comes out as "N/A".
// For example 0x0403 gives "403", 255 gives "ff", and 0x2341 gives "2341", not its decimal value.
void TestSettingsDialog::identifierFormatting_data()
{
    QTest::addColumn<int>("identifier");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0 << "N/A";
    QTest::newRow("single digit") << 4 << "4";
    QTest::newRow("ten") << 10 << "a";
    QTest::newRow("255 lowercase") << 255 << "ff";
    QTest::newRow("no leading zero") << 0x0403 << "403";
    QTest::newRow("decimal-looking hex") << 0x2341 << "2341";
    QTest::newRow("mixed letters") << 0x1a86 << "1a86";
    QTest::newRow("maximum") << 0xffff << "ffff";
}

void TestSettingsDialog::identifierFormatting()
{
    QFETCH(int, identifier);
    QFETCH(QString, expected);

    // The int column is narrowed to quint16, the type formatIdentifier() takes; every row fits, up
    // to 0xffff.
    QCOMPARE(formatIdentifier(quint16(identifier)), expected);
}

void TestSettingsDialog::defaultsAfterConstruction()
{
    // Declared const and never shown: the defaults must be readable straight after construction,
    // with no interaction.
    const SettingsDialog dialog;

    QVERIFY(!dialog.isVisible());
    // Built without a parent, so the dialog is its own top-level window.
    QVERIFY(dialog.parentWidget() == nullptr);

    const SerialSettings s = dialog.currentSettings();
    // Because init() puts the fake paths first, the first port is fakePortA whatever serial
    // hardware the machine has.
    QCOMPARE(s.portName, fakePortA);
    QCOMPARE(s.baudRate, 9600);
    QCOMPARE(s.baudRateText, QStringLiteral("9600"));
    QCOMPARE(s.dataBits, QSerialPort::Data8);
    QCOMPARE(s.dataBitsText, QStringLiteral("8"));
    QCOMPARE(s.parity, QSerialPort::NoParity);
    QCOMPARE(s.parityText, QStringLiteral("None"));
    QCOMPARE(s.stopBits, QSerialPort::OneStop);
    QCOMPARE(s.stopBitsText, QStringLiteral("1"));
    QCOMPARE(s.flowControl, QSerialPort::NoFlowControl);
    QCOMPARE(s.flowControlText, QStringLiteral("None"));
    QCOMPARE(s.localEcho, true);

    // The first port's details are on the labels without the dialog ever
    // having been shown or the list touched.
    QCOMPARE(labelTexts(dialog),
             (QStringList{"Description: N/A", "Manufacturer: N/A", "Serial number: N/A",
                          "Location: " + fakePortA, "Vendor Identifier: N/A",
                          "Product Identifier: N/A"}));

    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *dataBitsBox = child<QComboBox>(dialog, "dataBitsBox");
    auto *parityBox = child<QComboBox>(dialog, "parityBox");
    auto *stopBitsBox = child<QComboBox>(dialog, "stopBitsBox");
    auto *flowControlBox = child<QComboBox>(dialog, "flowControlBox");
    // Index 0 of the baud box is 9600 and index 3 of the data bits box is "8", matching the record
    // above. The baud box starts read-only, and its policy never inserts typed text as a new item.
    QCOMPARE(baudRateBox->currentIndex(), 0);
    QVERIFY(!baudRateBox->isEditable());
    QCOMPARE(baudRateBox->insertPolicy(), QComboBox::NoInsert);
    QCOMPARE(dataBitsBox->currentIndex(), 3);
    QCOMPARE(parityBox->currentIndex(), 0);
    QCOMPARE(stopBitsBox->currentIndex(), 0);
    QCOMPARE(flowControlBox->currentIndex(), 0);
}

void TestSettingsDialog::extraPortsComeFirst()
{
    const SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");

    // The system list is read separately so that the count check also holds on a machine with no
    // serial ports, where only the two fake entries appear.
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    QCOMPARE(ports->count(), 2 + system.size());

    QCOMPARE(ports->itemText(0), fakePortA);
    QCOMPARE(ports->itemText(1), fakePortB);
    // The item data must be stored as a QStringList, not as some other variant that merely
    // converts to one.
    QCOMPARE(ports->itemData(0).userType(), int(QMetaType::QStringList));
    QCOMPARE(ports->itemData(0).toStringList(), fakePortEntries(fakePortA));
    QCOMPARE(ports->itemData(1).toStringList(), fakePortEntries(fakePortB));

    // System ports follow the fake ones in the order availablePorts() returns them.
    for (int i = 0; i < system.size(); ++i)
        QCOMPARE(ports->itemText(2 + i), system.at(i).portName());
}

void TestSettingsDialog::choosingAPortShowsItsDetails()
{
    SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    // Choosing a port refills the labels at once but leaves the applied record alone until apply
    // is clicked.
    ports->setCurrentIndex(1);
    QCOMPARE(labelTexts(dialog), portDetailsLabels(fakePortEntries(fakePortB)));
    QCOMPARE(dialog.currentSettings().portName, fakePortA);

    applyButton->click();
    QCOMPARE(dialog.currentSettings().portName, fakePortB);

    // Going back to index 0 refills the labels from that item's entries.
    ports->setCurrentIndex(0);
    QCOMPARE(labelTexts(dialog), portDetailsLabels(fakePortEntries(fakePortA)));
}

// Real and fake ports carry "N/A" in most entries, which would hide a label
// reading the wrong entry; an item whose entries all differ shows the mapping.
void TestSettingsDialog::labelsTakeEntriesOneToSix()
{
    SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");

    // Every entry differs and the location is empty. A label that read a neighbouring entry would
    // therefore show a wrong value, and the empty location shows "Location: " with nothing after
    // the prefix.
    const QStringList entries{"ttyUSB3", "USB-Serial Controller", "wch.cn", "A10K7Q2",
                              "", "1a86", "7523"};
    // Added after construction with the seven entries as item data; the labels read that data once
    // the item becomes current.
    ports->addItem(entries.first(), entries);
    ports->setCurrentIndex(ports->count() - 1);

    QCOMPARE(labelTexts(dialog),
             (QStringList{"Description: USB-Serial Controller", "Manufacturer: wch.cn",
                          "Serial number: A10K7Q2", "Location: ",
                          "Vendor Identifier: 1a86", "Product Identifier: 7523"}));
}

void TestSettingsDialog::systemPortsOnly_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");

    // Three ways of giving no extra path; in each case only system ports may appear.
    QTest::newRow("variable unset") << false << QByteArray();
    QTest::newRow("variable empty") << true << QByteArray("");
    QTest::newRow("separators only") << true << QByteArray("::");
}

void TestSettingsDialog::systemPortsOnly()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    setExtraPorts(set, value);

    // Read before the dialog is built, so the expected list does not depend on it.
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    const SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");

    QCOMPARE(ports->count(), system.size());

    // With no port at all, the record has an empty port name and the labels hold texts without
    // values. Their last two read "Vendor ID:" and "Product ID:" rather than the prefixes used for
    // a filled-in port.
    if (system.isEmpty()) {
        QCOMPARE(dialog.currentSettings().portName, QString());
        QCOMPARE(labelTexts(dialog),
                 (QStringList{"Description:", "Manufacturer:", "Serial number:", "Location:",
                              "Vendor ID:", "Product ID:"}));
        return;
    }

    const QSerialPortInfo &first = system.first();
    QCOMPARE(dialog.currentSettings().portName, first.portName());
    for (int i = 0; i < system.size(); ++i) {
        const QSerialPortInfo &info = system.at(i);
        const QStringList entries = ports->itemData(i).toStringList();
        QCOMPARE(ports->itemText(i), info.portName());
        // System ports use the same seven-entry layout as fake ones. Entries 1 to 3 come from the
        // port info, and the test only requires that they are not empty.
        QCOMPARE(entries.size(), 7);
        QCOMPARE(entries.at(0), info.portName());
        QCOMPARE(entries.at(4), info.systemLocation());
        QCOMPARE(entries.at(5), formatIdentifier(info.vendorIdentifier()));
        QCOMPARE(entries.at(6), formatIdentifier(info.productIdentifier()));
        for (int field = 1; field <= 3; ++field)
            QVERIFY2(!entries.at(field).isEmpty(), "an empty detail must read N/A");
    }
    // As with fake ports, the labels show the first item's entries.
    QCOMPARE(labelTexts(dialog), portDetailsLabels(ports->itemData(0).toStringList()));
}

// Lists each box's item texts in order and the int data carried by each item. The integers are
// QSerialPort enum values, so parity 0, 2, 3, 5, 4 reads None, Even, Odd, Mark, Space, and stop
// bits 1, 3, 2 reads 1, 1.5, 2. An invalid QVariant marks "Custom".
void TestSettingsDialog::parameterBoxItems_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QVariantList>("data");

    QTest::newRow("baud rate")
        << "baudRateBox" << QStringList{"9600", "19200", "38400", "115200", "Custom"}
        << QVariantList{9600, 19200, 38400, 115200, QVariant()};
    QTest::newRow("data bits")
        << "dataBitsBox" << QStringList{"5", "6", "7", "8"}
        << QVariantList{5, 6, 7, 8};
    QTest::newRow("parity")
        << "parityBox" << QStringList{"None", "Even", "Odd", "Mark", "Space"}
        << QVariantList{0, 2, 3, 5, 4};
    QTest::newRow("stop bits")
        << "stopBitsBox" << QStringList{"1", "1.5", "2"}
        << QVariantList{1, 3, 2};
    QTest::newRow("flow control")
        << "flowControlBox" << QStringList{"None", "RTS/CTS", "XON/XOFF"}
        << QVariantList{0, 1, 2};
}

void TestSettingsDialog::parameterBoxItems()
{
    QFETCH(QString, box);
    QFETCH(QStringList, texts);
    QFETCH(QVariantList, data);

    const SettingsDialog dialog;
    auto *combo = child<QComboBox>(dialog, box);

    QCOMPARE(combo->count(), texts.size());
    for (int i = 0; i < combo->count(); ++i) {
        QCOMPARE(combo->itemText(i), texts.at(i));
        QVERIFY(combo->itemIcon(i).isNull());
        const QVariant item = combo->itemData(i);
        // An invalid expected value means the item must carry no data at all, not an invalid int.
        if (!data.at(i).isValid()) {
            QVERIFY2(!item.isValid(), "this item must carry no data at all");
            continue;
        }
        // The data must be stored as an int exactly, not as something that merely converts to one.
        QCOMPARE(item.userType(), int(QMetaType::Int));
        QCOMPARE(item.toInt(), data.at(i).toInt());
    }
}

// `field` is the describe() index of the number, and the text sits at field + 1. For example, the
// baud rows use 1, so 19200 goes to index 1 and "19200" to index 2.
void TestSettingsDialog::appliedParameterChoice_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("field"); // index into describe()
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("baud 19200") << "baudRateBox" << 1 << 1 << 19200 << "19200";
    QTest::newRow("baud 38400") << "baudRateBox" << 2 << 1 << 38400 << "38400";
    QTest::newRow("baud 115200") << "baudRateBox" << 3 << 1 << 115200 << "115200";
    QTest::newRow("data bits 5") << "dataBitsBox" << 0 << 3 << int(QSerialPort::Data5) << "5";
    QTest::newRow("data bits 7") << "dataBitsBox" << 2 << 3 << int(QSerialPort::Data7) << "7";
    QTest::newRow("parity even") << "parityBox" << 1 << 5 << int(QSerialPort::EvenParity) << "Even";
    QTest::newRow("parity odd") << "parityBox" << 2 << 5 << int(QSerialPort::OddParity) << "Odd";
    QTest::newRow("parity mark") << "parityBox" << 3 << 5 << 5 << "Mark";
    QTest::newRow("parity space") << "parityBox" << 4 << 5 << 4 << "Space";
    QTest::newRow("stop bits 1.5") << "stopBitsBox" << 1 << 7 << 3 << "1.5";
    QTest::newRow("stop bits 2") << "stopBitsBox" << 2 << 7 << int(QSerialPort::TwoStop) << "2";
    QTest::newRow("flow rts/cts") << "flowControlBox" << 1 << 9
                                  << int(QSerialPort::HardwareControl) << "RTS/CTS";
    QTest::newRow("flow xon/xoff") << "flowControlBox" << 2 << 9
                                   << int(QSerialPort::SoftwareControl) << "XON/XOFF";
}

// One choice changes its own value and text and nothing else in the record.
void TestSettingsDialog::appliedParameterChoice()
{
    QFETCH(QString, box);
    QFETCH(int, index);
    QFETCH(int, field);
    QFETCH(int, value);
    QFETCH(QString, text);

    SettingsDialog dialog;
    auto *combo = child<QComboBox>(dialog, box);
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    // The expected list starts from the current record, so every other field must stay exactly as
    // it was.
    QStringList expected = describe(dialog.currentSettings());
    expected[field] = QString::number(value);
    expected[field + 1] = text;

    // The dialog is never shown here; a programmatic click is enough to apply the choice.
    combo->setCurrentIndex(index);
    applyButton->click();

    QCOMPARE(describe(dialog.currentSettings()), expected);
}

void TestSettingsDialog::customModeEntryAndExit()
{
    SettingsDialog dialog;
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");

    // Only direct children are counted, so the validator must belong to the dialog itself, not to
    // the combo box or its line edit. That is how it outlives each line edit being replaced.
    const QList<QIntValidator *> validators =
        dialog.findChildren<QIntValidator *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(validators.size(), 1);
    QIntValidator *validator = validators.first();
    // The validator admits whole numbers from 0 up to 4000000.
    QCOMPARE(validator->bottom(), 0);
    QCOMPARE(validator->top(), 4000000);

    // Index 4, "Custom", makes the box editable with an empty line edit that carries the
    // validator.
    baudRateBox->setCurrentIndex(4);
    QVERIFY(baudRateBox->isEditable());
    QVERIFY(baudRateBox->lineEdit());
    QCOMPARE(baudRateBox->currentText(), QString());
    QCOMPARE(baudRateBox->lineEdit()->validator(), validator);

    QTest::keyClicks(baudRateBox->lineEdit(), "57600");
    QCOMPARE(baudRateBox->currentText(), QStringLiteral("57600"));

    // Choosing a listed rate makes the box read-only again and removes the line edit, so the typed
    // text is gone and the listed text shows.
    baudRateBox->setCurrentIndex(2);
    QVERIFY(!baudRateBox->isEditable());
    QVERIFY(!baudRateBox->lineEdit());
    QCOMPARE(baudRateBox->currentText(), QStringLiteral("38400"));

    // The second entry gets a new line edit: it must be empty again and
    // guarded by the same validator, which survived the old line edit.
    baudRateBox->setCurrentIndex(4);
    QVERIFY(baudRateBox->isEditable());
    QCOMPARE(baudRateBox->currentText(), QString());
    QCOMPARE(baudRateBox->lineEdit()->validator(), validator);
    QCOMPARE(dialog.findChildren<QIntValidator *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

// The validator blocks keystrokes that would make the text invalid. Letters and a minus sign never
// reach the field, and in "40000001" the last digit is refused because eight digits exceed the
// top. "0009600" is kept but recorded as 9600, and an empty field records 0 with the text "0".
void TestSettingsDialog::customBaudRate_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("text");

    QTest::newRow("top of range") << "4000000" << 4000000 << "4000000";
    QTest::newRow("leading zeros") << "0009600" << 9600 << "9600";
    QTest::newRow("nothing typed") << "" << 0 << "0";
    QTest::newRow("zero") << "0" << 0 << "0";
    QTest::newRow("unlisted rate") << "250000" << 250000 << "250000";
    QTest::newRow("letters refused") << "12ab34" << 1234 << "1234";
    QTest::newRow("minus sign refused") << "-9600" << 9600 << "9600";
    QTest::newRow("digit past the top refused") << "40000001" << 4000000 << "4000000";
}

void TestSettingsDialog::customBaudRate()
{
    QFETCH(QString, typed);
    QFETCH(int, rate);
    QFETCH(QString, text);

    SettingsDialog dialog;
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    dialog.show();
    baudRateBox->setCurrentIndex(4);
    QVERIFY(baudRateBox->lineEdit());
    QTest::keyClicks(baudRateBox->lineEdit(), typed);
    applyButton->click();

    const SerialSettings s = dialog.currentSettings();
    QCOMPARE(s.baudRate, rate);
    QCOMPARE(s.baudRateText, text);
    // After apply the box still has five items: the typed rate was never added as one.
    QCOMPARE(baudRateBox->count(), 5);
}

// A rate typed in custom mode and then abandoned for a listed rate is not applied. Leaving custom
// mode discards the line edit, so the listed rate wins.
void TestSettingsDialog::customThenListedRate()
{
    SettingsDialog dialog;
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    baudRateBox->setCurrentIndex(4);
    QTest::keyClicks(baudRateBox->lineEdit(), "57600");
    baudRateBox->setCurrentIndex(1);
    QVERIFY(!baudRateBox->isEditable());

    applyButton->click();
    QCOMPARE(dialog.currentSettings().baudRate, 19200);
    QCOMPARE(dialog.currentSettings().baudRateText, QStringLiteral("19200"));
}

// Return in the custom field must not add the typed rate as a sixth item,
// which would move "Custom" off its place and break the custom detection.
void TestSettingsDialog::customTextIsNeverInserted()
{
    SettingsDialog dialog;
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    dialog.show();
    baudRateBox->setCurrentIndex(4);
    QTest::keyClicks(baudRateBox->lineEdit(), "57600");
    QTest::keyClick(baudRateBox->lineEdit(), Qt::Key_Return);

    QCOMPARE(baudRateBox->count(), 5);
    QCOMPARE(baudRateBox->currentIndex(), 4);
    QCOMPARE(baudRateBox->itemText(4), QStringLiteral("Custom"));

    // After Return the rate is still read from the field, so apply records 57600.
    applyButton->click();
    QCOMPARE(dialog.currentSettings().baudRate, 57600);
}

// Each row gives the locale in force while the dialog is built, the typed text, whether apply
// accepts it, and the rate then recorded. Some typed text that is no usable rate can still stand
// in the field, so apply must judge it: "4,000,000" is accepted in the C locale, "40,00,000" is
// not, and "4.000.000" is accepted under de_DE. An empty field and "0" are applied as 0 without a
// message.
void TestSettingsDialog::customBaudRateChecked_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("rate");

    QTest::newRow("above the top") << "C" << "9999999" << false << 0;
    QTest::newRow("one above the top") << "C" << "4000001" << false << 0;
    QTest::newRow("misplaced group separator") << "C" << "40,00,000" << false << 0;
    QTest::newRow("plus sign") << "C" << "+9600" << false << 0;
    QTest::newRow("grouped as the locale writes") << "C" << "4,000,000" << true << 4000000;
    QTest::newRow("grouped, German") << "de_DE" << "4.000.000" << true << 4000000;
    QTest::newRow("grouped above the top, German") << "de_DE" << "4.000.001" << false << 0;
    QTest::newRow("bottom of the range") << "C" << "1" << true << 1;
    QTest::newRow("top of the range") << "C" << "4000000" << true << 4000000;
    QTest::newRow("nothing typed stays 0") << "C" << "" << true << 0;
    QTest::newRow("zero stays 0") << "C" << "0" << true << 0;
}

// Apply takes a custom rate only when it is a whole number a port can run
// at; otherwise a message names the range and nothing is applied or kept.
void TestSettingsDialog::customBaudRateChecked()
{
    QFETCH(QString, locale);
    QFETCH(QString, typed);
    QFETCH(bool, applied);
    QFETCH(int, rate);

    // The default locale changes only around construction and is restored at once. The German rows
    // therefore need the dialog to take its locale while it is built, because the default is back
    // to the previous one when apply runs.
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    SettingsDialog dialog;
    QLocale::setDefault(previous);
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *parityBox = child<QComboBox>(dialog, "parityBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    const QStringList before = describe(dialog.currentSettings());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Parity is changed too, so a refused apply can be shown to hold back every field, not only
    // the rate.
    parityBox->setCurrentIndex(1);
    baudRateBox->setCurrentIndex(4);
    QTest::keyClicks(baudRateBox->lineEdit(), typed);

    // The field text is read before apply so that both the message and the field afterwards can be
    // compared with it.
    const QString field = baudRateBox->currentText();
    // Created just before the click so it catches only a box raised by apply; the test then reads
    // its count, titles and texts.
    ModalBoxes boxes;
    applyButton->click();

    const SerialSettings s = dialog.currentSettings();
    if (applied) {
        QCOMPARE(boxes.count(), 0);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(s.baudRate, rate);
        QCOMPARE(s.baudRateText, QString::number(rate));
        QCOMPARE(s.parity, QSerialPort::EvenParity);
        return;
    }
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("Settings"));
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("from 1 to 4000000")), qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().contains(field), qPrintable(boxes.texts.first()));
    QVERIFY(dialog.isVisible());
    QCOMPARE(describe(s), before); // not even the parity
    QCOMPARE(baudRateBox->currentText(), field); // left for the operator to correct
    // The settings store, emptied by init(), still has no port name, so the refusal saved nothing.
    QVERIFY(!QSettings().contains(QStringLiteral("serial/portName")));
}

void TestSettingsDialog::longPortPath_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("200 characters") << 200;
    QTest::newRow("1000 characters") << 1000;
}

// A port path of any length leaves the dialog at a usable width, with the
// whole path in tooltips.
void TestSettingsDialog::longPortPath()
{
    QFETCH(int, length);
    const QString prefix = QStringLiteral("/dev/serial/by-path/");
    // The path is padded with 'x' to exactly `length` characters. For example, 200 gives the
    // 20-character prefix followed by 180 x's.
    const QString path = prefix + QString(length - prefix.size(), QLatin1Char('x'));
    // Only this path is placed ahead of the system ports, which makes it item 0 and the current
    // port.
    qputenv(extraPortsVariable, path.toLocal8Bit());

    SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");
    auto *location = child<QLabel>(dialog, "locationLabel");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    // As wide as with a short path, give or take; never wider than the form.
    QVERIFY2(dialog.sizeHint().width() <= 565, qPrintable(QString::number(dialog.sizeHint().width())));
    // 565 is the width formTexts expects of a freshly built dialog, so neither size hint may ask
    // for more than that.
    QVERIFY2(dialog.minimumSizeHint().width() <= 565, qPrintable(QString::number(dialog.minimumSizeHint().width())));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Once shown, the dialog keeps that width, and the apply button lies wholly inside it.
    QCOMPARE(dialog.width(), 565);
    QVERIFY(dialog.rect().contains(applyButton->geometry()));

    // The label shows a shortened text that keeps both ends of the path, "Location: /" at the
    // start and x's at the end, and fits within its contents rect.
    QVERIFY(location->text().size() < path.size());
    QVERIFY(location->text().startsWith(QStringLiteral("Location: /")));
    QVERIFY(location->text().endsWith(QStringLiteral("xxx")));
    QVERIFY(location->fontMetrics().horizontalAdvance(location->text()) <= location->contentsRect().width());
    // The full text goes to the label's tooltip, and the bare path goes to both the combo box
    // tooltip and its item's tooltip role.
    QCOMPARE(location->toolTip(), QStringLiteral("Location: ") + path);
    QCOMPARE(ports->toolTip(), path);
    QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), path);

    // Wider, the label shows more of the path; the record holds all of it.
    const int shown = location->text().size();
    // QTRY_VERIFY keeps processing events until a longer label text appears or it times out, so
    // the check waits for the resize to be laid out.
    dialog.resize(1200, 263);
    QTRY_VERIFY(location->text().size() > shown);
    applyButton->click();
    // The applied port name is the whole path, not the shortened label text.
    QCOMPARE(dialog.currentSettings().portName, path);
}

// Each row picks one box and a non-default index, which is applied and then must be found again.
void TestSettingsDialog::rememberedSettings_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("index");

    QTest::newRow("second port") << "serialPortInfoListBox" << 1;
    QTest::newRow("115200") << "baudRateBox" << 3;
    QTest::newRow("7 data bits") << "dataBitsBox" << 2;
    QTest::newRow("mark parity") << "parityBox" << 3;
    QTest::newRow("1.5 stop bits") << "stopBitsBox" << 1;
    QTest::newRow("XON/XOFF") << "flowControlBox" << 2;
}

// What was applied is what the next dialog (the next run) starts with;
// what was only chosen is not.
void TestSettingsDialog::rememberedSettings()
{
    QFETCH(QString, box);
    QFETCH(int, index);

    // Each dialog lives in its own block, so it is destroyed before the next is built, much like
    // separate runs reading the same settings store.
    QStringList applied;
    {
        SettingsDialog dialog;
        auto *combo = child<QComboBox>(dialog, box);
        combo->setCurrentIndex(index);
        child<QPushButton>(dialog, "applyButton")->click();
        applied = describe(dialog.currentSettings());
        // The applied record must differ from the defaults, here SerialSettings{fakePortA}, or
        // remembering it would go unnoticed.
        QVERIFY(applied != describe(SerialSettings{fakePortA}));
    }
    {
        SettingsDialog dialog;
        QCOMPARE(describe(dialog.currentSettings()), applied);
        QCOMPARE(child<QComboBox>(dialog, box)->currentIndex(), index);
        // Chosen but not applied: not kept.
        child<QComboBox>(dialog, box)->setCurrentIndex(0);
    }
    {
        // A third dialog shows that the second dialog's unapplied choice was not stored.
        const SettingsDialog dialog;
        QCOMPARE(describe(dialog.currentSettings()), applied);
    }

    // The remembered port is gone: the first one listed takes its place,
    // the line parameters stay; a port still listed is found by its name.
    const QString other = QStringLiteral("/tmp/nibp-test/other");
    // The list now starts with "other" followed by fakePortA; fakePortB is gone.
    qputenv(extraPortsVariable, (other + QLatin1Char(':') + fakePortA).toLocal8Bit());
    const SettingsDialog dialog;
    QStringList expected = applied;
    // Only the "second port" row remembered fakePortB, which is no longer listed, so the first
    // port listed, other, takes its place. Every other row remembered fakePortA, which is still
    // found by name, now at index 1.
    expected[0] = box == QLatin1String("serialPortInfoListBox") ? other : fakePortA;
    QCOMPARE(describe(dialog.currentSettings()), expected);
    // The labels follow the entries of whichever port was restored.
    QCOMPARE(labelTexts(dialog), portDetailsLabels(fakePortEntries(expected[0])));
}

// A custom rate comes back as the custom entry with its number; a stored
// value the dialog does not offer leaves that box at its default.
void TestSettingsDialog::rememberedCustomRate()
{
    {
        // The first dialog applies and stores a custom rate of 250000.
        SettingsDialog dialog;
        auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
        dialog.show();
        baudRateBox->setCurrentIndex(4);
        QTest::keyClicks(baudRateBox->lineEdit(), "250000");
        child<QPushButton>(dialog, "applyButton")->click();
        QCOMPARE(dialog.currentSettings().baudRate, 250000);
    }
    {
        // Writes straight into the store a parity number that no item carries and stop bits that
        // are not a number; the next dialog must fall back to its defaults for both.
        QSettings settings;
        settings.setValue(QStringLiteral("serial/parity"), 9);
        settings.setValue(QStringLiteral("serial/stopBits"), QStringLiteral("many"));
    }
    const SettingsDialog dialog;
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    // The custom entry comes back in custom mode, with the stored number in its line edit and
    // guarded by the dialog's validator.
    QCOMPARE(baudRateBox->currentIndex(), 4);
    QVERIFY(baudRateBox->isEditable());
    QCOMPARE(baudRateBox->currentText(), QStringLiteral("250000"));
    QCOMPARE(baudRateBox->lineEdit()->validator(), dialog.findChild<QIntValidator *>());
    // The expected record is the default one with only the rate changed, so parity and stop bits
    // must be at their defaults despite the stored values.
    SerialSettings expected{fakePortA};
    expected.baudRate = 250000;
    expected.baudRateText = QStringLiteral("250000");
    QCOMPARE(describe(dialog.currentSettings()), describe(expected));
}

void TestSettingsDialog::unappliedChangesAreNotHeld_data()
{
    QTest::addColumn<bool>("useEscape");

    // Two ways of hiding the dialog without applying anything.
    QTest::newRow("closed") << false;
    QTest::newRow("escape") << true;
}

void TestSettingsDialog::unappliedChangesAreNotHeld()
{
    QFETCH(bool, useEscape);

    SettingsDialog dialog;
    auto *ports = child<QComboBox>(dialog, "serialPortInfoListBox");
    auto *baudRateBox = child<QComboBox>(dialog, "baudRateBox");
    auto *dataBitsBox = child<QComboBox>(dialog, "dataBitsBox");
    auto *parityBox = child<QComboBox>(dialog, "parityBox");
    auto *stopBitsBox = child<QComboBox>(dialog, "stopBitsBox");
    auto *flowControlBox = child<QComboBox>(dialog, "flowControlBox");

    const QStringList before = describe(dialog.currentSettings());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ports->setCurrentIndex(1);
    baudRateBox->setCurrentIndex(3);
    dataBitsBox->setCurrentIndex(0);
    parityBox->setCurrentIndex(2);
    stopBitsBox->setCurrentIndex(2);
    flowControlBox->setCurrentIndex(1);
    // Changing the boxes alone never touches the applied record.
    QCOMPARE(describe(dialog.currentSettings()), before);

    // Escape reaches the dialog as a key event, while close() hides it directly; neither applies
    // anything.
    if (useEscape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(describe(dialog.currentSettings()), before);

    // Shown again, the dialog still offers what the operator left there.
    dialog.show();
    // The boxes keep the operator's choices, so the form on screen can differ from
    // currentSettings() until apply is clicked.
    QCOMPARE(ports->currentIndex(), 1);
    QCOMPARE(baudRateBox->currentIndex(), 3);
    QCOMPARE(dataBitsBox->currentIndex(), 0);
    QCOMPARE(parityBox->currentIndex(), 2);
    QCOMPARE(stopBitsBox->currentIndex(), 2);
    QCOMPARE(flowControlBox->currentIndex(), 1);
    QCOMPARE(describe(dialog.currentSettings()), before);
}

// Apply hides the dialog without going through accept(), reject() or done(). The result set
// beforehand therefore survives, and none of the three signals fires.
void TestSettingsDialog::applyHidesWithoutResult()
{
    SettingsDialog dialog;
    auto *applyButton = child<QPushButton>(dialog, "applyButton");
    auto *parityBox = child<QComboBox>(dialog, "parityBox");

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy finished(&dialog, &QDialog::finished);
    // An arbitrary marker: if apply set a result, as accept() or reject() would, result() would no
    // longer read this value.
    const int marker = 42;
    dialog.setResult(marker);

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    parityBox->setCurrentIndex(1);
    // A real mouse click on the shown button, rather than click(), so the press and release go
    // through the event loop.
    QTest::mouseClick(applyButton, Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.currentSettings().parity, QSerialPort::EvenParity);
    QCOMPARE(dialog.result(), marker);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(finished.count(), 0);
}

void TestSettingsDialog::localEchoAlwaysOn()
{
    SettingsDialog dialog;
    auto *localEcho = child<QCheckBox>(dialog, "localEchoCheckBox");
    auto *applyButton = child<QPushButton>(dialog, "applyButton");

    // The box starts disabled and checked. A click on a disabled widget does not toggle it, so
    // local echo stays on.
    QVERIFY(!localEcho->isEnabled());
    QVERIFY(localEcho->isChecked());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(localEcho, Qt::LeftButton);
    QVERIFY(localEcho->isChecked());

    applyButton->click();
    QCOMPARE(dialog.currentSettings().localEcho, true);
}

// Each row names a grid layout, a widget or nested layout in it by object name, and the cell and
// spans that item must occupy; gridLayout_3 holds the three groups and the button row.
void TestSettingsDialog::formLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");

    QTest::newRow("select box") << "gridLayout_3" << "selectBox" << 0 << 0 << 1 << 1;
    QTest::newRow("parameters box") << "gridLayout_3" << "parametersBox" << 0 << 1 << 1 << 1;
    QTest::newRow("options box")
        << "gridLayout_3" << "additionalOptionsGroupBox" << 1 << 0 << 1 << 2;
    QTest::newRow("button row") << "gridLayout_3" << "horizontalLayout" << 2 << 0 << 1 << 2;
    QTest::newRow("port list") << "gridLayout" << "serialPortInfoListBox" << 0 << 0 << 1 << 1;
    QTest::newRow("description") << "gridLayout" << "descriptionLabel" << 1 << 0 << 1 << 1;
    QTest::newRow("manufacturer") << "gridLayout" << "manufacturerLabel" << 2 << 0 << 1 << 1;
    QTest::newRow("serial number") << "gridLayout" << "serialNumberLabel" << 3 << 0 << 1 << 1;
    QTest::newRow("location") << "gridLayout" << "locationLabel" << 4 << 0 << 1 << 1;
    QTest::newRow("vendor") << "gridLayout" << "vidLabel" << 5 << 0 << 1 << 1;
    QTest::newRow("product") << "gridLayout" << "pidLabel" << 6 << 0 << 1 << 1;
    QTest::newRow("baud label") << "gridLayout_2" << "baudRateLabel" << 0 << 0 << 1 << 1;
    QTest::newRow("baud box") << "gridLayout_2" << "baudRateBox" << 0 << 1 << 1 << 1;
    QTest::newRow("data bits label") << "gridLayout_2" << "dataBitsLabel" << 1 << 0 << 1 << 1;
    QTest::newRow("data bits box") << "gridLayout_2" << "dataBitsBox" << 1 << 1 << 1 << 1;
    QTest::newRow("parity label") << "gridLayout_2" << "parityLabel" << 2 << 0 << 1 << 1;
    QTest::newRow("parity box") << "gridLayout_2" << "parityBox" << 2 << 1 << 1 << 1;
    QTest::newRow("stop bits label") << "gridLayout_2" << "stopBitsLabel" << 3 << 0 << 1 << 1;
    QTest::newRow("stop bits box") << "gridLayout_2" << "stopBitsBox" << 3 << 1 << 1 << 1;
    QTest::newRow("flow label") << "gridLayout_2" << "flowControlLabel" << 4 << 0 << 1 << 1;
    QTest::newRow("flow box") << "gridLayout_2" << "flowControlBox" << 4 << 1 << 1 << 1;
}

void TestSettingsDialog::formLayout()
{
    QFETCH(QString, layout);
    QFETCH(QString, widget);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);

    const SettingsDialog dialog;
    auto *grid = child<QGridLayout>(dialog, layout);

    int found = -1;
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem *item = grid->itemAt(i);
        // A grid item holds either a widget or a nested layout; both are named QObjects, so either
        // can match. If several items share the name, the last one found wins.
        const QObject *object = item->widget() ? static_cast<QObject *>(item->widget())
                                               : static_cast<QObject *>(item->layout());
        if (object && object->objectName() == widget)
            found = i;
    }
    QVERIFY2(found >= 0, qPrintable(widget + " is not in " + layout));

    int r = -1, c = -1, rs = -1, cs = -1;
    // getItemPosition fills in the row, column and spans for the item's index within the grid.
    grid->getItemPosition(found, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
}

// Pairs object names with the text each must show; the dialog's own name stands for its window
// title.
void TestSettingsDialog::formTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");

    QTest::newRow("window title") << "SettingsDialog" << "Settings";
    QTest::newRow("port group") << "selectBox" << "Select Serial Port";
    QTest::newRow("parameter group") << "parametersBox" << "Select Parameters";
    QTest::newRow("options group") << "additionalOptionsGroupBox" << "Additional options";
    QTest::newRow("baud rate") << "baudRateLabel" << "BaudRate:";
    QTest::newRow("data bits") << "dataBitsLabel" << "Data bits:";
    QTest::newRow("parity") << "parityLabel" << "Parity:";
    QTest::newRow("stop bits") << "stopBitsLabel" << "Stop bits:";
    QTest::newRow("flow control") << "flowControlLabel" << "Flow control:";
    QTest::newRow("local echo") << "localEchoCheckBox" << "Local echo";
    QTest::newRow("apply") << "applyButton" << "Apply";
}

void TestSettingsDialog::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);

    const SettingsDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("SettingsDialog"));
    // The dialog already has this size before it is ever shown; longPortPath relies on the same
    // width.
    QCOMPARE(dialog.size(), QSize(565, 263));

    QString shown;
    // Lookup order: the dialog's own title first, then group box titles, label texts and button
    // texts. QAbstractButton covers both the check box and the push button.
    if (object == dialog.objectName())
        shown = dialog.windowTitle();
    else if (auto *box = dialog.findChild<QGroupBox *>(object))
        shown = box->title();
    else if (auto *label = dialog.findChild<QLabel *>(object))
        shown = label->text();
    else if (auto *button = dialog.findChild<QAbstractButton *>(object))
        shown = button->text();
    else
        QFAIL(qPrintable("no widget named " + object));
    QCOMPARE(shown, text);
}

// QTEST_MAIN supplies main(), which creates the application object these widgets need and runs
// every private slot of the class.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
