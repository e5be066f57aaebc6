#pragma once
#include <string>

class Bitmap;

// Decodes the picture at path (UTF-8) into bitmap as 24-bit BGR; the decoder is
// chosen from the content, and only a regular file is read. A picture whose
// 24-bit rows would exceed 512 MiB is refused from its header, before it is
// decoded. False on any failure, and the bitmap is then exactly as it was: a
// picture is handed over only once complete. Never throws, and prints nothing:
// a broken picture is a failed load.
// Of an animated picture, the first frame is taken.
bool LoadImageFile(const std::string& path, Bitmap* bitmap);
