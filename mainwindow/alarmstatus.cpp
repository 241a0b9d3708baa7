/*
 * The status bar's alarm label: safety alarms pile up in a list, one no-answer text sits beside
 * them, and every change ends in update(), which shows the last entry, counts the others and lists
 * all in the tooltip; a click or Esc clears both.
 */
#include "alarmstatus.h"

#include <QMouseEvent>
#include <QShortcut>
#include <QStatusBar>

AlarmStatus::AlarmStatus(QStatusBar *bar)
    : QLabel(bar)
    , escape(new QShortcut(QKeySequence(Qt::Key_Escape), bar->window()))
{
    setObjectName(QStringLiteral("alarmStatus"));
    setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    setCursor(Qt::PointingHandCursor);
    // The shortcut belongs to the window, so Esc works wherever focus is inside it.
    escape->setContext(Qt::WindowShortcut);
    escape->setEnabled(false);
    connect(escape, &QShortcut::activated, this, &AlarmStatus::acknowledge);
    bar->insertPermanentWidget(0, this);
    // Starts hidden, since nothing is shown yet.
    update();
}

void AlarmStatus::raiseAlarm(const QString &text)
{
    alarms << text;
    update();
}

void AlarmStatus::showNoAnswer(const QString &text)
{
    noAnswerText = text;
    update();
}

void AlarmStatus::clearNoAnswer()
{
    noAnswerText.clear();
    update();
}

void AlarmStatus::acknowledge()
{
    alarms.clear();
    noAnswerText.clear();
    update();
}

QStringList AlarmStatus::shownAlarms() const
{
    QStringList all = alarms;
    // Put last, the no-answer text is the one displayed whenever it is set.
    if (!noAnswerText.isEmpty())
        all << noAnswerText;
    return all;
}

void AlarmStatus::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        acknowledge();
    QLabel::mousePressEvent(event);
}

void AlarmStatus::update()
{
    const QStringList all = shownAlarms();
    // Esc is only taken while there is something to acknowledge.
    escape->setEnabled(!all.isEmpty());
    if (all.isEmpty()) {
        clear();
        setToolTip(QString());
        hide();
        return;
    }
    QString text = all.last();
    // With three entries, the last is shown with "（另有 2 条）".
    if (all.size() > 1)
        text += tr("（另有 %1 条）").arg(all.size() - 1);
    setText(text);
    setToolTip(all.join(QLatin1Char('\n')) + tr("\n单击或按 Esc 确认"));
    show();
}
