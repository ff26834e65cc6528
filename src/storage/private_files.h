#pragma once

// What tavri keeps for itself (settings, session, state, drafts, versions,
// the hand-over socket's folder) is the user's alone: folders 0700, files
// 0600, whatever the umask. Older installs made them with the umask's
// modes; they are narrowed at start. QtCore only.

#include <QString>
#include <QStringList>

inline constexpr unsigned PRIVATE_DIR_MODE = 0700;
inline constexpr unsigned PRIVATE_FILE_MODE = 0600;

// Creates the folder and its missing parents, each 0700; narrows the folder
// itself to 0700 when it stands and is the user's. Fails when something
// other than a folder stands in the way.
bool ensure_private_dir(const QString& path, QString* error = nullptr);

// Narrows the file (0600) and its folder (0700), where they are the user's;
// a link is not followed. For files another library wrote (QSettings).
void make_private(const QString& file_path);

// Narrows `dir` and everything under it: folders to 0700, files to 0600.
// Links are not followed; entries of another user are left alone. Returns
// how many entries changed.
int tighten_private_tree(const QString& dir);

// The folders tavri keeps for itself: its data folder and its settings'.
QStringList own_folders();

// tighten_private_tree() of each of own_folders(); returns how many changed.
int tighten_own_folders();

// Why a folder may not hold what only the user may reach (a socket): it is
// not a folder, belongs to someone else, or others may write in it. Empty
// when it is fit; links are followed, as a connect follows them.
QString private_dir_problem(const QString& path);
