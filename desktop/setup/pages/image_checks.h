// The checks an image or a ROM backup file passes before any page may use it: its header, and
// the byte sum of its payload against the header. A file that fails them is never sent to the
// handheld.
#pragma once

#include <string>

#include "desktop/setup/package/image_header.h"
#include "shared/device_records.h"

enum class ImageCheck { Ok, NoMemory, Missing, Corrupt };

// The package image that "setup.ini" names for this handheld: its path, asked for with a buffer
// that grows by 512 bytes while the path does not fit. Missing when "setup.ini" names none that
// exists, NoMemory when no buffer can be had.
ImageCheck FindPackageImagePath(const PdaInfo& pda, std::string* path);

// An update image: a valid header that is no backup's, and a payload whose byte sum equals the
// header's. The header is read into *header (also when it proves wrong).
bool CheckUpdateImage(const std::string& path, RomImageHeader* header);

// A ROM backup (or any image) to restore: a valid header and a payload whose byte sum equals the
// header's. *headerRead, when given, tells whether the header itself read as valid (a page shows
// it even when the payload then proves wrong).
bool CheckRestoreFile(const std::string& path, RomImageHeader* header, bool* headerRead = nullptr);
