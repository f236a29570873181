#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

struct TRun {
    bool Finished = false;
    int ExitCode = -1;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    QString Out, Err;
};

// The program as a user starts it from a terminal: no display unless the
// case gives one, and a HOME of its own.
class TProgram {
public:
    explicit TProgram(const QString &path) : Path(path)
    {
        Environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY",
                                 "DBUS_SESSION_BUS_ADDRESS"})
            Environment.remove(QString::fromLatin1(name));
        Environment.insert("HOME", Home.path());
        Environment.insert("XDG_CONFIG_HOME", Home.path() + "/.config");
        Environment.insert("XDG_RUNTIME_DIR", Home.path());
    }

    void Set(const QString &name, const QString &value) { Environment.insert(name, value); }

    // Runs to its end, or for at most waitMs; a program still running then
    // is ended and reported as not finished.
    TRun Run(const QStringList &arguments, int waitMs = 10000)
    {
        QProcess p;
        p.setProcessEnvironment(Environment);
        p.start(Path, arguments);
        TRun run;
        if (!p.waitForStarted())
            return run;
        run.Finished = p.waitForFinished(waitMs);
        if (!run.Finished) {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished();
            }
        } else {
            run.ExitCode = p.exitCode();
            run.Status = p.exitStatus();
        }
        run.Out = QString::fromUtf8(p.readAllStandardOutput());
        run.Err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

private:
    QString Path;
    QTemporaryDir Home;
    QProcessEnvironment Environment;
};

// zelvixora with the display and platform a case gives; null leaves either unset.
TRun RunZelvixora(const QString &display, const QString &platform, const QStringList &arguments, int waitMs = 10000)
{
    TProgram p(ZELVIXORA_PATH);
    if (!display.isNull())
        p.Set("DISPLAY", display);
    if (!platform.isNull())
        p.Set("QT_QPA_PLATFORM", platform);
    return p.Run(arguments, waitMs);
}

// A display number no X server answers on here.
QString AbsentDisplay()
{
    for (int n = 917;; ++n) {
        if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            return QString(":%1").arg(n);
    }
}

} // namespace

class TStartupTest : public QObject {
    Q_OBJECT
private slots:
    void HelpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        const QString version = QStringLiteral(ZELVIXORA_VERSION);
        QTest::newRow("zelvixora --version") << ZELVIXORA_PATH << QStringList{"--version"} << "zelvixora " + version;
        QTest::newRow("zelvixora --help") << ZELVIXORA_PATH << QStringList{"--help"}
                                          << "Usage: zelvixora [--help] [--version] [FILE...]";
        QTest::newRow("zelvixora -h") << ZELVIXORA_PATH << QStringList{"-h"} << "Usage: zelvixora [--help] [--version] [FILE...]";
        QTest::newRow("help wins over the rest") << ZELVIXORA_PATH << QStringList{"--bogus", "--help"}
                                                 << "Usage: zelvixora [--help] [--version] [FILE...]";
        QTest::newRow("zelvix-sim --version") << ZELVIX_SIM_PATH << QStringList{"--version"} << "zelvix-sim " + version;
        QTest::newRow("zelvix-sim --help") << ZELVIX_SIM_PATH << QStringList{"--help"} << "Usage: zelvix-sim [options]";
    }
    void HelpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);
        TProgram p(program);
        const TRun run = p.Run(arguments);
        QVERIFY(run.Finished);
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.ExitCode, 0);
        QCOMPARE(run.Err, QString());
        QVERIFY2(run.Out.endsWith('\n'), qPrintable(run.Out));
        QCOMPARE(run.Out.section('\n', 0, 0), firstLine);
        if (arguments == QStringList{"--version"})
            QCOMPARE(run.Out.count('\n'), 1);
    }

    void NoDisplayIsOneLineAndAFailure_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("named");
        const QString absent = AbsentDisplay();
        QTest::newRow("no DISPLAY") << QString() << QStringList{} << QString() << QString();
        QTest::newRow("empty DISPLAY") << QString("") << QStringList{} << QString() << QString();
        QTest::newRow("DISPLAY with no server") << absent << QStringList{} << QString() << absent;
        QTest::newRow("-display with no server") << QString() << QStringList{"-display", absent} << QString() << absent;
        QTest::newRow("X platform named") << QString() << QStringList{} << QString("xcb") << QString();
        QTest::newRow("unknown argument, no display") << QString() << QStringList{"--bogus"} << QString() << QString();
    }
    void NoDisplayIsOneLineAndAFailure()
    {
        QFETCH(QString, display);
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(QString, named);
        const TRun run = RunZelvixora(display, platform, arguments);
        QVERIFY(run.Finished);
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.ExitCode, 1);
        QCOMPARE(run.Out, QString());
        QVERIFY2(run.Err.endsWith('\n') && run.Err.count('\n') == 1, qPrintable(run.Err));
        QVERIFY2(run.Err.startsWith("zelvixora: no X display") &&
                     run.Err.contains("set DISPLAY or run it from the desktop"),
                 qPrintable(run.Err));
        if (!named.isEmpty())
            QVERIFY2(run.Err.contains(named), qPrintable(run.Err));
    }

    // Other platforms than X are Qt's to judge; Qt's own options stay usable.
    void OtherPlatformsAndQtOptions_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode"); // -1: keeps running with its window
        QTest::addColumn<QString>("error");
        QTest::newRow("offscreen") << QString("offscreen") << QStringList{} << -1 << QString();
        QTest::newRow("-platform offscreen") << QString() << QStringList{"-platform", "offscreen"} << -1 << QString();
        QTest::newRow("Qt's -style") << QString("offscreen") << QStringList{"-style", "Fusion"} << -1 << QString();
        QTest::newRow("unknown argument") << QString("offscreen") << QStringList{"--bogus"} << 2
                                          << QString("zelvixora: unknown argument \"--bogus\"\nTry 'zelvixora --help'.\n");
        // Words that are no option are recordings to open; one that cannot be is said in the window.
        QTest::newRow("a file to open") << QString("offscreen") << QStringList{"-style", "Fusion", "log.csv"} << -1
                                        << QString();
        QTest::newRow("an unknown option among files")
            << QString("offscreen") << QStringList{"log.csv", "-x", "run.txt"} << 2
            << QString("zelvixora: unknown argument \"-x\"\nTry 'zelvixora --help'.\n");
        QTest::newRow("after --, names only") << QString("offscreen") << QStringList{"--", "-x.csv", "--help"} << -1
                                              << QString();
    }
    void OtherPlatformsAndQtOptions()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        const TRun run = RunZelvixora(QString(), platform, arguments, exitCode < 0 ? 1500 : 10000);
        if (exitCode < 0) {
            QVERIFY2(!run.Finished, qPrintable(QString("ended with %1: %2").arg(run.ExitCode).arg(run.Err)));
            return;
        }
        QVERIFY(run.Finished);
        QCOMPARE(run.Status, QProcess::NormalExit);
        QCOMPARE(run.ExitCode, exitCode);
        QCOMPARE(run.Err, error);
    }
};

QTEST_GUILESS_MAIN(TStartupTest)
#include "StartupTest.moc"
