#pragma once
// File steps that the log writer, the journal and the recorder's file share.
#include <string>
#include <string_view>

// The folder that path names its file in: "." for a bare name.
std::string FolderOf(const std::string &path);

// Writes all of data, going on after a short write or a signal; false, with
// errno set, on the first error.
bool WriteAll(int fd, std::string_view data);

// Syncs a folder, so that a name just made or changed in it survives a power
// cut. A folder that cannot be opened is left as it is.
void SyncFolder(const std::string &folder);
