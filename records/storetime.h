#ifndef STORETIME_H
#define STORETIME_H

// Timestamps in the record store: text of one fixed width, so that comparing
// the text compares the times, on either backend.

#include <QDateTime>
#include <QString>

inline QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

inline QDateTime timeFromText(const QString &text)
{
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

#endif // STORETIME_H
