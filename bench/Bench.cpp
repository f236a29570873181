// Prints figures for the live readings and the log store; goals beside them.
// Runs the real window code offscreen against the simulator at the line rate.
#include "Logger.h"
#include "Simulator.h"
#include "Unit1.h"
#include "Measure.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

void RunFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Processor seconds used, and the times the process went to sleep and was
// woken: on a virtual machine each wake-up costs far more than the work it
// wakes for.
struct TUsage {
    double CpuSeconds = 0;
    long WakeUps = 0;
};

TUsage Usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            u.ru_nvcsw + u.ru_nivcsw};
}

constexpr double BaseHertz = 1000000;

// One streaming case: records sent and shown, latency from a record's LF
// to its text on the display, and how fast the window answers a click.
void StreamCase(const char *name, bool shortGate, double rate, double seconds, bool probeClicks,
                double latencyMedianGoal, double latencyP99Goal, double shownGoal)
{
    QTemporaryDir aliases;
    TSimOptions options;
    options.AliasDir = aliases.path().toStdString();
    options.Sequence = true;
    options.Frequency = BaseHertz;
    options.Rate = rate;
    TSimulator sim(options);
    std::string error;
    if (!sim.Start(error)) {
        std::printf("%s: simulator failed: %s\n", name, error.c_str());
        return;
    }
    TForm1 form(AliasOnlyResolver(aliases.path().toStdString()));
    form.show();
    // The analysis window open and drawing beside the displays.
    if (qEnvironmentVariableIsSet("BENCH_ANALYSIS"))
        form.BitBtn6Click();
    form.BitBtn1Click();
    if (Connected != 1) {
        std::printf("%s: could not connect\n", name);
        return;
    }
    if (shortGate)
        form.RadioButton1->setChecked(true);

    // Runs right after each tick (slots run in the order connected).
    std::map<long long, Clock::time_point> shownAt;
    QString last = form.StaticText1->text();
    QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
        const QString now = form.StaticText1->text();
        if (now != last) {
            last = now;
            shownAt.emplace(QString(now).remove('.').toLongLong(), Clock::now());
        }
    });

    std::vector<double> clickMs;
    QPushButton probe;
    Clock::time_point posted;
    QTimer clicker;
    if (probeClicks) {
        QObject::connect(&probe, &QPushButton::clicked, [&] { clickMs.push_back(Ms(Clock::now() - posted)); });
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            posted = Clock::now();
            const QPointF at(5, 5);
            QApplication::postEvent(&probe, new QMouseEvent(QEvent::MouseButtonPress, at, probe.mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QApplication::postEvent(&probe, new QMouseEvent(QEvent::MouseButtonRelease, at, probe.mapToGlobal(at),
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        });
        probe.resize(40, 20);
        clicker.start(97);
    }

    const size_t before = sim.SentRecords().size();
    RunFor(seconds);
    clicker.stop();
    const auto sent = sim.SentRecords();
    form.BitBtn2Click();
    RunFor(0.3);

    std::vector<double> latency;
    size_t counted = 0;
    for (size_t i = before; i < sent.size(); ++i) {
        const long long hertz = std::stoll(sent[i].Text.substr(0, 8));
        ++counted;
        auto it = shownAt.find(hertz);
        if (it != shownAt.end())
            latency.push_back(Ms(it->second - sent[i].LastByteAt));
    }
    const double shownShare = counted ? 100.0 * latency.size() / counted : 0;
    std::printf("%-22s sent %5zu  shown %5zu (%.1f %%, goal %s)  latency median %5.1f ms (goal <= %.0f)  "
                "p99 %5.1f ms (goal <= %.0f)  floor 0 ms (record read as its last byte lands)\n",
                name, counted, latency.size(), shownShare, shownGoal >= 100 ? "all" : ">= 95 %",
                Percentile(latency, 0.5), latencyMedianGoal, Percentile(latency, 0.99), latencyP99Goal);
    if (probeClicks)
        std::printf("%-22s click answered: median %5.1f ms  p99 %5.1f ms (goal <= 250)  floor 0 ms, %zu clicks\n",
                    "", Percentile(clickMs, 0.5), Percentile(clickMs, 0.99), clickMs.size());
    std::fflush(stdout);
}

// The program's processor time while streaming, the simulator in a process of its own.
void CpuCase(const char *simPath, double seconds)
{
    QTemporaryDir aliases;
    QProcess sim;
    QStringList simArgs{"--com", "0", "--alias-dir", aliases.path(), "--noise", "2"};
    if (qEnvironmentVariableIsSet("BENCH_PACKET"))
        simArgs << "--packet-bytes" << qEnvironmentVariable("BENCH_PACKET");
    // BENCH_RATE=31: the line's limit, to compare with the recorder.
    const double rate = qEnvironmentVariableIsSet("BENCH_RATE") ? qEnvironmentVariable("BENCH_RATE").toDouble() : 10;
    if (qEnvironmentVariableIsSet("BENCH_RATE"))
        simArgs << "--rate" << qEnvironmentVariable("BENCH_RATE");
    sim.start(simPath, simArgs);
    if (!sim.waitForStarted() || !sim.waitForReadyRead(5000)) {
        std::printf("cpu: simulator did not start\n");
        return;
    }
    TForm1 form(AliasOnlyResolver(aliases.path().toStdString()));
    form.show();
    form.BitBtn1Click();
    form.RadioButton1->setChecked(true);
    if (qEnvironmentVariableIsSet("BENCH_HOLD"))
        form.CheckBox2->setChecked(true);
    if (qEnvironmentVariableIsSet("BENCH_NOSTREAM"))
        SendCommand(Port.get(), "f");
    if (qEnvironmentVariableIsSet("BENCH_NOTIMER"))
        form.Timer1->stop();
    RunFor(1);
    const TUsage before = Usage();
    const auto t0 = Clock::now();
    RunFor(seconds);
    const TUsage after = Usage();
    const double cpu = after.CpuSeconds - before.CpuSeconds;
    const long wakes = after.WakeUps - before.WakeUps;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    form.BitBtn2Click();
    sim.terminate();
    sim.waitForFinished();
    std::printf("cpu at %-15.0f processor %.3f %% of one core over %.0f s (goal <= 1 %%)  floor 0 %%;  "
                "%.1f wake-ups a record (floor 1), resident %ld KiB\n",
                rate, 100.0 * cpu / wall, wall, wakes / (wall * rate), RssKiB());
    std::fflush(stdout);
}

void LogStoreCase(size_t records)
{
    const long rss0 = RssKiB();
    auto list = std::make_unique<TLogList>();
    std::int32_t counter = 0;
    const std::string record = "01234567,0512,0000,0001,0000,\r\n";
    for (size_t i = 0; i < records; ++i)
        LogRecordStep(*list, counter, 1, record);
    const long rss1 = RssKiB();
    std::printf("%-22s %zu records: %.1f bytes each held, %.1f bytes each by resident memory (goal <= 40)  "
                "floor 29\n",
                "log store", records, double(list->MemoryBytes()) / records, (rss1 - rss0) * 1024.0 / records);
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/bench.txt").toStdString();
    const auto t0 = Clock::now();
    WriteLogFile(*list, file);
    std::printf("%-22s %zu records written in %.3f s, synced to disk (goal <= 0.5 s)\n", "log write", records,
                std::chrono::duration<double>(Clock::now() - t0).count());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double seconds = 20;
    const QStringList args = app.arguments();
    const int at = args.indexOf("--seconds");
    if (at > 0 && at + 1 < args.size())
        seconds = args[at + 1].toDouble();
    const int only = args.indexOf("--case");
    auto wanted = [&](const char *name) { return only < 0 || (only + 1 < args.size() && args[only + 1] == name); };
    std::printf("Zelvixora benchmark, %.0f s a streaming case\n", seconds);
    if (wanted("gate1"))
        StreamCase("gate 1 s", false, 0, seconds, false, 15, 30, 100);
    if (wanted("gate01"))
        StreamCase("gate 0.1 s", true, 0, seconds, false, 15, 30, 100);
    if (wanted("backtoback"))
        StreamCase("back to back", false, 1000, seconds, true, 15, 30, 95);
    if (wanted("cpu"))
        CpuCase(ZELVIX_SIM_PATH, seconds);
    if (wanted("log"))
        LogStoreCase(1000000);
    return 0;
}
