// Loading a handheld module (an agent DLL) from a private copy of its file.
//
// The copy is what gets mapped, so the handheld file can be replaced or deleted while the module
// is loaded, and a replaced file is loaded afresh (a second copy) when its owner asks again. A
// module stays loaded until its owner process ends: an agent's windows and state may outlive the
// call that created them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ce {

class Module {
  public:
    // Copies `hostFile` into `copyDir` and loads the copy; null with a message when it cannot.
    static std::unique_ptr<Module> LoadPrivateCopy(const std::filesystem::path& hostFile,
                                                   const std::filesystem::path& copyDir,
                                                   std::string* error);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // A function that this module defines and exports itself (never a symbol it imports, nor one
    // of its data objects); null when none.
    void* Export(const std::string& name) const;
    // Whether the handheld file is no longer the one this module was loaded from.
    bool SourceChanged(const std::filesystem::path& hostFile) const;

  private:
    Module() = default;
    void* handle_ = nullptr;
    std::string copyPath_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = 0;
    std::int64_t mtime_ = 0;
};

}  // namespace ce
