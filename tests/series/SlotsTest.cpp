// Placing readings on the counter's grid: runs made from a true grid and
// delays we chose, the true slots recovered exactly, the batch and the
// streaming form alike.
#include "series/Slots.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

// How a run is made: the counter gates every tau0 of its own time base,
// which is (1 + ppm 1e-6) of the computer's seconds; each reading is handed
// over after a non-negative delay, never before the one before it.
struct TRunShape {
    std::size_t Slots = 20000;       // gates from the first to the last
    double Tau0 = 0.1;
    double Ppm = 0;
    double DelayMean = 0.02;         // exponential delays, in tau0
    double LateChance = 0;           // readings 0.7 to 0.9 tau0 late
    double HoldEvery = 0, HoldFor = 0;  // seconds: no readings while held
    std::vector<std::size_t> NewPhaseAt; // slots where a segment begins at a new phase
    double NewPhase = 0.37;              // in tau0, added at each of those
    std::size_t Lost = 0;            // single readings lost at random
    std::size_t LostPairs = 0;       // two adjacent readings lost at random
    bool TellDrops = false;          // the losses announced as drops
    std::size_t StallEvery = 0;      // a stall that queues readings for StallFor tau0
    double StallFor = 0;
    std::uint64_t Seed = 1;
};

struct TRun {
    std::vector<double> Times;
    std::vector<std::uint64_t> TrueSlots; // from the first reading's
    std::vector<std::size_t> SegmentStarts;
    std::vector<TSlotDrop> Drops;
    std::uint64_t Missing = 0;
    std::uint64_t Gaps = 0;
};

TRun MakeRun(const TRunShape &shape)
{
    std::mt19937_64 random(shape.Seed);
    std::exponential_distribution<double> delay(1 / shape.DelayMean);
    std::uniform_real_distribution<double> uniform;
    const double spacing = shape.Tau0 * (1 + shape.Ppm * 1e-6);
    std::vector<bool> present(shape.Slots, true);
    if (shape.HoldEvery > 0)
        for (std::size_t k = 0; k < shape.Slots; ++k)
            if (std::fmod(k * shape.Tau0, shape.HoldEvery) >= shape.HoldEvery - shape.HoldFor)
                present[k] = false;
    // Losses inside the run (the first and last reading stay: they define its span).
    std::uniform_int_distribution<std::size_t> where(1, shape.Slots - 3);
    for (std::size_t i = 0; i < shape.Lost; ++i)
        present[where(random)] = false;
    for (std::size_t i = 0; i < shape.LostPairs; ++i) {
        const std::size_t k = where(random);
        present[k] = present[k + 1] = false;
    }
    // A reading lost inside a stall's queue cannot be told from the others
    // (the slots are taken as late as the times allow): none lost there.
    if (shape.StallEvery)
        for (std::size_t k = shape.StallEvery / 2; k < shape.Slots; k += shape.StallEvery)
            for (std::size_t j = k; j < std::min(shape.Slots, k + std::size_t(shape.StallFor) + 2); ++j)
                present[j] = true;
    std::vector<bool> newPhase(shape.Slots, false);
    for (std::size_t k : shape.NewPhaseAt) {
        newPhase[k] = present[k] = true;
        present[k - 1] = false; // a reconnect loses at least the gate it happened in
    }
    TRun run;
    double phase = 0, last = -1e9, stallEnd = -1;
    std::uint64_t lostSince = 0;
    bool startNext = false;
    for (std::size_t k = 0; k < shape.Slots; ++k) {
        if (newPhase[k]) {
            phase += shape.NewPhase;
            startNext = true;
        }
        if (shape.StallEvery && k % shape.StallEvery == shape.StallEvery / 2)
            stallEnd = (k + phase + shape.StallFor) * spacing;
        if (!present[k]) {
            ++lostSince;
            continue;
        }
        double d = delay(random);
        if (shape.LateChance > 0 && uniform(random) < shape.LateChance)
            d = 0.7 + 0.2 * uniform(random);
        double t = (k + phase + d) * spacing;
        if (t < stallEnd)
            t = stallEnd + 1e-4 * shape.Tau0 * uniform(random);
        t = std::max(t, last);
        last = t;
        if (!run.Times.empty() && lostSince) {
            run.Missing += lostSince;
            ++run.Gaps;
            if (shape.TellDrops && !startNext)
                run.Drops.push_back({run.Times.size(), lostSince});
        }
        if (startNext)
            run.SegmentStarts.push_back(run.Times.size());
        startNext = false;
        lostSince = 0;
        run.Times.push_back(t);
        run.TrueSlots.push_back(k);
    }
    const double origin = run.Times.front();
    const std::uint64_t first = run.TrueSlots.front();
    for (double &t : run.Times)
        t -= origin;
    for (std::uint64_t &s : run.TrueSlots)
        s -= first;
    return run;
}

