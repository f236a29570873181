// The live sums across missing slots: fed one reading at a time with the
// gaps said as they come, the rows are those of the gap form over the same
// slots, value for value, term for term, noise type and bounds; with no gap
// they stay the batch form's.
#include "stability/Live.h"

#include "stability/Deviations.h"
#include "stability/GapDeviations.h"
#include "Noise.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

bool Near(double a, double b, double relative)
{
    return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b)) || a == b;
}

// A presence mask: every `period` slots a hold of `hold`, starting at `first`.
std::vector<std::uint8_t> Holds(std::size_t n, std::size_t first, std::size_t period, std::size_t hold)
{
    std::vector<std::uint8_t> present(n, 1);
    for (std::size_t s = first; s < n; s += period)
        for (std::size_t k = s; k < std::min(n, s + hold); ++k)
            present[k] = 0;
    return present;
}

// The live model fed with the present slots in order, each gap said by Skip.
TLiveStability Fed(const std::vector<double> &y, const std::vector<std::uint8_t> &present, TTauSpacing spacing)
{
    TLiveStability live(1.0, std::uint64_t(1) << 22, std::numeric_limits<std::uint64_t>::max(), spacing);
    std::vector<double> readings;
    std::size_t last = 0;
    for (std::size_t s = 0; s < y.size(); ++s) {
        if (!present[s])
            continue;
        if (!readings.empty())
            live.Skip(s - last - 1);
        last = s;
        readings.push_back(y[s]);
        live.Add(y[s], [&readings](std::uint64_t lag) { return readings[readings.size() - 1 - lag]; });
    }
    return live;
}

} // namespace

class TLiveGapsTest : public QObject {
    Q_OBJECT
private slots:
    void EqualsTheGapForm_data()
    {
        QTest::addColumn<std::vector<std::uint8_t>>("present");
        QTest::addColumn<int>("alpha");
        const std::size_t n = 6000;
        std::vector<std::uint8_t> one(n, 1), two(n, 1), stretch(n, 1), ends(n, 1);
        one[1001] = 0;
        two[17] = two[18] = 0;
        for (std::size_t k = 2500; k < 2900; ++k)
            stretch[k] = 0;
        for (std::size_t k = 0; k < 37; ++k)
            ends[n - 1 - k] = 0;
        ends[1] = 0; // the first reading alone before a gap
        QTest::newRow("one reading, white FM") << one << 0;
        QTest::newRow("two readings, flicker FM") << two << -1;
        QTest::newRow("a stretch, white PM") << stretch << 2;
        QTest::newRow("after the first reading and at the end") << ends << 0;
        QTest::newRow("a 20 s hold every 10 minutes, random walk") << Holds(n, 300, 600, 20) << -2;
        QTest::newRow("a hold of one in three") << Holds(n, 2, 3, 1) << 0;
    }
    void EqualsTheGapForm()
    {
        QFETCH(std::vector<std::uint8_t>, present);
        QFETCH(int, alpha);
        std::vector<double> y = PowerLawNoise(alpha, present.size(), 7 + alpha);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = 5e6 + 0.01 * y[i] + 1e-7 * double(i); // a carrier and a drift
        for (TTauSpacing spacing : {TTauSpacing::Octave, TTauSpacing::Decade})
            for (bool removeDrift : {false, true}) {
                const TLiveStability live = Fed(y, present, spacing);
                TStabilityOptions options;
                options.Spacing = spacing;
                options.RemoveDrift = removeDrift;
                const auto exact = ComputeGapDeviations(y, present, AllDeviationKinds, options);
                const auto values = live.Values(AllDeviationKinds, removeDrift);
                const auto rows = live.Rows(AllDeviationKinds, options);
                const std::vector<TStretch> stretches = StretchesOf(present);
                QCOMPARE(live.Gaps(), std::uint64_t(stretches.size() - 1));
                QCOMPARE(live.Slots(), std::uint64_t(stretches.back().End));
                for (std::size_t k = 0; k < AllDeviationKinds.size(); ++k) {
                    const QString name = QString::fromLatin1(DeviationName(AllDeviationKinds[k]).data());
                    // Stretches of two hold Allan terms but no Hadamard one.
                    if (AllDeviationKinds[k] == TDeviationKind::Oadev)
                        QVERIFY2(!exact[k].empty(), qPrintable(name));
                    QCOMPARE(values[k].size(), exact[k].size());
                    QCOMPARE(rows[k].size(), exact[k].size());
                    for (std::size_t j = 0; j < exact[k].size(); ++j) {
                        const QString at = QString("%1 m %2 drift %3").arg(name).arg(exact[k][j].Factor).arg(removeDrift);
                        QCOMPARE(values[k][j].Factor, exact[k][j].Factor);
                        QCOMPARE(values[k][j].Terms, exact[k][j].Terms);
                        QVERIFY2(Near(values[k][j].Value, exact[k][j].Value, 1e-12), qPrintable(at));
                        QVERIFY2(Near(rows[k][j].Value, exact[k][j].Value, 1e-12), qPrintable(at));
                        // The noise type is the gap form's, found within the stretches
                        // pooled, and so are the degrees of freedom and the bounds.
                        QVERIFY2(rows[k][j].Alpha == exact[k][j].Alpha,
                                 qPrintable(at + QString(": alpha %1, not %2").arg(rows[k][j].Alpha).arg(exact[k][j].Alpha)));
                        QVERIFY2(Near(rows[k][j].Edf, exact[k][j].Edf, 1e-12), qPrintable(at));
                        QVERIFY2(Near(rows[k][j].Low, exact[k][j].Low, 1e-9), qPrintable(at));
                        QVERIFY2(Near(rows[k][j].High, exact[k][j].High, 1e-9), qPrintable(at));
                        if (rows[k][j].Edf > 0)
                            QVERIFY2(Near(rows[k][j].Edf,
                                          StretchEdf(stretches, AllDeviationKinds[k], rows[k][j].Alpha,
                                                     rows[k][j].Factor),
                                          1e-12),
                                     qPrintable(at));
                        QVERIFY(rows[k][j].Low <= rows[k][j].Value && rows[k][j].Value <= rows[k][j].High);
                    }
                }
            }
    }

