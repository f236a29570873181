#include "ErrorBox.h"
#include "QuitSignals.h"
#include "Unit1.h"

#include <QApplication>

#include <exception>

namespace {

// Handlers catch their own errors; this is the last guard, so that no
// exception ever unwinds through Qt's event loop.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &error) {
            ShowErrorBox(QString::fromUtf8(error.what()));
        } catch (...) {
            ShowErrorBox(QStringLiteral("不明なエラー"));
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    try {
        TApplication application(argc, argv);
        application.setApplicationName(QStringLiteral("Zelvixora"));
        application.setApplicationVersion(QStringLiteral("1.0.0.0"));
        TForm1 form;
        bool quitting = false;
        WatchQuitSignals(&form, [&] {
            quitting = true;
            form.QuitOnSignal();
            QCoreApplication::exit(0);
        });
        // Runs an earlier program left unwritten are settled before the window is used.
        form.RecoverUnfinishedRuns();
        if (!quitting) {
            form.show();
            application.exec();
        }
    } catch (...) {
        // Start-up swallows anything that escapes; the exit code stays 0.
    }
    return 0;
}