TSlotInput InputOf(const TRun &run, double tau0)
{
    return {run.Times, run.SegmentStarts, run.Drops, tau0};
}

// The first reading whose slots differ, for a message that shows where.
QString FirstDifference(std::span<const std::uint64_t> got, std::span<const std::uint64_t> want)
{
    if (got.size() != want.size())
        return QStringLiteral("%1 slots for %2 readings").arg(got.size()).arg(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return QStringLiteral("reading %1: slot %2, not %3").arg(i).arg(got[i]).arg(want[i]);
    return {};
}

} // namespace

Q_DECLARE_METATYPE(TRunShape)

class TSlotsTest : public QObject {
    Q_OBJECT

private slots:
    void TrueSlotsRecovered_data();
    void TrueSlotsRecovered();
    void LateReadingLeavesNoHole();
    void BurstSpreadsBack();
    void DropsMarkSlotsDirectly();
    void SettledSlotsNeverMove();
    void JumpsOnlyStreamPlacesAlike();
};

void TSlotsTest::TrueSlotsRecovered_data()
{
    QTest::addColumn<TRunShape>("shape");
    auto shape = [](auto change) {
        TRunShape s;
        change(s);
        return s;
    };
    QTest::newRow("no gaps, small delays") << shape([](TRunShape &) {});
    QTest::newRow("late readings") << shape([](TRunShape &s) { s.LateChance = 0.02; });
    QTest::newRow("busy machine: larger delays") << shape([](TRunShape &s) {
        s.DelayMean = 0.12;
        s.LateChance = 0.01;
    });
    QTest::newRow("+100 ppm, 10^6 readings") << shape([](TRunShape &s) {
        s.Slots = 1'000'000;
        s.Ppm = 100;
        s.LateChance = 0.005;
    });
    QTest::newRow("-100 ppm, 10^6 readings") << shape([](TRunShape &s) {
        s.Slots = 1'000'000;
        s.Ppm = -100;
        s.LateChance = 0.005;
    });
    QTest::newRow("hold 20 s every 10 min, -100 ppm") << shape([](TRunShape &s) {
        s.Slots = 200'000;
        s.HoldEvery = 600;
        s.HoldFor = 20;
        s.Ppm = -100;
        s.LateChance = 0.005;
    });
    QTest::newRow("reconnects at a new phase") << shape([](TRunShape &s) {
        s.Slots = 50'000;
        s.NewPhaseAt = {7000, 23000, 41000};
        s.Ppm = 60;
        s.LateChance = 0.01;
    });
    QTest::newRow("restarted recorder after a minute, new phase") << shape([](TRunShape &s) {
        s.Slots = 30'000;
        s.HoldEvery = 1500; // one long silence, the restart at its end
        s.HoldFor = 60;
        s.NewPhaseAt = {15000};
        s.NewPhase = 0.21;
        s.Ppm = -40;
    });
    QTest::newRow("readings lost, unannounced") << shape([](TRunShape &s) {
        s.Lost = 300;
        s.LostPairs = 100;
        s.LateChance = 0.01;
        s.Ppm = 30;
    });
    QTest::newRow("readings lost, announced as drops") << shape([](TRunShape &s) {
        s.Lost = 300;
        s.LostPairs = 100;
        s.TellDrops = true;
        s.DelayMean = 0.1;
        s.LateChance = 0.02;
    });
    QTest::newRow("+500 ppm") << shape([](TRunShape &s) {
        s.Slots = 200'000;
        s.Ppm = 500;
        s.LateChance = 0.01;
    });
    QTest::newRow("-500 ppm, holds, reconnects, drops told") << shape([](TRunShape &s) {
        s.Slots = 300'000;
        s.Ppm = -500;
        s.HoldEvery = 600;
        s.HoldFor = 20;
        s.NewPhaseAt = {100'000, 250'000};
        s.Lost = 200;
        s.TellDrops = true;
        s.LateChance = 0.01;
    });
    QTest::newRow("stalls queue 20 readings") << shape([](TRunShape &s) {
        s.StallEvery = 2000;
        s.StallFor = 20.5;
        s.Lost = 50;
    });
}

