#ifndef RAWTERMINAL_H
#define RAWTERMINAL_H

// A pseudo-terminal that nibp-sim serves, opened by path as the console
// would (raw, non-blocking), for tests that read and write it directly.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

class RawTerminal
{
public:
    explicit RawTerminal(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd < 0)
            return;
        termios raw{};
        ::tcgetattr(fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd, TCSANOW, &raw);
    }
    ~RawTerminal() { close(); }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

    bool isOpen() const { return fd >= 0; }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Everything readable now.
    QByteArray read()
    {
        QByteArray out;
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, int(n));
        return out;
    }
    bool write(const QByteArray &bytes)
    {
        return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

private:
    int fd;
};

#endif // RAWTERMINAL_H
