#pragma once
// Counter records and log files as the tests write and read them.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <string>

// A record of the counter with its CR LF: frequency n, channel 1 raw value.
inline std::string Record(int hertz, int channel1 = 512)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08d,%04d,0000,0001,0000,\r\n", hertz, channel1);
    return text;
}

inline QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
