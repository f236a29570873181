#include "analyze/Channels.h"
#include "analyze/Options.h"
#include "analyze/LongTermRun.h"
#include "analyze/Report.h"
#include "stability/PhaseRuns.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string Joined(const std::vector<std::string> &files)
{
    std::string name;
    for (const std::string &f : files)
        name += (name.empty() ? "" : ", ") + f;
    return name;
}

void Put(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void Complain(const std::string &text)
{
    std::fprintf(stderr, "zelvixora-analyze: %s\n", text.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    TAnalyzeOptions options;
    try {
        options = ParseAnalyzeOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const TAnalyzeUsageError &error) {
        std::fprintf(stderr, "zelvixora-analyze: %s\n(zelvixora-analyze --help lists the options)\n", error.what());
        return AnalyzeUsage;
    }
    if (options.Help) {
        std::fputs(AnalyzeUsageText, stdout);
        return AnalyzeOk;
    }
    if (options.Version) {
        std::printf("zelvixora-analyze %s\n", ZELVIXORA_VERSION);
        return AnalyzeOk;
    }

    // The worst that happened decides the exit code: a usage problem, then a
    // file that could not be read, then one without readings.
    bool usage = false, unreadable = false, empty = false;
    std::string json;
    bool first = true;
    const int fitted = options.Against != 0 ? options.Against : options.Correct;
    for (const std::vector<std::string> &files : RotatedSets(options.Files)) {
        const std::string name = Joined(files);
        TReadOptions readOptions;
        readOptions.Tau0 = options.Tau0;
        readOptions.Records = false;
        readOptions.Quantity = options.Quantity;
        readOptions.Channels = fitted != 0;
        // Without a nominal to divide by, nothing before the deviations needs the figures.
        readOptions.FiguresLater = (options.InputFractional || options.InputPhase) && fitted == 0;
        TReadResult read = ReadRecording(files, readOptions);
        if (!read) {
            Complain(ReadErrorText(read.Error) + (read.Error.Kind == TReadErrorKind::NeedsTau0 ? " (--tau0 S)" : ""));
            // An empty file is one that held no readings, as a header alone is.
            (read.Error.Kind == TReadErrorKind::NeedsTau0                                          ? usage
             : read.Error.Kind == TReadErrorKind::Empty || read.Error.Kind == TReadErrorKind::NoChannels ? empty
                                                                                                         : unreadable) = true;
            continue;
        }
        TRecording &r = read.Recording;
        if (r.Count() == 0) {
            Complain(name + ": no readings" +
                     (r.Skipped.Count > 0 ? ", " + LineSkipsText(r.Skipped) + " lines skipped" : std::string()));
            empty = true;
            continue;
        }
        // A file without times then has them worked out beside the deviations.
        std::jthread figures;
        if (readOptions.FiguresLater && !r.TimesKnown)
            figures = std::jthread([&r] { WorkOutFigures(r); });
        TSeriesResult result;
        result.Name = name;
        result.Recording = &r;
        result.Fractional = options.InputFractional;
        result.Phase = options.InputPhase;
        result.Confidence = options.Confidence;
        result.Kinds = options.Kinds;
        result.NominalGiven = options.Nominal > 0;
        result.Nominal = result.NominalGiven ? options.Nominal : figures.joinable() ? 0.0 : r.Statistics.Mean;
        result.Quantity = options.Quantity;
        TChannelFit fit;
        TCorrectedSeries corrected;
        if (fitted != 0) {
            std::string error;
            if (!FitChannel(r, fitted, options.LagSeconds, options.DriftTerm,
                            result.NominalGiven ? std::optional<double>(options.Nominal) : std::nullopt, fit, error)) {
                Complain(name + ": " + error);
                usage = true;
                continue;
            }
            if (!fit.Fit.Ok()) {
                Complain(name + ": " + CouplingErrorText(fit));
                empty = true;
                continue;
            }
            if (options.Against != 0) {
                if (r.Skipped.Count > 0 && options.Format != TOutputFormat::Table)
                    Complain(name + ": " + LineSkipsText(r.Skipped) + " lines skipped");
                if (options.Format == TOutputFormat::Table)
                    Put((first ? "" : "\n") + SummaryText(result) + CouplingText(fit));
                else if (options.Format == TOutputFormat::Csv)
                    Put((first ? std::string(CouplingCsvHeader) : std::string()) + CouplingCsvRow(name, fit));
                else
                    json += CouplingJsonRow(name, fit);
                first = false;
                continue;
            }
            corrected = CorrectedSeries(r, fit);
            result.Corrected = CorrectionText(fit);
            result.Statistics = &corrected.Statistics;
            if (!result.NominalGiven)
                result.Nominal = corrected.Statistics.Mean;
        }
        if (result.Quantity == 0 && !result.Fractional && !result.Phase && !(result.Nominal > 0)) {
            Complain(name + ": the mean is not above 0 Hz: give --nominal, or --input fractional");
            usage = true;
            continue;
        }
        // The figures above stay those of the readings as read; a channel's
        // volts are not divided by anything, nor is phase.
        const std::span<double> values = fitted != 0 ? std::span<double>(corrected.Hertz) : r.MutableHertz();
        if (!result.Fractional && !result.Phase && result.Quantity == 0)
            MakeFractional(values, result.Nominal);
        TStabilityOptions stability;
        stability.Tau0 = r.Tau0;
        stability.Spacing = options.Spacing;
        stability.RemoveDrift = options.RemoveDrift;
        stability.Confidence = options.Confidence;
        result.Spacing = options.Spacing;
        // Only where readings are missing does the grid differ from the readings;
        // the corrected series has gaps of its own, where no reading is paired.
        const std::vector<TSlotHole> &holes = fitted != 0 ? corrected.Holes : r.Holes;
        result.Joined = options.JoinGaps && !holes.empty();
        result.Slots = holes.empty() || result.Joined ? values.size() : fitted != 0 ? corrected.SlotCount : r.SlotCount;
        // Phase: the six read the fractional frequency of its steps, a reading fewer than points.
        if (result.Phase && result.Slots > 0)
            --result.Slots;
        TSlotSeries spread; // over the slots: the readings, or the phase points
        std::uint64_t sixOver = 0; // what the six's factors are reckoned over
        if (holes.empty() || result.Joined) {
            const std::vector<double> steps =
                result.Phase && !result.Kinds.empty() ? FrequencyFromPhase(values, r.Tau0) : std::vector<double>();
            const std::span<const double> y = result.Phase ? std::span<const double>(steps) : std::span<const double>(values);
            sixOver = y.size();
            result.Rows = ComputeDeviations(y, result.Kinds, stability);
            result.LongestStretch = y.size();
        } else {
            spread = SpreadRecording(values, holes);
            // A step of phase needs the points at both its ends: a missing point
            // takes the frequency readings on both sides of it.
            const TSlotSeries steps = result.Phase ? FrequencyFromPhase(spread, r.Tau0) : TSlotSeries{};
            const TSlotSeries &y = result.Phase ? steps : spread;
            sixOver = y.Values.size();
            for (const TStretch &s : StretchesOf(y.Present))
                result.LongestStretch = std::max(result.LongestStretch, s.Length());
            result.Rows = ComputeGapDeviations(y.Values, y.Present, result.Kinds, stability);
        }
        if (!options.LongTermKinds.empty()) {
            TLongTermOptions longTerm;
            longTerm.Tau0 = r.Tau0;
            longTerm.Spacing = options.Spacing;
            longTerm.Confidence = options.Confidence;
            longTerm.RemoveDrift = options.RemoveDrift;
            longTerm.InputIsPhase = result.Phase;
            // Hertz are fractions of the nominal by now: a nominal given is 0.
            if (result.NominalGiven)
                longTerm.Nominal = 0.0;
            // Across gaps the family takes its terms within the stretches, as the six do.
            result.LongTerm = spread.Present.empty()
                                  ? ComputeLongTerm(values, ReadingsPresent(r), options.LongTermKinds, longTerm)
                                  : ComputeLongTerm(spread.Values, spread.Present, options.LongTermKinds, longTerm);
        }

        if (figures.joinable()) {
            figures.join();
            if (!result.NominalGiven)
                result.Nominal = r.Statistics.Mean;
        }
        if (options.Spacing == TTauSpacing::All)
            for (const std::string &note : EveryFactorNotes(!result.Kinds.empty(), sixOver, result.Kinds, result.LongTerm))
                Complain(name + ": " + note);
        if (options.Format != TOutputFormat::Table && r.Skipped.Count > 0)
            Complain(name + ": " + LineSkipsText(r.Skipped) + " lines skipped");
        switch (options.Format) {
        case TOutputFormat::Table:
            Put((first ? "" : "\n") + TableText(result));
            break;
        case TOutputFormat::Csv:
            Put((first ? std::string(CsvHeader) : std::string()) + CsvRows(result));
            break;
        case TOutputFormat::Json:
            json += JsonRows(result);
            break;
        }
        first = false;
    }
    if (options.Format == TOutputFormat::Json && !first) {
        if (json.size() >= 2)
            json.erase(json.size() - 2, 1); // the last row's comma
        Put("[\n" + json + "]\n");
    }
    if (usage)
        return AnalyzeUsage;
    if (unreadable)
        return AnalyzeReadFailed;
    if (empty)
        return AnalyzeNoReadings;
    return AnalyzeOk;
}