    // A tau no stretch is long enough for has no row, although the run is.
    void NoRowWhereNoStretchIsLongEnough()
    {
        const std::vector<std::uint8_t> present = Holds(4000, 100, 100, 1);
        const std::vector<double> y = PowerLawNoise(0, present.size(), 3);
        const TLiveStability live = Fed(y, present, TTauSpacing::Octave);
        const auto adev = live.Values(TDeviationKind::Oadev);
        QVERIFY(!adev.empty());
        QCOMPARE(adev.back().Factor, std::uint64_t(32)); // 2 x 32 fit in 99 slots, 2 x 64 do not
        QCOMPARE(live.Missing(), std::uint64_t(39));
        const auto hdev = live.Values(TDeviationKind::Ohdev);
        QCOMPARE(hdev.back().Factor, std::uint64_t(32)); // 3 x 32 = 96
    }

    // Without a gap the live rows are the batch form's, bounds and noise type included.
    void WithoutGapsTheBatchForm()
    {
        const std::vector<double> y = PowerLawNoise(-1, 3000, 11);
        const TLiveStability live = Fed(y, std::vector<std::uint8_t>(y.size(), 1), TTauSpacing::Octave);
        TStabilityOptions options;
        options.RemoveDrift = true;
        const auto batch = ComputeDeviations(y, AllDeviationKinds, options);
        const auto rows = live.Rows(AllDeviationKinds, options);
        QCOMPARE(live.Gaps(), std::uint64_t(0));
        for (std::size_t k = 0; k < AllDeviationKinds.size(); ++k) {
            QCOMPARE(rows[k].size(), batch[k].size());
            for (std::size_t j = 0; j < batch[k].size(); ++j) {
                QCOMPARE(rows[k][j].Terms, batch[k][j].Terms);
                QCOMPARE(rows[k][j].Alpha, batch[k][j].Alpha);
                QVERIFY(Near(rows[k][j].Value, batch[k][j].Value, 1e-9));
                QVERIFY(Near(rows[k][j].Edf, batch[k][j].Edf, 1e-12));
            }
        }
    }
};

QTEST_APPLESS_MAIN(TLiveGapsTest)
#include "LiveGapsTest.moc"
