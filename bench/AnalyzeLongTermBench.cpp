// The long-term family through zelvixora-analyze, timed from the file to the
// figures as a user runs it, beside `wc -l` on the same file: MTIE of a
// week of phase at 1 s (556,990 points) at the decade factors, TOTDEV of
// the same at the octaves, MTOTDEV and Theo1 of 20,000 points at the octaves.
//
//   zelvixora-analyze-longterm-bench [--folder DIR] [--runs R]
#include "Measure.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// A caesium clock against a maser: white FM of 8e-12 at 1 s and a little
// random walk FM, as phase in seconds, one value a line.
void WritePhase(const std::string &path, long points, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss;
    std::ofstream out(path, std::ios::trunc);
    double x = 0, walk = 0;
    char line[40];
    for (long i = 0; i < points; ++i) {
        std::snprintf(line, sizeof line, "%.12e\n", x);
        out << line;
        walk += 1e-15 * gauss(random);
        x += 8e-12 * gauss(random) + walk;
    }
}

double Run(const std::string &command, int runs)
{
    return MedianSeconds(runs, [&] {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    std::string folder = ".";
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: zelvixora-analyze-longterm-bench [--folder DIR] [--runs R]\n");
            return 2;
        }
    }
    struct TCase {
        const char *Kind, *Taus;
        long Points;
        double Goal; // seconds, 0: none
    };
    const TCase cases[] = {{"mtie", "decade", 556'990, 1.0},
                           {"totdev", "octave", 556'990, 0.1},
                           {"mtotdev", "octave", 20'000, 0},
                           {"theo1", "octave", 20'000, 0}};
    for (const TCase &c : cases) {
        const std::string path = folder + "/longterm-bench-" + std::to_string(c.Points) + ".txt";
        std::ifstream probe(path);
        if (!probe)
            WritePhase(path, c.Points, 1);
        const std::string wc = "wc -l < '" + path + "' > /dev/null";
        Run(wc, 1); // into the page cache
        const double wcSeconds = Run(wc, runs);
        const std::string analyze = std::string("'") + ZELVIXORA_ANALYZE_PATH + "' --input phase --tau0 1 --deviation " +
                                    c.Kind + " --taus " + c.Taus + " --format csv '" + path + "' > /dev/null";
        const double seconds = Run(analyze, runs);
        char goal[32] = "";
        if (c.Goal > 0)
            std::snprintf(goal, sizeof goal, ", goal <= %.1f s", c.Goal);
        std::printf("%-8s %-6s %7ld phase points: median %.3f s of %d (wc -l %.3f s%s)\n", c.Kind, c.Taus, c.Points,
                    seconds, runs, wcSeconds, goal);
    }
    return 0;
}
