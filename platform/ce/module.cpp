/*
 * Loads a module by copying its file under a name unique to this process and load, opening the
 * copy with dlopen, and deleting the copy at once. It records the source file's device, inode,
 * size and modification time as the copy was made. SourceChanged compares those four values
 * against a fresh stat of the same path. Export looks a name up with dlsym but returns it only
 * when the symbol is a function defined in the loaded copy itself.
 */
#include "platform/ce/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace ce {
namespace {

// Counts loads in this process. Together with the pid it gives each copy its own file name, so two
// loads never overwrite each other's copy, even when processes share copyDir.
std::atomic<unsigned> g_loads{0};

bool StatOf(const std::filesystem::path& p, struct stat* st) {
    return ::stat(p.c_str(), st) == 0;
}

// Nanoseconds since the epoch as one number, so a change in either field is seen. For example, 5 s
// and 7 ns gives 5000000007.
std::int64_t Mtime(const struct stat& st) {
    return st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
}

}  // namespace

std::unique_ptr<Module> Module::LoadPrivateCopy(const std::filesystem::path& hostFile,
                                                const std::filesystem::path& copyDir,
                                                std::string* error) {
    struct stat st {};
    if (!StatOf(hostFile, &st) || !S_ISREG(st.st_mode)) {
        if (error) *error = "no module file " + hostFile.string();
        return nullptr;
    }
    std::error_code ec;
    // The error is not checked here. If the directory cannot be made, copy_file fails and its own
    // error is reported.
    std::filesystem::create_directories(copyDir, ec);
    auto copy = copyDir /
                ("module-" + std::to_string(::getpid()) + "-" + std::to_string(g_loads++) + ".so");
    std::filesystem::copy_file(hostFile, copy, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        if (error) *error = "cannot copy " + hostFile.string() + ": " + ec.message();
        return nullptr;
    }
    // The identity of the file that was copied (it may have changed since the stat above).
    struct stat copied {};
    // Its result is unused: a failed stat leaves `copied` zeroed.
    StatOf(hostFile, &copied);
    void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // This runs whether or not dlopen succeeded, so a failed load also leaves nothing in copyDir.
    std::filesystem::remove(copy, ec);  // the mapping stays; nothing is left behind
    if (!handle) {
        const char* why = ::dlerror();
        if (error) *error = "cannot load " + hostFile.string() + ": " + (why ? why : "?");
        return nullptr;
    }
    std::unique_ptr<Module> m(new Module);
    m->handle_ = handle;
    m->copyPath_ = copy.string();
    // These four values are what SourceChanged compares later.
    m->dev_ = copied.st_dev;
    m->ino_ = copied.st_ino;
    m->size_ = copied.st_size;
    m->mtime_ = Mtime(copied);
    return m;
}

void* Module::Export(const std::string& name) const {
    // An empty name is refused before dlsym.
    if (name.empty()) return nullptr;
    void* sym = ::dlsym(handle_, name.c_str());
    if (!sym) return nullptr;
    // dlsym also finds what the module's own dependencies define, and the module's data as well
    // as its code; only the module's own functions are its exports.
    Dl_info info{};
    void* symbolEntry = nullptr;
    // dladdr1 with RTLD_DL_SYMENT also yields the ELF symbol entry. Four checks must all pass. The
    // file must be the copy, which rejects symbols of dependencies. The symbol must start exactly
    // at `sym`. The entry must be a function, which rejects data objects such as a module's tag.
    const bool found = ::dladdr1(sym, &info, &symbolEntry, RTLD_DL_SYMENT) != 0;
    const auto* entry = static_cast<const ElfW(Sym)*>(symbolEntry);
    if (!found || !info.dli_fname || copyPath_ != info.dli_fname || !entry ||
        info.dli_saddr != sym || ELF64_ST_TYPE(entry->st_info) != STT_FUNC)
        return nullptr;
    return sym;
}

bool Module::SourceChanged(const std::filesystem::path& hostFile) const {
    struct stat st {};
    // A path that can no longer be stat'ed counts as changed, which covers a deleted file.
    if (!StatOf(hostFile, &st)) return true;
    // A file that differs in any one of the four values is a different file, even when replaced in
    // place under the same name.
    return st.st_dev != dev_ || st.st_ino != ino_ || st.st_size != size_ || Mtime(st) != mtime_;
}

}  // namespace ce
