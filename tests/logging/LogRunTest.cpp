#include "Boxes.h"
#include "Protocol.h"
#include "Pty.h"
#include "Unit1.h"
#include "UnitState.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Clock = std::chrono::steady_clock;

std::string Record(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08d,%04d,0000,0001,0000,\r\n", n, n % 1024);
    return text;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct TLogFixture {
    TTestPty Pty;
    TForm1 Form;
    QTemporaryDir Dir;
    TLogFixture()
    {
        Port = std::make_unique<TCommPort>();
        OpenCounterPort(*Port, Pty.SlavePath);
        Connected = 1;
    }
    ~TLogFixture() { ResetUnitState(); }

    QString File(const QString &name) const { return Dir.path() + "/" + name; }
    // One record through a real tick; returns the frequency text it showed.
    void Show(const std::string &record)
    {
        Pty.Send(record);
        const auto end = Clock::now() + std::chrono::seconds(2);
        while (!Port->InputWaiting() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Form.Timer1Timer();
    }
    QByteArray Lines(std::initializer_list<int> numbers) const
    {
        QByteArray all;
        for (int n : numbers)
            all += QByteArray::fromStdString(Record(n));
        return all;
    }
};

// Answers the save chooser when it appears: types a name, or cancels.
class TChooserAnswer : public QObject {
public:
    TChooserAnswer(const QString &typed, bool accept) : Typed(typed), Accept(accept)
    {
        Timer.setInterval(10);
        connect(&Timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            Timer.stop();
            Offered = dialog->selectedFiles().value(0);
            Filter = dialog->selectedNameFilter();
            Filters = dialog->nameFilters();
            if (!Accept) {
                dialog->reject();
                return;
            }
            auto *edit = dialog->findChild<QLineEdit *>("fileNameEdit");
            edit->setText(Typed);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        Timer.start();
    }
    QString Offered, Filter;
    QStringList Filters;

private:
    QString Typed;
    bool Accept;
    QTimer Timer;
};

} // namespace

class TLogRunTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetUnitState(); }

    void StartNoticesComeInOrder_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("notice");
        QTest::newRow("neither") << false << false << QString::fromUtf8("ログファイルが指定されていません。");
        QTest::newRow("no file") << false << true << QString::fromUtf8("ログファイルが指定されていません。");
        QTest::newRow("not connected") << true << false << QString::fromUtf8("接続されていません。");
    }
    void StartNoticesComeInOrder()
    {
        QFETCH(bool, file);
        QFETCH(bool, connected);
        QFETCH(QString, notice);
        TForm1 form;
        if (file)
            LogFileName = "/tmp/x.txt";
        Connected = connected ? 1 : 0;
        TBoxWatcher watcher;
        QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
        QCOMPARE(watcher.Seen.size(), 1);
        QCOMPARE(watcher.Seen[0].Text, notice);
        QCOMPARE(watcher.Seen[0].Caption, QString("Zelvimeter"));
        QCOMPARE(watcher.Seen[0].Icon, QMessageBox::NoIcon);
        QCOMPARE(Logging, 0);
        QVERIFY(!LogList);
        QVERIFY(form.BitBtn3->isEnabled());
    }

    void StartAndStopSetTheControls()
    {
        TLogFixture f;
        LogFileName = f.File("run.csv").toStdString();
        QTest::mouseClick(f.Form.BitBtn3, Qt::LeftButton);
        QCOMPARE(Logging, 1);
        QVERIFY(!f.Form.BitBtn3->isEnabled());
        QVERIFY(!f.Form.Edit2->isEnabled());
        QCOMPARE(f.Form.StatusText(), QString::fromUtf8("ログ中"));
        QTest::mouseClick(f.Form.BitBtn4, Qt::LeftButton);
        QCOMPARE(Logging, 0);
        QVERIFY(!LogList);
        QVERIFY(f.Form.BitBtn3->isEnabled());
        QVERIFY(f.Form.Edit2->isEnabled());
        QCOMPARE(f.Form.StatusText(), QString());
        QCOMPARE(ReadAll(f.File("run.csv")), QByteArray());
    }

    void StopWithoutARunDoesNothing()
    {
        TLogFixture f;
        LogFileName = f.File("never.txt").toStdString();
        f.Form.SetStatusText("keep");
        QTest::mouseClick(f.Form.BitBtn4, Qt::LeftButton);
        QVERIFY(!QFile::exists(f.File("never.txt")));
        QCOMPARE(f.Form.StatusText(), QString("keep"));
    }

    void FileHoldsEveryShownRecordAtInterval1()
    {
        TLogFixture f;
        LogFileName = f.File("run.txt").toStdString();
        f.Form.BitBtn3Click();
        QByteArray shown;
        for (int n = 1; n <= 20; ++n) {
            f.Show(Record(n));
            QCOMPARE(f.Form.StaticText1->text().remove('.').toInt(), n);
            shown += QByteArray::fromStdString(Record(n));
        }
        f.Form.BitBtn4Click();
        QCOMPARE(ReadAll(f.File("run.txt")), shown);
    }

    void IntervalAndCounterCarryAcrossRuns()
    {
        TLogFixture f;
        LogFileName = f.File("a.txt").toStdString();
        f.Form.Edit2->setValue(5);
        f.Form.BitBtn3Click();
        for (int n = 1; n <= 7; ++n)
            f.Show(Record(n));
        f.Form.BitBtn4Click();
        QCOMPARE(ReadAll(f.File("a.txt")), f.Lines({5}));
        LogFileName = f.File("b.txt").toStdString();
        f.Form.BitBtn3Click();
        for (int n = 101; n <= 108; ++n)
            f.Show(Record(n));
        f.Form.BitBtn4Click();
        QCOMPARE(ReadAll(f.File("b.txt")), f.Lines({103, 108}));
    }

    void RecordsNotShownAreNotCounted()
    {
        TLogFixture f;
        LogFileName = f.File("run.txt").toStdString();
        f.Form.Edit2->setValue(2);
        f.Form.BitBtn3Click();
        f.Show(Record(1));
        f.Form.CheckBox2->setChecked(true);
        f.Show(Record(2));
        f.Form.CheckBox2->setChecked(false);
        f.Show("0000100,0512,0000,0001,0000,\r\n"); // 30 bytes
        QVERIFY_THROWS_EXCEPTION(TConversionError, f.Show("0000x003,0512,0000,0001,0000,\r\n"));
        f.Show(Record(4));
        f.Form.BitBtn4Click();
        QCOMPARE(ReadAll(f.File("run.txt")), f.Lines({4}));
    }

    void FailedStopKeepsTheRunForARetry()
    {
        TLogFixture f;
        LogFileName = f.File("gone/run.txt").toStdString();
        f.Form.BitBtn3Click();
        for (int n = 1; n <= 3; ++n)
            f.Show(Record(n));
        TBoxWatcher watcher;
        QTest::mouseClick(f.Form.BitBtn4, Qt::LeftButton);
        QCOMPARE(watcher.Seen.size(), 1);
        QCOMPARE(watcher.Seen[0].Caption, QString("Zelvixora"));
        QVERIFY(watcher.Seen[0].Text.contains(f.File("gone/run.txt")));
        QVERIFY(watcher.Seen[0].Text.contains(QString::fromUtf8(std::strerror(ENOENT))));
        QCOMPARE(Logging, 1);
        QCOMPARE(f.Form.StatusText(), QString::fromUtf8("ログ中"));
        QVERIFY(!f.Form.BitBtn3->isEnabled());
        f.Show(Record(4));
        LogFileName = f.File("run.txt").toStdString();
        QTest::mouseClick(f.Form.BitBtn4, Qt::LeftButton);
        QCOMPARE(Logging, 0);
        QCOMPARE(ReadAll(f.File("run.txt")), f.Lines({1, 2, 3, 4}));
    }

    void ClosingDuringARunWritesTheLog()
    {
        TLogFixture f;
        f.Form.show();
        LogFileName = f.File("run.txt").toStdString();
        f.Form.BitBtn3Click();
        f.Show(Record(9));
        f.Pty.Drain(20);
        QVERIFY(f.Form.close());
        QCOMPARE(ReadAll(f.File("run.txt")), f.Lines({9}));
        QCOMPARE(Logging, 0);
        QCOMPARE(QByteArray::fromStdString(f.Pty.Drain()), QByteArray("f"));
    }

    void ClosingKeepsTheWindowWhenTheLogCannotBeWritten()
    {
        TLogFixture f;
        f.Form.show();
        LogFileName = f.File("gone/run.txt").toStdString();
        f.Form.BitBtn3Click();
        f.Show(Record(9));
        TBoxWatcher watcher;
        QVERIFY(!f.Form.close());
        QCOMPARE(watcher.Seen.size(), 1);
        QCOMPARE(watcher.Seen[0].Icon, QMessageBox::Critical);
        QVERIFY(f.Form.isVisible());
        QCOMPARE(Logging, 1);
        // The counter was not stopped either: the operator can carry on.
        QCOMPARE(QByteArray::fromStdString(f.Pty.Drain()), QByteArray());
        LogFileName = f.File("run.txt").toStdString();
        QVERIFY(f.Form.close());
        QCOMPARE(ReadAll(f.File("run.txt")), f.Lines({9}));
    }

    void ChooserSetsTheFileName()
    {
        QTemporaryDir dir;
        TForm1 form;
        {
            TChooserAnswer answer(dir.path() + "/first", true);
            QTest::mouseClick(form.BitBtn5, Qt::LeftButton);
            QCOMPARE(answer.Filters, (QStringList{"csv (*.csv)", "txt (*.txt)"}));
            QCOMPARE(answer.Filter, QString("csv (*.csv)"));
        }
        // Without a suffix the default one is added.
        QCOMPARE(QString::fromStdString(LogFileName), dir.path() + "/first.txt");
        {
            TChooserAnswer answer(QString(), false);
            form.BitBtn5Click();
            QCOMPARE(answer.Offered, dir.path() + "/first.txt");
        }
        QCOMPARE(QString::fromStdString(LogFileName), dir.path() + "/first.txt");
        {
            // An existing file is taken without an overwrite prompt.
            QFile existing(dir.path() + "/old.csv");
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.close();
            TChooserAnswer answer(dir.path() + "/old.csv", true);
            form.BitBtn5Click();
        }
        QCOMPARE(QString::fromStdString(LogFileName), dir.path() + "/old.csv");
    }
};

QTEST_MAIN(TLogRunTest)
#include "LogRunTest.moc"
