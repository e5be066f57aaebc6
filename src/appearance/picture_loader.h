#pragma once
#include <string>

class Bitmap;

// Decodes the picture at path (UTF-8) into bitmap as 24-bit BGR; the decoder is
// chosen from the content. False on any failure; a failure before the copy leaves
// the bitmap exactly as it was. Never throws.
bool LoadImageFile(const std::string& path, Bitmap* bitmap, int mode);
