#include "recordings/PlainContent.h"
#include "stability/PhaseRuns.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

Q_DECLARE_METATYPE(TPlainContent)

class TPlainContentTest : public QObject {
    Q_OBJECT
private slots:
    void TypedTau0IsAPositiveNumberOfSeconds_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("seconds"); // 0: refused
        QTest::newRow("plain") << "0.5" << 0.5;
        QTest::newRow("with a unit and blanks") << " 2.5 s " << 2.5;
        QTest::newRow("a unit without a blank") << "10s" << 10.0;
        QTest::newRow("a decimal comma") << "0,25" << 0.25;
        QTest::newRow("an exponent") << "2e-3" << 0.002;
        QTest::newRow("a day") << "86400" << 86400.0;
        QTest::newRow("nothing") << "" << 0.0;
        QTest::newRow("a unit alone") << "s" << 0.0;
        QTest::newRow("a word") << "abc" << 0.0;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("negative") << "-1" << 0.0;
        QTest::newRow("infinite") << "inf" << 0.0;
        QTest::newRow("not a number") << "nan" << 0.0;
        QTest::newRow("beyond a double") << "1e400" << 0.0;
        QTest::newRow("trailing letters") << "2.5x" << 0.0;
        QTest::newRow("two numbers") << "1 2" << 0.0;
    }
    void TypedTau0IsAPositiveNumberOfSeconds()
    {
        QFETCH(QString, typed);
        QFETCH(double, seconds);
        const std::optional<double> parsed = ParsedTau0(typed.toStdString());
        QCOMPARE(parsed.has_value(), seconds > 0);
        if (parsed)
            QCOMPARE(*parsed, seconds);
    }

    // Phase points become the fractional frequency of their steps, as the
    // analyser's --input phase (a nan point takes the readings on both sides
    // of it: the frequency's gaps); fractional values stay, marked
    // fractional; hertz stay as read.
    void TheColumnBecomesFrequency_data()
    {
        QTest::addColumn<TPlainContent>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<int>>("placed"); // each value's, on the grid from the first
        QTest::addColumn<bool>("fractional");
        QTest::newRow("hertz") << TPlainContent::Hertz << "10\n11\n13\n" << QList<double>{10, 11, 13}
                               << QList<int>{0, 1, 2} << false;
        QTest::newRow("fractional") << TPlainContent::Fractional << "1e-9\n-2e-9\n" << QList<double>{1e-9, -2e-9}
                                    << QList<int>{0, 1} << true;
        // Steps over tau0 2 s: (x1 - x0) / 2 ...
        QTest::newRow("phase") << TPlainContent::Phase << "0\n4e-9\n2e-9\n8e-9\n"
                               << QList<double>{2e-9, -1e-9, 3e-9} << QList<int>{0, 1, 2} << true;
        // Points 0, 4, -, 2, 8, 6 ns: the steps on both sides of the missing point are missing.
        QTest::newRow("phase with a missing point")
            << TPlainContent::Phase << "0\n4e-9\nnan\n2e-9\n8e-9\n6e-9\n" << QList<double>{2e-9, 3e-9, -1e-9}
            << QList<int>{0, 3, 4} << true;
        // The second point missing: the first step is, and the frequency begins at the third.
        QTest::newRow("phase without its second point")
            << TPlainContent::Phase << "0\nnan\n2e-9\n8e-9\n6e-9\n" << QList<double>{3e-9, -1e-9}
            << QList<int>{0, 1} << true;
        QTest::newRow("a single phase point") << TPlainContent::Phase << "5e-9\n" << QList<double>{} << QList<int>{}
                                              << true;
    }
    void TheColumnBecomesFrequency()
    {
        QFETCH(TPlainContent, content);
        QFETCH(QString, text);
        QFETCH(QList<double>, values);
        QFETCH(QList<int>, placed);
        QFETCH(bool, fractional);
        QTemporaryDir dir;
        const std::string path = dir.filePath("column.txt").toStdString();
        std::ofstream(path) << text.toStdString();
        TReadOptions options;
        options.Tau0 = 2;
        TReadResult read = ReadRecording({path}, options);
        QVERIFY(read);
        // The analyser's own readings over the slots, present ones in order.
        std::vector<double> analysers;
        const TSlotSeries steps = FrequencyFromPhase(SpreadRecording(read.Recording.Hertz(), read.Recording.Holes), 2);
        for (std::size_t k = 0; k < steps.Values.size(); ++k)
            if (steps.Present[k])
                analysers.push_back(steps.Values[k]);
        const TRecording r = AsFrequency(std::move(read.Recording), content);
        if (content == TPlainContent::Phase)
            QVERIFY(std::equal(analysers.begin(), analysers.end(), r.Hertz().begin(), r.Hertz().end()));
        QCOMPARE(r.Count(), std::size_t(values.size()));
        for (int i = 0; i < values.size(); ++i) {
            QVERIFY2(std::fabs(r.Hertz()[i] - values[i]) <= 1e-12 * std::fabs(values[i]), qPrintable(QString::number(i)));
            QCOMPARE(r.SlotOf(static_cast<std::size_t>(i)), std::uint64_t(placed[i]));
            QCOMPARE(r.Seconds(i), 2.0 * placed[i]);
        }
        const std::uint64_t span = placed.isEmpty() ? 0 : std::uint64_t(placed.back() + 1);
        QCOMPARE(r.SlotCount, span);
        QCOMPARE(r.Missing, span - std::uint64_t(values.size()));
        QCOMPARE(r.Gaps(), std::uint64_t(span > std::uint64_t(values.size()) ? 1 : 0));
        QCOMPARE(r.Fractional, fractional);
        QCOMPARE(r.Tau0, 2.0);
        QVERIFY(!r.TimesKnown);
        if (!values.isEmpty()) {
            double sum = 0;
            for (double v : values)
                sum += v;
            QVERIFY(std::fabs(r.Statistics.Mean - sum / values.size()) <= 1e-12 * std::fabs(sum));
            QCOMPARE(r.Statistics.Count, std::uint64_t(values.size()));
        }
    }
};

QTEST_APPLESS_MAIN(TPlainContentTest)
#include "PlainContentTest.moc"
