#include "Application.h"
#include "Startup.h"
#include "Unit1.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> exitCode = AnswerCommandLine(argc, argv))
        return *exitCode;
    try {
        TApplication application(argc, argv);
        if (!OnlyKnownArguments(application))
            return 2;
        SetUpApplication(application);
        TForm1 form;
        form.show();
        application.exec();
    } catch (...) {
        // Start-up swallows anything that escapes; the exit code stays 0.
    }
    return 0;
}
