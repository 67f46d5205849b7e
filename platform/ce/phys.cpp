// The handheld's fixed virtual addresses: the device model's memory map (device_model.h), each
// area backed by a file of the state folder mapped shared, so every handheld process sees the
// same flash, pages, registers and screen.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/core/le.h"

namespace {

// One file mapped shared. Both fields stay null and zero when the file cannot be opened or is
// empty.
struct Mapping {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// An area of the map with the bytes behind it.
struct Placed {
    // Points at the area's entry in the model's memory map.
    const ce::MemoryArea* area;
    // The file's mapping plus the area's file offset, so byte 0 of this is the byte at the area's
    // base address.
    std::uint8_t* bytes;
    // The length actually placed, which can be smaller than the file when a window or explicit
    // size applies.
    DWORD size;
};

// The process-wide mapping state. `lock` guards remapping; `bytes` guards block copies.
struct Memory {
    std::mutex lock;
    // Block reads and writes of the memory areas: the threads of one process see each other's
    // whole (another process may see a write half done, as a device's bus master would).
    std::mutex bytes;
    // The state folder and model that the current mappings were made for. A change in either
    // triggers a remap.
    std::filesystem::path dir;
    const ce::DeviceModel* model = nullptr;
    bool mapped = false;
    // One mapping per file name, shared by every area placed on that file.
    std::map<std::string, Mapping> files;
    std::vector<Placed> areas;
};

// Allocated once and never freed, so no destructor runs at process exit.
Memory& M() {
    static auto* m = new Memory;
    return *m;
}

// The descriptor is closed right after mmap, and a shared mapping stays valid without it. An empty
// or unopenable file gives an empty Mapping.
Mapping MapFile(const std::filesystem::path& path, bool writable) {
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    Mapping m;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size),
                         writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            m.data = static_cast<std::uint8_t*>(p);
            m.size = static_cast<std::size_t>(st.st_size);
        }
    }
    ::close(fd);
    return m;
}

// Leaves Memory as if nothing were mapped. The next Mapped() places everything again.
void UnmapAll(Memory& m) {
    for (auto& [name, f] : m.files)
        if (f.data) ::munmap(f.data, f.size);
    m.files.clear();
    m.areas.clear();
    m.mapped = false;
}

// Places the model's areas on the files of the state folder. A file is mapped writable when any
// area on it is writable; an area its file cannot hold is left out.
void Place(Memory& m) {
    // Without a state folder or an installed model, no area is placed and every access faults.
    if (m.dir.empty() || !m.model) return;
    std::map<std::string, bool> writable;
    // Writability is ORed over the areas of a file. Two areas on one file, one of them writable,
    // get a read-write mapping.
    for (const auto& a : m.model->MemoryMap()) writable[a.file] = writable[a.file] || a.writable;
    for (const auto& [name, w] : writable) m.files[name] = MapFile(m.dir / name, w);
    for (const auto& a : m.model->MemoryMap()) {
        const Mapping& f = m.files[a.file];
        // The area is skipped when its file did not map or its offset lies at or past the file's
        // end.
        if (!f.data || a.fileOffset >= f.size) continue;
        const std::size_t room = f.size - a.fileOffset;
        // The size is the explicit size if set, else the window capped at what the file holds,
        // else the rest of the file. For example, a 4096-byte file at offset 1024 has room 3072; a
        // window of 2048 gives 2048, and no window gives 3072.
        const std::size_t size = a.size      ? a.size
                                 : a.window ? std::min<std::size_t>(room, a.window)
                                            : room;
        // The second check keeps base plus size within the 32-bit space. A base of 0xFFFFF000
        // allows at most 0x1000 bytes.
        if (size > room || size > 0xFFFFFFFFu - a.base + 1ull) continue;
        m.areas.push_back({&a, f.data + a.fileOffset, static_cast<DWORD>(size)});
    }
}

