// String tables, dialog templates and per-language resource modules.
//
// A program registers its built-in strings and dialog templates in code at start-up. A resource
// module is a UTF-8 text file, chosen at run time (for example by a language setting), whose
// entries override the built-in ones of the same id once the module is made the resource handle;
// ids it does not hold keep their built-in entry. The format:
//
//     # comment lines start with '#' or ';'
//     [strings]
//     128 = Connect your device ...\n(escapes: \n \r \t \\ \"; or the whole value in quotes)
//     [dialog 136]
//     caption = Caution
//     rect = 0 0 220 120                 (x y width height, dialog units)
//     style = popup                      (popup, the default, or child)
//     control = static 1069 7 7 206 18 "The procedure CANNOT proceed ..."
//     control = button 2 85 98 50 14 "OK" default
//
// A control line is: kind id x y width height "text" flags. Kinds: static, button, checkbox,
// radio, group, icon, progress, edit, listbox, combobox, listview (a report list-view), tabs.
// Flags: default, disabled, hidden, center, right, notify (a static that reports clicks),
// multiline, readonly, password, checked-manual (a check box that does not toggle itself).
// A dialog in a module replaces the built-in template of that id as a whole.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ui/ui.h"

namespace ui {

struct ResourceTable {
    std::map<UINT, std::u16string> strings;
    std::map<int, DialogTemplate> dialogs;
    bool operator==(const ResourceTable&) const = default;
};

// Built-in resources of the program.
void RegisterString(UINT id, std::u16string text);
void RegisterStrings(std::initializer_list<std::pair<UINT, std::u16string_view>> entries);
void RegisterDialogTemplate(DialogTemplate tpl);

// Reads a resource module. Null on failure, with `error` saying why ("line 12: ...") and
// GetLastError set (ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT).
HINSTANCE LoadResourceModule(const std::string& path, std::string* error = nullptr);
BOOL FreeResourceModule(HINSTANCE module);
// The handle the framework loads strings and templates through: a module, or the built-ins
// (GetModuleHandleW(nullptr)) when none is set. Freeing the module in use restores the built-ins.
void SetResourceHandle(HINSTANCE module);
HINSTANCE GetResourceHandle();

// Lookups through a handle (null: the current resource handle); a module falls back to the
// built-ins for ids it does not hold.
std::optional<std::u16string> FindString(HINSTANCE instance, UINT id);
std::optional<DialogTemplate> FindDialogTemplate(HINSTANCE instance, int id);
// The text of a string id through the current resource handle (empty when there is none).
std::u16string LoadText(UINT id);
std::string LoadTextA(UINT id);

// The file format.
bool ParseResourceText(std::string_view text, ResourceTable* out, std::string* error);
std::string FormatResourceText(const ResourceTable& table);

}  // namespace ui
