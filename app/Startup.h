#pragma once
#include <QStringList>

#include <optional>

class QApplication;

// Answers --help and --version, and refuses to start without a display the
// window could use; both before Qt is brought up, which would abort instead.
// Returns the exit code when the program should end here.
std::optional<int> AnswerCommandLine(int argc, char **argv);

// The recordings named on the command line, made absolute; none, with a
// line on stderr, when an option is left that neither the program nor Qt took.
std::optional<QStringList> FilesToOpen(const QApplication &application);

// Name, version and Qt's own texts in Japanese, as the window's are.
void SetUpApplication(QApplication &application);

// Installs Qt's Japanese translations (qtbase_ja); false when they are not
// installed.
bool LoadQtJapanese(QApplication &application);
