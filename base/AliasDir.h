#pragma once
#include <string>

// The folder where "COMn" names may point at a particular device (a link
// the user, a udev rule or the simulator makes): $HOME/.zelvixora, or the
// user's home from the password file where HOME is not set.
std::string DefaultAliasDir();
