#ifndef JSONLINES_H
#define JSONLINES_H

#include <QByteArray>
#include <QHash>
#include <QString>

// Where things stand in a JSON text, so that an error found in the parsed
// document can name its line. QJsonDocument keeps no positions, so the text
// is walked a second time here.
//
// Paths name keys and array elements from the root: "name",
// "steps[1]", "steps[1].limits.maxError", "steps[1].rising[3]"; the root
// itself is "". Each maps to the line (from 1) where the key, or the array
// element, begins.
struct JsonLines
{
    QHash<QString, int> lines;
    // The first key that appears twice in one object (QJsonDocument keeps
    // only one of them): its path and the line of the second.
    QString duplicatePath;
    int duplicateLine = 0;

    // The line of `path`, or of the nearest enclosing path that has one;
    // 1 when none has.
    int lineOf(const QString &path) const;
};

// Maps a JSON text. On text that is not JSON the map ends where the text
// stops making sense; what was mapped before stays, a repeated key too.
JsonLines mapJsonLines(const QByteArray &json);

// The line (from 1) of a byte offset, as QJsonParseError gives it.
int lineAtOffset(const QByteArray &text, int offset);

#endif // JSONLINES_H
