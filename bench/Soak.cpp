// Soak run: at least 100,000 records at the line's limit through the real
// window code, logging every record with hold toggled now and then. Checks
// that the log holds exactly the records displayed, that memory returns
// after the log is written, and that no descriptor leaks. Prints figures.
#include "PortNames.h"
#include "Simulator.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

long RssKiB()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int Descriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long target = 100000;
    const int at = app.arguments().indexOf("--records");
    if (at > 0 && at + 1 < app.arguments().size())
        target = app.arguments()[at + 1].toLong();

    QTemporaryDir work;
    const std::string aliasDir = (work.path() + "/aliases").toStdString();
    TSimOptions options;
    options.AliasDir = aliasDir;
    options.Sequence = true;
    options.Frequency = 0;
    options.Rate = 1000; // back to back: the line's limit
    TSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::printf("soak: simulator: %s\n", error.c_str());
        return 1;
    }
    TForm1 form([aliasDir](const std::string &name) {
        const std::string path = ResolvePortName(name, aliasDir);
        return path.rfind(aliasDir, 0) == 0 ? path : std::string();
    });
    form.show();
    RunFor(200);
    const int fdsBefore = Descriptors();
    const long rssBefore = RssKiB();

    form.BitBtn1Click();
    if (Connected != 1) {
        std::printf("soak: could not connect\n");
        return 1;
    }
    LogFileName = (work.path() + "/soak.txt").toStdString();
    form.BitBtn3Click();

    // Every record the display showed while not held, in order.
    std::vector<long> displayedHertz;
    long shown = 0;
    QString last = form.StaticText1->text();
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        const QString now = form.StaticText1->text();
        if (now == last)
            return;
        last = now;
        ++shown;
        if (!form.CheckBox2->isChecked())
            displayedHertz.push_back(QString(now).remove('.').toLong());
    });
    // Hold for a second out of every ten.
    QTimer holdToggle;
    QObject::connect(&holdToggle, &QTimer::timeout, [&] {
        form.CheckBox2->setChecked(true);
        QTimer::singleShot(1000, &form, [&] { form.CheckBox2->setChecked(false); });
    });
    holdToggle.start(10000);

    long peakRss = 0;
    const auto start = Clock::now();
    size_t sent = 0;
    while ((sent = sim.SentRecords().size()) < static_cast<size_t>(target)) {
        RunFor(1000);
        peakRss = std::max(peakRss, RssKiB());
        const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        if (seconds % 300 == 0)
            std::fprintf(stderr, "soak: %ld s, %zu sent, %ld shown, %zu logged\n", seconds, sent, shown,
                         LogList ? LogList->Count() : 0);
    }
    holdToggle.stop();
    form.CheckBox2->setChecked(false);
    const size_t logged = LogList ? LogList->Count() : 0;
    const long rssRunning = RssKiB();
    const auto writeStart = Clock::now();
    form.BitBtn4Click();
    const double writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
    form.BitBtn2Click();
    RunFor(500);
    const long rssAfter = RssKiB();
    const int fdsAfter = Descriptors();

    // With a sequence starting at 0, record n reports n hertz.
    const auto records = sim.SentRecords();
    QByteArray displayed;
    for (long hertz : displayedHertz)
        if (hertz >= 0 && static_cast<size_t>(hertz) < records.size())
            displayed += QByteArray::fromStdString(records[static_cast<size_t>(hertz)].Text.substr(0, 29)) + "\r\n";
    QFile file(work.path() + "/soak.txt");
    file.open(QIODevice::ReadOnly);
    const QByteArray log = file.readAll();
    const bool exact = log == displayed && log.size() == static_cast<qsizetype>(logged * 31);

    std::printf("soak: %zu records sent at the line's limit in %.0f s\n", sent,
                std::chrono::duration<double>(writeStart - start).count());
    std::printf("soak: %ld shown (%.1f %% of sent; hold is on a tenth of the time), %zu logged, log file %lld bytes, written in %.3f s\n", shown,
                100.0 * shown / sent, logged, static_cast<long long>(log.size()), writeSeconds);
    std::printf("soak: log equals the displayed records not held: %s\n", exact ? "yes" : "NO");
    std::printf("soak: resident memory before %ld KiB, peak %ld KiB, with the run %ld KiB, after the write %ld KiB\n",
                rssBefore, peakRss, rssRunning, rssAfter);
    std::printf("soak: open descriptors before %d, after %d\n", fdsBefore, fdsAfter);
    return exact && fdsBefore == fdsAfter ? 0 : 1;
}
