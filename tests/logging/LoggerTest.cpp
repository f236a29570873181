#include "Logger.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Record n of a run: unique, 31 bytes with CR LF, like the counter's.
std::string Record(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08d,%04d,0000,0001,0000;\r\n", n, n % 1024);
    return text;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

QStringList FolderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A file size limit makes writes fail even for root, as a full disk would.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Saved);
        OldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Saved);
        signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Saved{};
    void (*OldHandler)(int);
};

} // namespace

class TLoggerTest : public QObject {
    Q_OBJECT
private slots:
    void StoresEveryNthRecord_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("counterAtStart");
        QTest::addColumn<int>("records");
        QTest::addColumn<QList<int>>("stored");
        QTest::newRow("interval 1") << 1 << 0 << 4 << QList<int>{1, 2, 3, 4};
        QTest::newRow("interval 3 fresh") << 3 << 0 << 10 << QList<int>{3, 6, 9};
        QTest::newRow("carried counter 2 of 5") << 5 << 2 << 9 << QList<int>{3, 8};
        QTest::newRow("counter past a lowered interval") << 2 << 4 << 3 << QList<int>{1, 3};
        QTest::newRow("largest interval") << 32000 << 31998 << 3 << QList<int>{2};
    }
    void StoresEveryNthRecord()
    {
        QFETCH(int, interval);
        QFETCH(int, counterAtStart);
        QFETCH(int, records);
        QFETCH(QList<int>, stored);
        TLogList list;
        std::int32_t counter = counterAtStart;
        QList<int> got;
        for (int n = 1; n <= records; ++n)
            if (LogRecordStep(list, counter, interval, Record(n)))
                got << n;
        QCOMPARE(got, stored);
        QCOMPARE(list.Count(), size_t(stored.size()));
        for (int i = 0; i < stored.size(); ++i)
            QCOMPARE(std::string(list.At(i)), Record(stored[i]).substr(0, 29));
    }

    void CounterCarriesAcrossRuns()
    {
        // Interval 5, a run stopped with the counter at 2; the next run
        // stores its 3rd record.
        std::int32_t counter = 0;
        auto first = std::make_unique<TLogList>();
        for (int n = 1; n <= 7; ++n)
            LogRecordStep(*first, counter, 5, Record(n));
        QCOMPARE(first->Count(), size_t(1));
        QCOMPARE(counter, 2);
        first.reset();
        TLogList second;
        for (int n = 101; n <= 103; ++n)
            LogRecordStep(second, counter, 5, Record(n));
        QCOMPARE(second.Count(), size_t(1));
        QCOMPARE(std::string(second.At(0)), Record(103).substr(0, 29));
    }

    void KeepsRecordsAcrossBlocks()
    {
        TLogList list;
        const size_t count = TLogList::RecordsPerBlock * 2 + 3;
        for (size_t n = 0; n < count; ++n)
            list.Add(Record(static_cast<int>(n)).substr(0, 29));
        QCOMPARE(list.Count(), count);
        for (size_t n : {size_t(0), TLogList::RecordsPerBlock - 1, TLogList::RecordsPerBlock, count - 1})
            QCOMPARE(std::string(list.At(n)), Record(static_cast<int>(n)).substr(0, 29));
    }

    void WritesTheFileByteExact()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/run.csv";
        TLogList list;
        QByteArray expected;
        for (int n = 1; n <= 1000; ++n) {
            list.Add(Record(n).substr(0, 29));
            expected += QByteArray::fromStdString(Record(n).substr(0, 29)) + "\r\n";
        }
        WriteLogFile(list, path.toStdString());
        const QByteArray got = ReadAll(path);
        QCOMPARE(got.size(), 1000 * 31);
        QCOMPARE(got, expected);
        QCOMPARE(FolderEntries(dir.path()), QStringList{"run.csv"});
    }

    void EmptyRunOverwritesWithAnEmptyFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/run.txt";
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous contents\r\n");
        }
        WriteLogFile(TLogList(), path.toStdString());
        QCOMPARE(ReadAll(path), QByteArray());
    }

    void KeepsTheModeOfTheFileItReplaces()
    {
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/run.txt").toStdString();
        QFile old(QString::fromStdString(path));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QCOMPARE(chmod(path.c_str(), 0640), 0);
        WriteLogFile(TLogList(), path);
        struct stat st;
        QCOMPARE(stat(path.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));

        const std::string fresh = (dir.path() + "/new.txt").toStdString();
        const mode_t mask = umask(022);
        WriteLogFile(TLogList(), fresh);
        umask(mask);
        QCOMPARE(stat(fresh.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
    }

    void FailedWriteNamesFileAndReason_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << "missing" << QString::fromUtf8(std::strerror(ENOENT));
        QTest::newRow("disk full") << "full" << QString::fromUtf8(std::strerror(EFBIG));
        QTest::newRow("name is a folder") << "folder" << QString::fromUtf8(std::strerror(EISDIR));
        QTest::newRow("no name") << "empty" << QString::fromUtf8(std::strerror(ENOENT));
    }
    void FailedWriteNamesFileAndReason()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.path() + "/log.txt";
        TLogList list;
        for (int n = 0; n < 2000; ++n)
            list.Add(Record(n));
        std::unique_ptr<TFileSizeLimit> limit;
        if (kind == "missing")
            path = dir.path() + "/gone/log.txt";
        else if (kind == "full")
            limit = std::make_unique<TFileSizeLimit>(4096);
        else if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir("log.txt"));
        else
            path.clear();
        try {
            WriteLogFile(list, path.toStdString());
            QFAIL("write reported success");
        } catch (const TFileError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(path), qPrintable(message));
            QVERIFY2(message.contains(reason), qPrintable(message));
        }
        limit.reset();
        // No temporary file is left behind.
        const QStringList left = FolderEntries(dir.path());
        QVERIFY2(left.isEmpty() || left == QStringList{"log.txt"}, qPrintable(left.join(",")));
    }

    void FailedWriteLeavesTheOldFileWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/log.txt";
        TLogList small;
        small.Add(Record(1));
        WriteLogFile(small, path.toStdString());
        const QByteArray before = ReadAll(path);

        TLogList big;
        for (int n = 0; n < 5000; ++n)
            big.Add(Record(n));
        {
            TFileSizeLimit limit(64 * 1024);
            QVERIFY_THROWS_EXCEPTION(TFileError, WriteLogFile(big, path.toStdString()));
        }
        QCOMPARE(ReadAll(path), before);
        QCOMPARE(FolderEntries(dir.path()), QStringList{"log.txt"});

        // The same records go out whole once the disk has room.
        WriteLogFile(big, path.toStdString());
        QCOMPARE(ReadAll(path).size(), 5000 * 31);
    }
};

QTEST_APPLESS_MAIN(TLoggerTest)
#include "LoggerTest.moc"
