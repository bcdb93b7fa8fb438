#pragma once
// Showing a folder to the technician in the desktop's file manager: on Linux through xdg-open,
// started without a shell (OpenFolderPosix.cpp), on Windows through the shell's "open" of the
// folder (OpenFolderWin32.cpp).

#include <string>

// Asks the desktop to show folder (an absolute path), made first when it does not exist yet; does
// not wait for the file manager. "" once asked, else why it could not be.
std::string OpenFolder(const std::string& folder);

// The folder of the user's record file (records/RecordFile.h); "" when the system names none.
std::string RecordsFolder();
