#pragma once
// A real mosquitto broker on a free loopback port, with its own config in a
// temporary folder, and a real subscriber (mosquitto_sub) reading it.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include "Loopback.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

inline bool PortListens(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class TBroker {
public:
    explicit TBroker(int port = FreeLoopbackPort(), QString extraConfig = {}) : Port(port), Extra(std::move(extraConfig)) {}
    ~TBroker() { Kill(); }

    bool Start()
    {
        const QString config = Dir.path() + "/mosquitto.conf";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QString anonymous = Extra.contains("allow_anonymous") ? QString() : "allow_anonymous true\n";
        // Started as root, mosquitto would become user "mosquitto" and lose
        // its own folder; as anyone else this line changes nothing.
        const passwd *me = getpwuid(getuid());
        f.write(QString("listener %1 127.0.0.1\n%2persistence false\nlog_dest file %3/broker.log\nuser %4\n%5\n")
                    .arg(Port)
                    .arg(anonymous, Dir.path(), QString(me ? me->pw_name : "root"), Extra)
                    .toUtf8());
        f.close();
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start("/usr/sbin/mosquitto", {"-c", config});
        if (!Process.waitForStarted(5000))
            return false;
        for (int i = 0; i < 500 && Process.state() == QProcess::Running; ++i) {
            if (PortListens(Port))
                return true;
            QTest::qWait(10);
        }
        qWarning("broker: %s %s", Process.readAll().constData(), ReadLog().constData());
        return false;
    }
    // As a crash would: no goodbye to the clients.
    void Kill()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    QByteArray ReadLog() const
    {
        QFile f(Dir.path() + "/broker.log");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString Address() const { return QString("127.0.0.1:%1").arg(Port); }

    QTemporaryDir Dir;
    int Port;
    QString Extra;
    QProcess Process;
};

// mosquitto_sub -v on a topic filter: every message as "topic payload".
class TSubscriber {
public:
    bool Start(int port, const QString &filter, QStringList extra = {})
    {
        // Line-buffered, so that its debug lines say at once when the subscription stands.
        Process.start("stdbuf", QStringList{"-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", QString::number(port), "-v", "-d",
                                                   "-t", filter} + extra);
        if (!Process.waitForStarted(5000))
            return false;
        // -d says when the subscription stands; from then on nothing is missed.
        for (int i = 0; i < 1000; ++i) {
            Read();
            if (Subscribed)
                return true;
            Process.waitForReadyRead(10);
            if (Process.state() != QProcess::Running)
                return false;
        }
        return false;
    }
    ~TSubscriber()
    {
        Process.kill();
        Process.waitForFinished(3000);
    }
    // Messages so far, "topic payload" each.
    const QStringList &Messages()
    {
        Read();
        return Got;
    }
    QStringList On(const QString &topic)
    {
        QStringList payloads;
        for (const QString &m : Messages())
            if (m.startsWith(topic + ' '))
                payloads << m.mid(topic.size() + 1);
        return payloads;
    }
    QProcess Process;

private:
    void Read()
    {
        Pending += Process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = Pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(Pending.left(nl));
            Pending.remove(0, nl + 1);
            if (line.startsWith("Client ") || line.startsWith("Subscribed (mid")) {
                if (line.contains("SUBACK"))
                    Subscribed = true;
                continue;
            }
            Got << line;
        }
    }
    QByteArray Pending;
    QStringList Got;
    bool Subscribed = false;
};