// The mappings of the current state folder and model (made on first use).
Memory& Mapped() {
    // The lock covers the comparison and remapping. A new state folder or a differently installed
    // model, compared by pointer, discards all old mappings first.
    Memory& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    auto dir = ce::StateDir();
    auto* model = ce::InstalledDeviceModel();
    if (m.mapped && dir == m.dir && model == m.model) return m;
    UnmapAll(m);
    m.dir = dir;
    m.model = model;
    m.mapped = true;
    Place(m);
    return m;
}

// Logs to the debug output and sets ERROR_NOACCESS. It returns false so callers can `return
// Fault(...)` directly.
bool Fault(const char* what, DWORD address, DWORD length) {
    char line[128];
    std::snprintf(line, sizeof line, "access fault: %s at 0x%08X, %u bytes\r\n", what, address,
                  length);
    OutputDebugStringA(line);
    SetLastError(ERROR_NOACCESS);
    return false;
}

const Placed* FindIn(const Memory& m, DWORD address, DWORD length) {
    // In 64 bits, 0xFFFFFFFC plus 8 is 0x100000004, which lies past every area instead of wrapping
    // to a low address.
    const std::uint64_t first = address;
    const std::uint64_t end = first + length;  // no wrap in 64 bits
    // The first area holding the whole range wins. A range crossing from one area into the next
    // matches neither.
    for (const auto& p : m.areas)
        if (first >= p.area->base && end <= std::uint64_t{p.area->base} + p.size) return &p;
    return nullptr;
}

ce::PhysArea Describe(const Placed& p) {
    return ce::PhysArea{p.area->kind, p.area->base, p.size, p.area->writable};
}

// The caller has already checked through FindIn that a 4-byte word at `address` lies inside `p`.
std::uint32_t* RegisterAt(const Placed& p, DWORD address) {
    return reinterpret_cast<std::uint32_t*>(p.bytes + (address - p.area->base));
}

}  // namespace

namespace ce {

std::optional<PhysArea> FindArea(DWORD address, DWORD length) {
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, length);
    if (!p) return std::nullopt;
    return Describe(*p);
}

bool PhysRead(DWORD address, std::span<std::uint8_t> out) {
    // Only lengths that fit a DWORD are accepted.
    if (out.size() > 0xFFFFFFFFu) return Fault("read", address, 0xFFFFFFFFu);
    const auto length = static_cast<DWORD>(out.size());
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, length);
    if (!p) return Fault("read", address, length);
    // Registers, and aligned 4-byte flash reads, go through Read32 so that flash identifier words
    // and atomic register loads apply. A register read of any other width faults.
    if (p->area->kind == AreaKind::Registers ||
        (p->area->kind == AreaKind::Flash && length == 4 && address % 4 == 0)) {
        if (length != 4) return Fault("read of a register not 32 bits wide", address, length);
        DWORD v;
        if (!Read32(address, &v)) return false;
        // Stores the value in little-endian byte order, as Read32 read it.
        le::Put32(out.data(), v);
        return true;
    }
    // A zero-length read succeeds without copying, but only at an address inside an area.
    if (length) {
        // One lock per process, so a thread never sees another thread's block copy half done.
        std::lock_guard<std::mutex> g(m.bytes);
        std::memcpy(out.data(), p->bytes + (address - p->area->base), length);
    }
    return true;
}

bool PhysWrite(DWORD address, std::span<const std::uint8_t> data) {
    if (data.size() > 0xFFFFFFFFu) return Fault("write", address, 0xFFFFFFFFu);
    const auto length = static_cast<DWORD>(data.size());
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, length);
    if (!p) return Fault("write", address, length);
    // An aligned 4-byte flash write goes to Write32 before the writable check, so read-only flash
    // still receives its commands.
    if (p->area->kind == AreaKind::Flash && length == 4 && address % 4 == 0)
        return Write32(address, le::Get32(data.data()));
    // Block writes to read-only areas fault here; aligned register writes of 4 bytes go on to
    // Write32.
    if (!p->area->writable) return Fault("write to a read-only area", address, length);
    if (p->area->kind == AreaKind::Registers) {
        if (length != 4) return Fault("write of a register not 32 bits wide", address, length);
        return Write32(address, le::Get32(data.data()));
    }
    if (length) {
        std::lock_guard<std::mutex> g(m.bytes);
        std::memcpy(p->bytes + (address - p->area->base), data.data(), length);
    }
    return true;
}

