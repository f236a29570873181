#pragma once
// Journals of the runs a test starts go to a folder of the test's own,
// never the user's ~/.local/state.
#include <QByteArray>
#include <QTemporaryDir>

class TPrivateState {
public:
    TPrivateState() { qputenv("XDG_STATE_HOME", Dir.path().toUtf8()); }
    QString Folder() const { return Dir.path() + "/zelvixora"; }

private:
    QTemporaryDir Dir;
};
