/*
 * Walks a JSON text a second time, byte by byte, to record the line on which each key and array
 * element begins, building paths such as "steps[1].limits" as it descends. Walker keeps one read
 * position and a line count; its recursive value, object, array and string methods each move `at`
 * past what they read and return false at the first byte that does not fit, which stops the whole
 * walk and keeps what was mapped so far. lineOf climbs from a path to its parents until one is
 * mapped, and lineAtOffset counts newlines before an offset.
 */
#include "jsonlines.h"

#include <QSet>

#include <algorithm>

namespace {

class Walker
{
public:
    Walker(const QByteArray &text, JsonLines &map)
        : s(text)
        , out(map)
    {
    }

    void run()
    {
        // The root path "" is mapped only when the text holds something other than whitespace, at
        // the line of its first such byte.
        skipSpace();
        if (at < s.size())
            out.lines.insert(QString(), line);
        value(QString(), 0);
    }

private:
    // Deeper than QJsonDocument accepts: stop rather than recurse further.
    static constexpr int maxDepth = 1100;

    void skipSpace()
    {
        // Each newline passed is counted, so `line` stays the line of `at`.
        while (at < s.size()) {
            const char c = s[at];
            if (c == '\n')
                ++line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++at;
        }
    }

    bool value(const QString &path, int depth)
    {
        // Depth rises by one per nested key or element; past maxDepth the walk fails instead of
        // recursing further.
        if (at >= s.size() || depth > maxDepth)
            return false;
        switch (s[at]) {
        case '{':
            return object(path, depth);
        case '[':
            return array(path, depth);
        case '"': {
            QString ignored;
            return string(ignored);
        }
        // Numbers and literals are skipped without being checked, since only positions are
        // recorded.
        default:
            // A number or a literal: up to the next delimiter.
            while (at < s.size() && !QByteArray(",]} \t\r\n").contains(s[at]))
                ++at;
            return true;
        }
    }

    // Escapes are decoded into UTF-8 bytes; `text` is set only when the closing quote is found,
    // and an unterminated string returns false.
    bool string(QString &text)
    {
        QByteArray raw;
        ++at; // the opening quote
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\' && at + 1 < s.size()) {
                const char e = s[at + 1];
                at += 2;
                switch (e) {
                case 'n': raw += '\n'; break;
                case 't': raw += '\t'; break;
                case 'r': raw += '\r'; break;
                case 'b': raw += '\b'; break;
                case 'f': raw += '\f'; break;
                case 'u':
                    if (at + 4 <= s.size()) {
                        bool ok = false;
                        const ushort code = s.mid(at, 4).toUShort(&ok, 16);
                        // A lone surrogate half becomes U+FFFD; keys that
                        // need pairs are not worth the care here.
                        raw += QString(QChar(ok ? code : 0xFFFD)).toUtf8();
                        at += 4;
                    }
                    break;
                default: raw += e; break;
                }
                continue;
            }
            raw += s[at];
            ++at;
        }
        if (at >= s.size())
            return false;
        ++at; // the closing quote
        text = QString::fromUtf8(raw);
        return true;
    }

    bool object(const QString &path, int depth)
    {
        ++at; // {
        // Kept per object, so the same key in two sibling objects is no duplicate.
        QSet<QString> keys;
        skipSpace();
        if (at < s.size() && s[at] == '}') {
            ++at;
            return true;
        }
        while (at < s.size()) {
            skipSpace();
            if (at >= s.size() || s[at] != '"')
                return false;
            const int keyLine = line;
            QString key;
            if (!string(key))
                return false;
            const QString keyPath = path.isEmpty() ? key : path + QLatin1Char('.') + key;
            // Only the first duplicate in the whole text is recorded, and `lines` keeps the line
            // of the key's first occurrence.
            if (keys.contains(key)) {
                if (out.duplicatePath.isEmpty()) {
                    out.duplicatePath = keyPath;
                    out.duplicateLine = keyLine;
                }
            } else {
                keys.insert(key);
                out.lines.insert(keyPath, keyLine);
            }
            skipSpace();
            if (at >= s.size() || s[at] != ':')
                return false;
            ++at;
            skipSpace();
            if (!value(keyPath, depth + 1))
                return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            return false;
        }
        return false;
    }

    bool array(const QString &path, int depth)
    {
        ++at; // [
        skipSpace();
        if (at < s.size() && s[at] == ']') {
            ++at;
            return true;
        }
        for (int index = 0; at < s.size(); ++index) {
            skipSpace();
            const QString elementPath = QStringLiteral("%1[%2]").arg(path).arg(index);
            // The element's line is taken after skipSpace, so it is the line of the element's
            // first byte.
            out.lines.insert(elementPath, line);
            if (!value(elementPath, depth + 1))
                return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            return false;
        }
        return false;
    }

    const QByteArray &s;
    JsonLines &out;
    int at = 0;
    int line = 1;
};

} // namespace

int JsonLines::lineOf(const QString &path) const
{
    QString p = path;
    // For example "steps[1].limits.maxError", if unmapped, is tried as "steps[1].limits", then
    // "steps[1]", "steps" and finally "".
    for (;;) {
        const auto it = lines.constFind(p);
        if (it != lines.constEnd())
            return it.value();
        if (p.isEmpty())
            return 1;
        // Up one level: drop the last ".key" or "[i]".
        const int dot = p.lastIndexOf(QLatin1Char('.'));
        const int bracket = p.lastIndexOf(QLatin1Char('['));
        // The later of the two separators is the last step, e.g. "a.b[2]" is cut at '[' to give
        // "a.b".
        const int cut = std::max(dot, bracket);
        p = cut < 0 ? QString() : p.left(cut);
    }
}

JsonLines mapJsonLines(const QByteArray &json)
{
    JsonLines map;
    Walker(json, map).run();
    return map;
}

int lineAtOffset(const QByteArray &text, int offset)
{
    const int end = std::min(std::max(offset, 0), int(text.size()));
    return 1 + int(std::count(text.constBegin(), text.constBegin() + end, '\n'));
}
