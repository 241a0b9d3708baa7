/*
 * Keeps four labels in the status bar's permanent area in step with a port session. The connection
 * text and the decoder counters are read from the session by refresh(), which the constructor ties
 * to the session's opened and closed signals and otherwise runs only when called from outside. The
 * phase and last-reading texts come only from setPhase(). A label with empty text is hidden, and
 * the getters return the labels' current texts.
 */
#include "sessionstatus.h"

#include "portsession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>

SessionStatus::SessionStatus(QStatusBar *bar, const PortSession *session)
    : QWidget(bar)
    , bar(bar)
    , session(session)
    , connection(new QLabel(this))
    , counters(new QLabel(this))
    , phase(new QLabel(this))
    , lastReading(new QLabel(this))
{
    setObjectName(QStringLiteral("sessionStatus"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(counters);
    layout->addWidget(phase);
    layout->addWidget(lastReading);
    // Added last, so the connection sits at the right end, after the counters, phase and last
    // reading.
    layout->addWidget(connection);
    lastReading->setEnabled(false); // greyed: not live
    phase->hide();
    lastReading->hide();
    bar->addPermanentWidget(this);
    // An opening or a closing, whoever made it, shows at once.
    connect(session, &PortSession::opened, this, &SessionStatus::refresh);
    connect(session, &PortSession::closed, this, &SessionStatus::refresh);
    // Run once here so the first texts match the session as it stands, whether it is open or not.
    refresh();
}

void SessionStatus::refresh()
{
    if (!session->isOpen()) {
        connection->setText(tr("未连接"));
        // Cleared as well as hidden, so countersText() reads empty while no port is open.
        counters->clear();
        counters->hide();
        return;
    }
    connection->setText(QStringLiteral("%1 · %2").arg(session->devicePath(), describeLine(session->port())));
    const StreamDecoder &decoder = session->decoder();
    // Two separate arg() calls fill %1 and %2 in turn, e.g. 120 frames and 3 bytes give "解码帧：120 ·
    // 跳过字节：3".
    counters->setText(tr("解码帧：%1 · 跳过字节：%2").arg(decoder.framesDecoded()).arg(decoder.skippedBytes()));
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

void SessionStatus::setPhase(const QString &phaseText, const QString &lastReadingText)
{
    phase->setText(phaseText);
    phase->setVisible(!phaseText.isEmpty());
    lastReading->setText(lastReadingText);
    lastReading->setVisible(!lastReadingText.isEmpty());
}

QString SessionStatus::phaseText() const
{
    return phase->text();
}

QString SessionStatus::lastReadingText() const
{
    return lastReading->text();
}

QString SessionStatus::countersText() const
{
    return counters->text();
}
