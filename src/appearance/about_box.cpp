/*
 * Defines a plain dialog and its global pointer, initially null.
 */
#include "appearance/about_box.h"

TAboutBox* AboutBox = nullptr;

// A non-null parent deletes this dialog along with itself.
TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {}
