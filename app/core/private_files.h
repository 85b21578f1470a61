#pragma once

#include <QString>

namespace velmorix {

// What the app keeps about the person (message texts, the chat list, the
// unsent queue, the diagnostics log, preferences) is readable by them alone,
// whatever the umask: folders 0700, files 0600. Downloads are the person's
// own files and keep their umask.

// Makes the folder with any missing parents; the folder itself becomes
// owner-only. False when it cannot be made.
bool makePrivateDirectory(const QString &path);

// Creates an empty owner-only file where none exists, and takes the group's
// and others' rights from one that does. False when the file is not there
// afterwards.
bool makePrivateFile(const QString &path);

} // namespace velmorix
