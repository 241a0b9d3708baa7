#ifndef STORECONDITIONS_H
#define STORECONDITIONS_H

// The WHERE clause of a select in the record store, one condition at a time
// with the values bound to its placeholders, in order.

#include "storetime.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

struct StoreConditions
{
    QStringList conditions;
    QVariantList values;

    // `column` = value, when there is a value.
    void equals(const char *column, const std::optional<QString> &value)
    {
        if (!value)
            return;
        conditions << QLatin1String(column) + QStringLiteral(" = ?");
        values << *value;
    }

    // since <= started_at < until; an invalid time leaves that end open.
    void startedWithin(const QDateTime &since, const QDateTime &until)
    {
        if (since.isValid()) {
            conditions << QStringLiteral("started_at >= ?");
            values << timeText(since);
        }
        if (until.isValid()) {
            conditions << QStringLiteral("started_at < ?");
            values << timeText(until);
        }
    }

    // " WHERE a AND b ...", empty when there is no condition.
    QString whereClause() const
    {
        return conditions.isEmpty() ? QString()
                                    : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
};

#endif // STORECONDITIONS_H
