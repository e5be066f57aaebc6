#pragma once
// Where the user keeps pictures, for the picture chooser to open in.
#include <QString>

#include <functional>

// XDG_PICTURES_DIR from user-dirs.dirs in the configuration folder
// (XDG_CONFIG_HOME, else ~/.config), as the XDG user-dirs rules write it: a
// quoted "$HOME/..." or absolute path; else ~/Pictures; a folder that does not
// exist is passed over, and home is the last resort. getenv: the environment.
QString PicturesFolder(const std::function<QString(const char*)>& getenv);
QString PicturesFolder(); // from the process environment
