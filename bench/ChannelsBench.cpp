// The frequency against a channel through zelvixora-analyze: a timestamped
// recording of 10^6 readings at 0.1 s with CH1 wandering and the frequency
// following it 7 readings late at 250 Hz/V; the coefficient with the lag
// searched, step by step in this process (read with the channels, the fit)
// and as the whole program (`--against ch1`, `--correct ch1`).
//
//   zelvixora-channels-bench [--records N] [--file PATH] [--reuse] [--runs R]
#include "Measure.h"
#include "analyze/Channels.h"
#include "logging/Logger.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>

namespace {

void Generate(const std::string &path, long records)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(TimedLogHeader.data(), 1, TimedLogHeader.size(), out);
    std::mt19937_64 random(7);
    std::normal_distribution<double> gauss;
    constexpr long Lag = 7;
    std::vector<int> counts(static_cast<std::size_t>(records + Lag));
    double x = 0;
    for (int &c : counts) {
        x = 0.95 * x + 0.1 * gauss(random);
        c = static_cast<int>(std::lround(std::clamp((2.5 + x) * 1024 / 5, 0.0, 1023.0)));
    }
    const std::int64_t start = 1797422400000;
    for (long i = 0; i < records; ++i) {
        const double drive = counts[static_cast<std::size_t>(i)] * 5.0 / 1024;
        const long long hz = std::llround(10e6 + 250 * (drive - 2.5) + 0.001 * static_cast<double>(i) + 20 * gauss(random));
        char record[64];
        std::snprintf(record, sizeof record, "%08lld,%04d,0512,0000,0000,", hz, counts[static_cast<std::size_t>(i + Lag)]);
        const std::int64_t elapsed = i * 100;
        const std::string line = TimedLogLine(record, {start + elapsed, elapsed});
        std::fwrite(line.data(), 1, line.size(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    long records = 1'000'000;
    std::string path = "channels-bench.csv";
    bool reuse = false;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--records" && i + 1 < argc)
            records = std::atol(argv[++i]);
        else if (a == "--file" && i + 1 < argc)
            path = argv[++i];
        else if (a == "--reuse")
            reuse = true;
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: zelvixora-channels-bench [--records N] [--file PATH] [--reuse] [--runs R]\n");
            return 2;
        }
    }
    struct stat st;
    if (!reuse || stat(path.c_str(), &st) != 0)
        Generate(path, records);
    stat(path.c_str(), &st);
    std::printf("file %s: %.1f MB, %ld readings at 0.1 s\n", path.c_str(), st.st_size / 1e6, records);

    TReadOptions options;
    options.Records = false;
    options.Channels = true;
    TReadResult read;
    const double readSeconds = MedianSeconds(runs, [&] {
        read = ReadRecording({path}, options);
        if (!read) {
            std::fprintf(stderr, "%s\n", ReadErrorText(read.Error).c_str());
            std::exit(1);
        }
    });
    const TRecording &r = read.Recording;
    std::printf("read with the channels: median %.3f s; %.1f bytes a point held\n", readSeconds,
                static_cast<double>(r.MemoryBytes()) / static_cast<double>(r.Count()));
    TChannelFit fit;
    const double fitSeconds = MedianSeconds(runs, [&] {
        std::string error;
        if (!FitChannel(r, 1, std::nullopt, true, std::nullopt, fit, error) || !fit.Fit.Ok()) {
            std::fprintf(stderr, "no fit: %s\n", error.c_str());
            std::exit(1);
        }
    });
    std::printf("pairs and fit, lag searched within +-%.0f s: median %.3f s (k %.3f Hz/V, se %.3f, lag %.1f s, %zu pairs)\n",
                fit.MaxLagSeconds, fitSeconds, fit.Fit.Slope, fit.Fit.SlopeError, fit.Fit.LagSeconds, fit.Fit.Pairs);
    for (const char *what : {"--against ch1", "--correct ch1"}) {
        const std::string command = std::string("'") + ZELVIXORA_ANALYZE_PATH + "' " + what + " '" + path + "' > /dev/null";
        const double s = MedianSeconds(runs, [&] {
            if (std::system(command.c_str()) != 0)
                std::exit(1);
        });
        std::printf("zelvixora-analyze %s: median %.3f s of %d\n", what, s, runs);
    }
    return 0;
}