void TSlotsTest::TrueSlotsRecovered()
{
    QFETCH(TRunShape, shape);
    const TRun run = MakeRun(shape);
    const TSlotPlacement batch = PlaceSlots(InputOf(run, shape.Tau0));
    const QString difference = FirstDifference(batch.Slots, run.TrueSlots);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(batch.Missing, run.Missing);
    QCOMPARE(batch.Gaps, run.Gaps);
    QCOMPARE(batch.SlotCount, run.TrueSlots.back() + 1);
    // The spacing is the counter's, in the computer's seconds.
    QVERIFY2(std::fabs(batch.Spacing / shape.Tau0 - 1 - shape.Ppm * 1e-6) < 1e-6,
             qPrintable(QString::number(batch.Spacing / shape.Tau0 - 1, 'g', 6)));

    // The streaming form, one reading at a time, ends where the batch form does.
    TSlotStream stream(shape.Tau0);
    std::size_t segment = 0, drop = 0;
    for (std::size_t i = 0; i < run.Times.size(); ++i) {
        if (drop < run.Drops.size() && run.Drops[drop].Index == i)
            stream.Dropped(run.Drops[drop++].Count);
        const bool start = segment < run.SegmentStarts.size() && run.SegmentStarts[segment] == i;
        segment += start;
        stream.Add(run.Times[i], start);
    }
    stream.Finish();
    const QString streamed = FirstDifference(stream.Slots(), batch.Slots);
    QVERIFY2(streamed.isEmpty(), qPrintable(streamed));
    QCOMPARE(stream.Gaps().Missing, run.Missing);
    QCOMPARE(stream.Gaps().Gaps, run.Gaps);
}

void TSlotsTest::LateReadingLeavesNoHole()
{
    // 0.7 tau0 late, then on time: the intervals are 1.7 and 0.3 tau0.
    const std::vector<double> times{0.0, 1.0, 2.0, 3.7, 4.0, 5.0, 6.0};
    const TSlotPlacement p = PlaceSlots({times, {}, {}, 1.0});
    QCOMPARE(p.Slots, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(p.Missing, std::uint64_t(0));
    // Truly lost: a whole slot of time that no delay explains.
    const std::vector<double> lost{0.0, 1.0, 2.0, 4.0, 5.0, 6.0};
    const TSlotPlacement q = PlaceSlots({lost, {}, {}, 1.0});
    QCOMPARE(q.Slots, (std::vector<std::uint64_t>{0, 1, 2, 4, 5, 6}));
    QCOMPARE(q.Missing, std::uint64_t(1));
    QCOMPARE(q.Gaps, std::uint64_t(1));
}

void TSlotsTest::BurstSpreadsBack()
{
    // Readings 3 .. 6 were held up and came together just before 7's time.
    const std::vector<double> times{0.0, 1.0, 2.0, 6.95, 6.96, 6.97, 6.98, 7.0, 8.0, 9.0};
    const TSlotPlacement p = PlaceSlots({times, {}, {}, 1.0});
    QCOMPARE(p.Slots, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // More readings in the burst than slots since the last: the earlier ones moved back.
    const std::vector<double> crowded{0.0, 1.0, 2.9, 2.95, 2.96, 2.97, 3.0, 4.0};
    const TSlotPlacement q = PlaceSlots({crowded, {}, {}, 1.0});
    for (std::size_t i = 1; i < q.Slots.size(); ++i)
        QVERIFY(q.Slots[i] > q.Slots[i - 1]);
    QCOMPARE(q.Slots.front(), std::uint64_t(0));
    QCOMPARE(q.Missing, q.SlotCount - crowded.size());
}

void TSlotsTest::DropsMarkSlotsDirectly()
{
    // A drop the tick saw: slots kept free even where the times would close up
    // (here the counter's readings came late after the loss).
    const std::vector<double> times{0.0, 1.0, 2.0, 3.0, 4.9, 5.9, 6.9};
    const TSlotDrop drops[] = {{4, 2}};
    const TSlotPlacement p = PlaceSlots({times, {}, drops, 1.0});
    QCOMPARE(p.Slots, (std::vector<std::uint64_t>{0, 1, 2, 3, 6, 7, 8}));
    QCOMPARE(p.Missing, std::uint64_t(2));
    TSlotStream stream(1.0);
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i == 4)
            stream.Dropped(2);
        stream.Add(times[i]);
    }
    stream.Finish();
    QCOMPARE(std::vector<std::uint64_t>(stream.Slots().begin(), stream.Slots().end()), p.Slots);
}

