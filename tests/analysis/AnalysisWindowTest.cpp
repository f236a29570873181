#include "AnalysisWindow.h"
#include "Connect.h"
#include "Pty.h"
#include "Samples.h"
#include "Unit1.h"
#include "UnitState.h"
#include "WiredPort.h"

#include <QAccessible>
#include <QSettings>
#include <QToolTip>
#include <QtTest>

#include <thread>
#include <unistd.h>
#include <qcustomplot.h>

namespace {

std::string RecordLine(long long hertz)
{
    char line[64];
    std::snprintf(line, sizeof line, "%08lld,0512,1023,0001,0256,\r\n", hertz);
    return line;
}

// The window's own reading of a figure, and what the accessibility bus gets.
QString Figure(const TAnalysisWindow &w, const QString &name)
{
    QLineEdit *edit = w.Figure(name);
    if (!edit)
        return QStringLiteral("<none>");
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(edit);
    if (!a || a->text(QAccessible::Name) != name)
        return QStringLiteral("<no accessible name>");
    return a->text(QAccessible::Value);
}

// The window restarted at 0.1 s and given the NBS14 readings, 0.1 s apart.
void AddNbs14(TAnalysisWindow &w, TFeed &feed)
{
    w.Restart(0.1);
    for (int i = 0; i < 9; ++i)
        w.Add(feed.Usual(i * 0.1, Nbs14[i]));
}

} // namespace

class TAnalysisWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("HOME").contains("home") && !qEnvironmentVariable("HOME").startsWith("/root"),
                 "the test must run with a private HOME");
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Zelvixora", "Zelvixora").clear();
    }
    void init() { ResetUnitState(); }
    void cleanup() { ResetUnitState(); }

    void OpensBesideTheDesignedControls()
    {
        TForm1 form;
        form.show();
        QCOMPARE(form.BitBtn6->text(), QString("グラフ"));
        QCOMPARE(form.BitBtn6->geometry(), QRect(306, 12, 65, 25));
        // Nothing designed sits under it.
        for (QWidget *w : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != form.BitBtn6 && !w->isWindow() && w->isVisible())
                QVERIFY2(!w->geometry().intersects(form.BitBtn6->geometry()), qPrintable(w->objectName()));
        QVERIFY(!form.AnalysisWindow1->isVisible());
        QTest::mouseClick(form.BitBtn6, Qt::LeftButton);
        QVERIFY(form.AnalysisWindow1->isVisible());
        QVERIFY(form.AnalysisWindow1->isWindow());
        QCOMPARE(form.AnalysisWindow1->windowTitle(), QString("Zelvix 解析"));
        form.AnalysisWindow1->close();
        QVERIFY(!form.AnalysisWindow1->isVisible());
        QVERIFY(form.isVisible());
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_G, Qt::ControlModifier);
        QVERIFY(form.AnalysisWindow1->isVisible());
    }

    void TickFeedsWhatTheDisplaysShow()
    {
        TForm1 form;
        TWiredPort wired;
        Connected = 1;
        const TSeries &series = form.AnalysisWindow1->Series();
        wired.Pty.Send(RecordLine(5000000));
        QTRY_COMPARE_WITH_TIMEOUT((form.Timer1Timer(), series.Count()), size_t(1), 3000);
        QCOMPARE(series.Hertz(0), 5000000.0);
        QCOMPARE(series.Volts(0, 1), ChannelVolts(1023));
        QCOMPARE(series.Record(0), std::string("05000000,0512,1023,0001,0256,"));
        // Two records before a tick: only the one shown is handed over.
        wired.Pty.Send(RecordLine(5000001) + RecordLine(5000002));
        QTRY_COMPARE_WITH_TIMEOUT((form.Timer1Timer(), series.Count()), size_t(2), 3000);
        QCOMPARE(series.Hertz(1), 5000002.0);
        QCOMPARE(form.StaticText1->text(), QString("05.000.002"));
        // Held: nothing reaches the series.
        form.CheckBox2->setChecked(true);
        wired.Pty.Send(RecordLine(5000003));
        QTest::qWait(100);
        form.Timer1Timer();
        form.Timer1Timer();
        QCOMPARE(series.Count(), size_t(2));
        form.CheckBox2->setChecked(false);
        // A record that is not a number reaches neither the displays nor the series.
        wired.Pty.Send("0500000X,0512,1023,0001,0256,\r\n");
        QTest::qWait(100);
        QVERIFY_THROWS_EXCEPTION(TConversionError, form.Timer1Timer());
        QCOMPARE(series.Count(), size_t(2));
    }

    void SettingsStartANewSeries_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<double>("tau0");
        QTest::newRow("prescaler off") << "prescaler" << 1.0;
        QTest::newRow("gate 0.1 s") << "short" << 0.1;
        QTest::newRow("gate 0.1 s and back to 1 s") << "short long" << 1.0;
    }
    void SettingsStartANewSeries()
    {
        QFETCH(QString, change);
        QFETCH(double, tau0);
        TForm1 form;
        TWiredPort wired;
        Connected = 1;
        TFeed feed;
        for (int i = 0; i < 5; ++i)
            form.AnalysisWindow1->Add(feed.Usual(i, 1000 + i));
        QCOMPARE(form.AnalysisWindow1->Series().Count(), size_t(5));
        for (const QString &step : change.split(' ')) {
            if (step == "prescaler")
                form.CheckBox1->setChecked(false);
            else if (step == "short")
                form.RadioButton1->setChecked(true);
            else
                form.RadioButton2->setChecked(true);
        }
        QCOMPARE(form.AnalysisWindow1->Series().Count(), size_t(0));
        QCOMPARE(form.AnalysisWindow1->Series().Statistics().Count, 0u);
        QCOMPARE(form.AnalysisWindow1->Series().Tau0(), tau0);
    }

    void ConnectStartsANewSeries()
    {
        TTestPty pty;
        QTemporaryDir aliases;
        QVERIFY(QFile::link(QString::fromStdString(pty.SlavePath), aliases.filePath("COM4")));
        TForm1 form(AliasOnlyResolver(aliases.path().toStdString()));
        TFeed feed;
        form.AnalysisWindow1->Add(feed.Usual(0, 1000));
        form.RadioButton1->setChecked(true);
        form.AnalysisWindow1->Add(feed.Usual(0, 1000));
        form.CheckBox3->setChecked(false);
        form.Edit1->setValue(4);
        // Play the counter: answer the identification request.
        std::thread counter([&pty] {
            std::string got;
            for (int i = 0; i < 100 && got.find('f') == std::string::npos; ++i)
                got += pty.Drain(50);
            pty.Send("KZELVIX 2.00\r\n");
        });
        QVERIFY(ConnectAndWait(form));
        counter.join();
        QCOMPARE(form.AnalysisWindow1->Series().Count(), size_t(0));
        QCOMPARE(form.AnalysisWindow1->Series().Tau0(), 1.0); // connecting selects 1 s
        form.BitBtn2Click();
    }

    void FiguresAreReadableByName()
    {
        TAnalysisWindow w;
        TFeed feed;
        AddNbs14(w, feed);
        w.Refresh();
        QCOMPARE(Figure(w, "count"), QString("9"));
        QCOMPARE(Figure(w, "mean"), QString("788.889"));
        QCOMPARE(Figure(w, "min"), QString("644.000"));
        QCOMPARE(Figure(w, "max"), QString("903.000"));
        QCOMPARE(Figure(w, "p2p"), QString("259.000"));
        QCOMPARE(Figure(w, "stddev"), QString("100.977"));
        QVERIFY(!Figure(w, "drift").startsWith("<"));
        QCOMPARE(Figure(w, "adev 0.1"), QString("91.22945"));
        QCOMPARE(Figure(w, "adev 0.2"), QString("85.95287"));
        QCOMPARE(Figure(w, "adev 0.4"), QString("27.63518"));
        QCOMPARE(Figure(w, "adev 0.8"), QString("<none>"));
        // Back to back: not approximate.
        QVERIFY(!AllTexts(w).contains("概算"));

        // A new series drops the rows of the old one.
        QTest::mouseClick(w.ResetButton, Qt::LeftButton);
        w.Refresh();
        QCOMPARE(Figure(w, "count"), QString("0"));
        QCOMPARE(Figure(w, "adev 0.1"), QString("<none>"));
        QCOMPARE(w.Series().Tau0(), 0.1);
    }

    void MissingRecordsMakeTheFigureApproximate()
    {
        TAnalysisWindow w;
        w.Restart(1.0);
        TFeed feed;
        const double seconds[] = {0, 1, 2, 5, 6, 7, 8, 12, 13};
        for (int i = 0; i < 9; ++i)
            w.Add(feed.Usual(seconds[i], 1000 + (i % 3)));
        w.Refresh();
        QVERIFY2(AllTexts(w).contains("概算 (欠測 2 箇所を含む)"), qPrintable(AllTexts(w)));
        QVERIFY(AllTexts(w).contains("欠測 2 箇所"));
    }

    void DrawsAtMostOncePerFrameAndNotWhileHidden()
    {
        TAnalysisWindow w;
        TFeed feed;
        for (int i = 0; i < 1000; ++i)
            w.Add(feed.Usual(i, 1000 + i % 10));
        QVERIFY(!w.FramePending());
        QCoreApplication::processEvents();
        QCOMPARE(w.Refreshes(), 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.Refreshes() >= 1);
        QTRY_VERIFY(!w.FramePending());
        const int before = w.Refreshes();
        // A burst of records between two frames is drawn once.
        for (int i = 1000; i < 2000; ++i)
            w.Add(feed.Usual(i, 1000 + i % 10));
        QVERIFY(w.FramePending());
        QCOMPARE(w.Refreshes(), before);
        QTRY_COMPARE(w.Refreshes(), before + 1);
        QTest::qWait(100);
        QCOMPARE(w.Refreshes(), before + 1);
        QCOMPARE(Figure(w, "count"), QString("2000"));
        w.hide();
        w.Add(feed.Usual(2000, 1000));
        QVERIFY(!w.FramePending());
    }

    void EnvelopeKeepsEveryExtreme()
    {
        TAnalysisWindow w;
        w.resize(800, 600);
        w.FollowButton->setChecked(false); // the whole series in view
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TFeed feed;
        TShownSample s = feed.Usual(0, 1000);
        const int count = 200000;
        for (int i = 0; i < count; ++i) {
            s.Steady = feed.Steady0 + std::chrono::milliseconds(100 * i);
            s.Hertz = i == 123457 ? 2000 : (i == 7 ? 10 : 1000 + i % 3);
            w.Add(s);
        }
        // The first frame lays the plot out; the columns follow its width from then on.
        w.Refresh();
        w.Refresh();
        QCPGraph *graph = w.FrequencyPlot->graph(0);
        const int columns = w.FrequencyPlot->axisRect()->width();
        QVERIFY2(graph->dataCount() <= 2 * columns + 4, qPrintable(QString::number(graph->dataCount())));
        double low = 1e9, high = -1e9;
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
            low = std::min(low, it->value);
            high = std::max(high, it->value);
        }
        QCOMPARE(low, 10.0);
        QCOMPARE(high, 2000.0);
        QVERIFY(w.FrequencyPlot->yAxis->range().contains(2000) && w.FrequencyPlot->yAxis->range().contains(10));
        QCOMPARE(w.VoltsPlot->xAxis->range(), w.FrequencyPlot->xAxis->range());

        // Few points: every one of them.
        TAnalysisWindow few;
        few.show();
        for (int i = 0; i < 10; ++i)
            few.Add(feed.Usual(i, 100 + i));
        few.Refresh();
        QCOMPARE(few.FrequencyPlot->graph(0)->dataCount(), 10);
        QCOMPARE(few.VoltsPlot->graph(3)->dataCount(), 10);
    }

    void FollowKeepsTheLatestMinute()
    {
        TAnalysisWindow w;
        w.show();
        TFeed feed;
        for (int i = 0; i <= 300; ++i)
            w.Add(feed.Usual(i, 1000));
        w.Refresh();
        QCOMPARE(w.FrequencyPlot->xAxis->range().upper, 300.0);
        QCOMPARE(w.FrequencyPlot->xAxis->range().lower, 240.0);
        // Zooming with the wheel takes the view; following stops.
        const QPoint centre = w.FrequencyPlot->axisRect()->rect().center();
        QWheelEvent wheel(centre, w.FrequencyPlot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.FrequencyPlot, &wheel);
        QVERIFY(!w.FollowButton->isChecked());
        const QCPRange zoomed = w.FrequencyPlot->xAxis->range();
        QVERIFY(zoomed.size() < 60);
        w.Add(feed.Usual(301, 1000));
        w.Refresh();
        QCOMPARE(w.FrequencyPlot->xAxis->range(), zoomed);
        w.FollowButton->setChecked(true);
        w.Refresh();
        QCOMPARE(w.FrequencyPlot->xAxis->range().upper, 301.0);
    }

    void CrosshairReadsThePointUnderTheMouse()
    {
        TAnalysisWindow w;
        w.resize(900, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TFeed feed;
        for (int i = 0; i < 60; ++i)
            w.Add(feed.Usual(i, 7000000 + i * 11, {i, 0, 0, 0}));
        w.Refresh();
        w.Refresh();
        QCustomPlot *plot = w.VoltsPlot;
        const QPoint at(int(plot->xAxis->coordToPixel(20.2)), plot->axisRect()->rect().center().y());
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(plot, &move);
        QTRY_VERIFY(QToolTip::isVisible());
        const QString tip = QToolTip::text();
        QVERIFY2(tip.contains("2026-12-16T12:00:20.000Z (20.000 s)") && tip.contains("7000220 Hz") &&
                     tip.contains(QString("CH1 %1 V").arg(ChannelVolts(20), 0, 'f', 3)),
                 qPrintable(tip));
        QVERIFY(w.FollowButton->isChecked()); // only looking takes no view
    }

    void RemembersItsPlace()
    {
        {
            TAnalysisWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(640, 520);
            w.move(50, 60);
            QTRY_COMPARE(w.size(), QSize(640, 520));
            w.close();
        }
        TAnalysisWindow again;
        QCOMPARE(again.size(), QSize(640, 520));
        // Within what a window frame adds.
        QVERIFY2((again.pos() - QPoint(50, 60)).manhattanLength() <= 8, qPrintable(QString("%1,%2").arg(again.pos().x()).arg(again.pos().y())));
    }

    void SavesTheSeriesAndTheTable()
    {
        QTemporaryDir dir;
        TAnalysisWindow w;
        TFeed feed;
        AddNbs14(w, feed);
        const QString series = dir.filePath("series.csv");
        const QString table = dir.filePath("adev.csv");
        w.SaveSeries(series);
        w.SaveAllan(table);
        QFile s(series);
        QVERIFY(s.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = s.readAll().split('\n');
        QCOMPARE(lines.size(), 11); // header, nine points, the empty end
        QCOMPARE(lines[1], QByteArray("2026-12-16T12:00:00.000Z,0.000,892,2.500,4.995,0.005,1.250,"
                                      "\"00000892,0512,1023,0001,0256,\"\r"));
        QFile t(table);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QVERIFY(t.readAll().contains("0.2,85.95287,"));

        // A file that cannot be written: the reason, and the old file whole.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        w.Add(feed.Usual(0.9, 700));
        bool threw = false;
        try {
            w.SaveSeries(series);
        } catch (const std::runtime_error &error) {
            threw = true;
            QVERIFY(QString::fromUtf8(error.what()).contains(series));
        }
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (geteuid() != 0) {
            QVERIFY(threw);
            QFile again(series);
            QVERIFY(again.open(QIODevice::ReadOnly));
            QCOMPARE(again.readAll().count('\n'), 10);
        }
        // A folder where the file should be.
        bool folder = false;
        try {
            w.SaveSeries(dir.path());
        } catch (const std::runtime_error &) {
            folder = true;
        }
        QVERIFY(folder);
        bool missing = false;
        try {
            w.SaveAllan(dir.filePath("no-such-folder/adev.csv"));
        } catch (const std::runtime_error &) {
            missing = true;
        }
        QVERIFY(missing);
    }

private:
    static QString AllTexts(const QWidget &w)
    {
        QStringList texts;
        for (QLabel *label : w.findChildren<QLabel *>())
            texts << label->text();
        return texts.join('\n');
    }
};

QTEST_MAIN(TAnalysisWindowTest)
#include "AnalysisWindowTest.moc"