// Only aligned 32-bit words are read. The address must lie wholly inside one placed area.
bool Read32(DWORD address, DWORD* value) {
    if (address % 4 != 0) return Fault("unaligned 32-bit read", address, 4);
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, 4);
    if (!p) return Fault("read", address, 4);
    if (p->area->kind == AreaKind::Flash && m.model) {
        // The flash answers its identifier words after a command, not its array.
        if (auto word = m.model->FlashWord(address - p->area->base)) {
            *value = *word;
            return true;
        }
    }
    // An atomic load of the raw bytes, which le::Get32 reads as little-endian.
    std::uint32_t raw = __atomic_load_n(RegisterAt(*p, address), __ATOMIC_SEQ_CST);
    *value = le::Get32(reinterpret_cast<const std::uint8_t*>(&raw));
    return true;
}

bool Write32(DWORD address, DWORD value) {
    if (address % 4 != 0) return Fault("unaligned 32-bit write", address, 4);
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, 4);
    if (!p) return Fault("write", address, 4);
    // Read-only flash takes writes only as commands. Writable flash falls through to a plain store
    // below.
    if (p->area->kind == AreaKind::Flash && !p->area->writable) {
        // A write to the flash is a command to it, or a fault.
        if (m.model && m.model->FlashCommand(address - p->area->base, value)) return true;
        return Fault("write to the flash that is no command of it", address, 4);
    }
    if (!p->area->writable) return Fault("write to a read-only area", address, 4);
    std::uint32_t* at = RegisterAt(*p, address);
    std::uint32_t raw;
    le::Put32(reinterpret_cast<std::uint8_t*>(&raw), value);
    // Under ClearOnOne, bits written as 1 are cleared and the rest are kept. A register holding
    // 0b1011 that is written 0b0010 becomes 0b1001.
    if (p->area->kind == AreaKind::Registers && p->area->write == RegisterWrite::ClearOnOne)
        __atomic_fetch_and(at, ~raw, __ATOMIC_SEQ_CST);
    else
        __atomic_store_n(at, raw, __ATOMIC_SEQ_CST);
    // After its own store, a SetLinked or ClearLinked register also sets or clears the same bits
    // in the register at `linked`. This happens only when that address lies in a register area.
    if (p->area->kind == AreaKind::Registers && (p->area->write == RegisterWrite::SetLinked ||
                                                 p->area->write == RegisterWrite::ClearLinked)) {
        const Placed* target = FindIn(m, p->area->linked, 4);
        if (target && target->area->kind == AreaKind::Registers) {
            std::uint32_t* levels = RegisterAt(*target, p->area->linked);
            if (p->area->write == RegisterWrite::SetLinked)
                __atomic_fetch_or(levels, raw, __ATOMIC_SEQ_CST);
            else
                __atomic_fetch_and(levels, ~raw, __ATOMIC_SEQ_CST);
        }
    }
    // The model hears of every register write after the stored value has taken effect.
    if (p->area->kind == AreaKind::Registers && m.model) m.model->RegisterWritten(address, value);
    return true;
}

// A span straight into the shared mapping, taken without the `bytes` lock. On a fault it is empty,
// with the fault already logged.
std::span<const std::uint8_t> FlashView(DWORD address, DWORD length) {
    Memory& m = Mapped();
    const Placed* p = FindIn(m, address, length);
    if (!p || p->area->kind != AreaKind::Flash) {
        Fault("flash view", address, length);
        return {};
    }
    return {p->bytes + (address - p->area->base), length};
}

// Drops all mappings. The next access maps the current state folder and model afresh.
void ResetForTesting() {
    Memory& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    UnmapAll(m);
}

}  // namespace ce