void TSlotsTest::SettledSlotsNeverMove()
{
    TRunShape shape;
    shape.LateChance = 0.02;
    shape.Lost = 100;
    shape.StallEvery = 3000;
    shape.StallFor = 12;
    const TRun run = MakeRun(shape);
    const TSlotPlacement batch = PlaceSlots(InputOf(run, shape.Tau0));
    TSlotStream stream(shape.Tau0, 32);
    for (std::size_t i = 0; i < run.Times.size(); ++i) {
        stream.Add(run.Times[i]);
        QVERIFY(stream.Settled() + 32 >= stream.Readings());
        if (i % 997 == 0) {
            const std::span<const std::uint64_t> settled = stream.Slots().first(stream.Settled());
            const QString difference =
                FirstDifference(settled, std::span<const std::uint64_t>(batch.Slots).first(settled.size()));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            // Counted as they settle, the provisional ones added: as counted afresh.
            const TSlotGaps afresh = CountGaps(stream.Slots());
            QCOMPARE(stream.Gaps().Missing, afresh.Missing);
            QCOMPARE(stream.Gaps().Gaps, afresh.Gaps);
        }
    }
}

// A stream that gives its settled slots up keeps the same jumps, gaps and
// counts as one that keeps them all, past many rounds of giving up.
void TSlotsTest::JumpsOnlyStreamPlacesAlike()
{
    TRunShape shape;
    shape.LateChance = 0.02;
    shape.Lost = 100;
    shape.LostPairs = 20;
    shape.StallEvery = 3000;
    shape.StallFor = 12;
    shape.NewPhaseAt = {7000, 15001};
    const TRun run = MakeRun(shape);
    TSlotStream all(shape.Tau0), jumps(shape.Tau0);
    jumps.KeepJumpsOnly();
    std::size_t segment = 0;
    for (std::size_t i = 0; i < run.Times.size(); ++i) {
        const bool start = segment < run.SegmentStarts.size() && run.SegmentStarts[segment] == i;
        segment += start;
        all.Add(run.Times[i], start);
        jumps.Add(run.Times[i], start);
        if (i % 499 == 0) {
            QCOMPARE(jumps.Readings(), all.Readings());
            QCOMPARE(jumps.Settled(), all.Settled());
            QCOMPARE(jumps.Gaps().Missing, all.Gaps().Missing);
            QCOMPARE(jumps.Gaps().Gaps, all.Gaps().Gaps);
            // The provisional slots, the newest of all's.
            const std::span<const std::uint64_t> tail = all.Slots().last(jumps.Slots().size());
            QVERIFY(std::equal(tail.begin(), tail.end(), jumps.Slots().begin()));
        }
    }
    all.Finish();
    jumps.Finish();
    QVERIFY(jumps.Slots().size() <= 4097);
    std::vector<TSlotJump> expected;
    for (std::size_t i = 1; i < all.Slots().size(); ++i)
        if (all.Slots()[i] > all.Slots()[i - 1] + 1)
            expected.push_back({i, all.Slots()[i]});
    QVERIFY(expected.size() > 100);
    QCOMPARE(jumps.Jumps().size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        QCOMPARE(jumps.Jumps()[k].Index, expected[k].Index);
        QCOMPARE(jumps.Jumps()[k].Slot, expected[k].Slot);
    }
}

QTEST_APPLESS_MAIN(TSlotsTest)
#include "SlotsTest.moc"
