// Feeds arbitrary bytes to Kitdrop's package reader as its own file. Whatever the input, the
// reader must not crash, read outside the file or allocate beyond it, and every member it hands
// to the sink must carry a safe name and exactly its table size in bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/kitdrop/package.h"

namespace {

class CheckingSink : public MemberSink {
  public:
    explicit CheckingSink(const PackageIndex& index) : index_(index) {}
    bool Begin(const std::string& name, bool) override {
        if (!IsSafeMemberName(name) || name != index_.Name(member_)) std::abort();
        bytes_ = 0;
        return true;
    }
    bool Write(const void*, std::size_t size) override {
        bytes_ += size;
        return true;
    }
    bool Commit() override {
        if (bytes_ != index_.entries[member_].dwSize) std::abort();
        ++member_;
        return true;
    }
    void Abort() override {}

  private:
    const PackageIndex& index_;
    std::size_t member_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryPackageSource source(std::span<const std::uint8_t>(data, size));
    PackageIndex index;
    if (ReadPackageIndex(source, &index) != KitdropFailure::None) return 0;
    if (index.entries.empty()) std::abort();
    for (const auto& e : index.entries)
        if (std::uint64_t{e.dwOffset} + e.dwSize > size) std::abort();
    CheckingSink sink(index);
    (void)ExtractMembers(source, index, sink);
    return 0;
}
