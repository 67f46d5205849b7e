// The location rule of the library's files: "\Storage Card\<name>" first, then "<folder>\<name>".
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace linkprobe {

// Writes (creates or replaces) the file `name` by the rule: false when it opens in neither place
// or the write fails. An empty folder is no place.
bool WriteByRule(const char* folder, const char* name, std::string_view bytes);
// Reads it by the rule, at most `limit` bytes.
bool ReadByRule(const char* folder, const char* name, std::string* bytes, DWORD limit);
// Copies `folder` into a 200-byte field when it fits the rule's paths (at most 186
// characters); false (the field untouched) otherwise.
bool CopyFolder(char (&field)[200], const char* folder);

}  // namespace linkprobe
