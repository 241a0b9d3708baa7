#include "sessionstatus.h"

#include "streamdecoder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSerialPort>
#include <QStatusBar>

SessionStatus::SessionStatus(QStatusBar *bar, const QSerialPort *port, const StreamDecoder *decoder)
    : QWidget(bar)
    , bar(bar)
    , port(port)
    , decoder(decoder)
    , connection(new QLabel(this))
    , counters(new QLabel(this))
{
    setObjectName(QStringLiteral("sessionStatus"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(counters);
    layout->addWidget(connection);
    bar->addPermanentWidget(this);
    // A closed port, whoever closed it, shows at once.
    connect(port, &QIODevice::aboutToClose, this, [this] {
        connection->setText(tr("未连接"));
        counters->clear();
        counters->hide();
    });
    refresh();
}

void SessionStatus::refresh()
{
    if (!port->isOpen()) {
        connection->setText(tr("未连接"));
        counters->clear();
        counters->hide();
        return;
    }
    connection->setText(describeLine(*port));
    counters->setText(tr("解码帧：%1 · 跳过字节：%2").arg(decoder->framesDecoded()).arg(decoder->skippedBytes()));
    counters->show();
}

void SessionStatus::showCommandNotSent()
{
    bar->showMessage(tr("串口未打开，命令未发送"), messageTimeoutMs);
}

QString SessionStatus::connectionText() const
{
    return connection->text();
}

QString SessionStatus::countersText() const
{
    return counters->text();
}

QString SessionStatus::describeLine(const QSerialPort &port)
{
    QChar parity;
    switch (port.parity()) {
    case QSerialPort::EvenParity: parity = QLatin1Char('E'); break;
    case QSerialPort::OddParity: parity = QLatin1Char('O'); break;
    case QSerialPort::SpaceParity: parity = QLatin1Char('S'); break;
    case QSerialPort::MarkParity: parity = QLatin1Char('M'); break;
    default: parity = QLatin1Char('N'); break;
    }
    QString stopBits;
    switch (port.stopBits()) {
    case QSerialPort::OneAndHalfStop: stopBits = QStringLiteral("1.5"); break;
    case QSerialPort::TwoStop: stopBits = QStringLiteral("2"); break;
    default: stopBits = QStringLiteral("1"); break;
    }
    // QSerialPort names a port under /dev by its bare name.
    QString location = port.portName();
    if (!location.startsWith(QLatin1Char('/')))
        location.prepend(QLatin1String("/dev/"));
    QString text = QStringLiteral("%1 · %2 %3%4%5")
                       .arg(location)
                       .arg(port.baudRate())
                       .arg(int(port.dataBits()))
                       .arg(parity)
                       .arg(stopBits);
    if (port.flowControl() == QSerialPort::HardwareControl)
        text += QStringLiteral(" · RTS/CTS");
    else if (port.flowControl() == QSerialPort::SoftwareControl)
        text += QStringLiteral(" · XON/XOFF");
    return text;
}
