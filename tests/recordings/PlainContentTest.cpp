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

    // Phase points become the fractional frequency of their steps, back to
    // back across a nan point, as the analyser's --input phase; fractional
    // values stay, marked fractional; hertz stay as read.
    void TheColumnBecomesFrequency_data()
    {
        QTest::addColumn<TPlainContent>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<bool>("fractional");
        QTest::addColumn<int>("joined");
        QTest::newRow("hertz") << TPlainContent::Hertz << "10\n11\n13\n" << QList<double>{10, 11, 13} << false << 0;
        QTest::newRow("fractional") << TPlainContent::Fractional << "1e-9\n-2e-9\n" << QList<double>{1e-9, -2e-9}
                                    << true << 0;
        // Steps over tau0 2 s: (x1 - x0) / 2 ...
        QTest::newRow("phase") << TPlainContent::Phase << "0\n4e-9\n2e-9\n8e-9\n"
                               << QList<double>{2e-9, -1e-9, 3e-9} << true << 0;
        QTest::newRow("phase with a missing point") << TPlainContent::Phase << "0\n4e-9\nnan\n2e-9\n"
                                                    << QList<double>{2e-9, -1e-9} << true << 1;
        QTest::newRow("a single phase point") << TPlainContent::Phase << "5e-9\n" << QList<double>{} << true << 0;
    }
    void TheColumnBecomesFrequency()
    {
        QFETCH(TPlainContent, content);
        QFETCH(QString, text);
        QFETCH(QList<double>, values);
        QFETCH(bool, fractional);
        QFETCH(int, joined);
        QTemporaryDir dir;
        const std::string path = dir.filePath("column.txt").toStdString();
        std::ofstream(path) << text.toStdString();
        TReadOptions options;
        options.Tau0 = 2;
        TReadResult read = ReadRecording({path}, options);
        QVERIFY(read);
        const std::vector<double> asRead(read.Recording.Hertz().begin(), read.Recording.Hertz().end());
        const TRecording r = AsFrequency(std::move(read.Recording), content);
        QCOMPARE(r.Count(), std::size_t(values.size()));
        for (int i = 0; i < values.size(); ++i) {
            QVERIFY2(std::fabs(r.Hertz()[i] - values[i]) <= 1e-12 * std::fabs(values[i]), qPrintable(QString::number(i)));
            QCOMPARE(r.Seconds(i), 2.0 * i);
        }
        if (content == TPlainContent::Phase) {
            // The analyser's own steps, to the last bit.
            const std::vector<double> steps = FrequencyFromPhase(asRead, 2);
            QVERIFY(std::equal(steps.begin(), steps.end(), r.Hertz().begin(), r.Hertz().end()));
            QVERIFY(r.Holes.empty());
        }
        QCOMPARE(r.Fractional, fractional);
        QCOMPARE(r.PhaseJoined, std::uint64_t(joined));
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
