#pragma once
// Pieces of the log file writer that tests reach directly.
#include <string>

// The file a name stands for once symbolic links are followed (it need not
// exist); error is set, and the result empty, for a loop or unreadable link.
std::string FollowLinks(const std::string &fileName, int &error);

// How the writer's temporary files beside target begin; six random
// characters follow.
std::string TemporaryPrefix(const std::string &target);

// Removes temporary files of writers that are gone from beside target.
void RemoveStaleTemporaries(const std::string &target);
