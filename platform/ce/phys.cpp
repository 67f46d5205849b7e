// The handheld's fixed virtual addresses, backed by the state folder's files (mapped shared, so
// every handheld process sees the same flash, page, registers and screen).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/le.h"
#include "shared/device_records.h"

namespace {

struct Mapping {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct RegisterSlot {
    DWORD address;
    DWORD fileOffset;
    bool writable;
};
constexpr RegisterSlot kRegisters[] = {
    {kRegICMR, 0x0, true},    {kRegGPDR2, 0x4, true},   {kRegGPCR2, 0x8, true},
    {kRegGEDR0, 0xC, true},   {kRegGPLR0, 0x10, false}, {kRegGPLR1, 0x14, false},
    {kRegGPLR3, 0x18, false},
};

struct Memory {
    std::mutex lock;
    // Block reads and writes of the memory areas: the threads of one process see each other's
    // whole (another process may see a write half done, as a device's bus master would).
    std::mutex bytes;
    std::filesystem::path dir;
    bool mapped = false;
    Mapping flash, bootShared, frameBuffer, registers;
};

Memory& M() {
    static auto* m = new Memory;
    return *m;
}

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

void Unmap(Mapping& m) {
    if (m.data) ::munmap(m.data, m.size);
    m = {};
}

// The mappings of the current state folder (made on first use).
Memory& Mapped() {
    Memory& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    auto dir = ce::StateDir();
    if (m.mapped && dir == m.dir) return m;
    Unmap(m.flash);
    Unmap(m.bootShared);
    Unmap(m.frameBuffer);
    Unmap(m.registers);
    m.dir = dir;
    m.mapped = true;
    if (dir.empty()) return m;
    ce::DeviceState s(dir);
    m.flash = MapFile(s.FlashFile(), false);
    m.bootShared = MapFile(s.BootSharedFile(), true);
    m.frameBuffer = MapFile(s.FrameBufferFile(), true);
    m.registers = MapFile(s.RegisterFile(), true);
    return m;
}

bool Fault(const char* what, DWORD address, DWORD length) {
    char line[128];
    std::snprintf(line, sizeof line, "access fault: %s at 0x%08X, %u bytes\r\n", what, address,
                  length);
    OutputDebugStringA(line);
    SetLastError(ERROR_NOACCESS);
    return false;
}

// Where the bytes of a whole area live.
std::uint8_t* Backing(Memory& m, const ce::PhysArea& area) {
    switch (area.kind) {
        case ce::AreaKind::Flash:
            return m.flash.data + (area.base & 0x0FFFFFFFu);
        case ce::AreaKind::BootShared:
            return m.bootShared.data;
        case ce::AreaKind::FrameBuffer:
            return m.frameBuffer.data;
        case ce::AreaKind::Registers:
            for (const auto& r : kRegisters)
                if (r.address == area.base) return m.registers.data + r.fileOffset;
    }
    return nullptr;
}

std::optional<ce::PhysArea> FindIn(Memory& m, DWORD address, DWORD length) {
    const std::uint64_t first = address;
    const std::uint64_t end = first + length;  // no wrap in 64 bits
    auto inside = [&](std::uint64_t base, std::uint64_t size) {
        return size > 0 && first >= base && end <= base + size;
    };
    if (m.flash.data) {
        for (DWORD base : {kFlashCachedBase, kFlashUncachedBase})
            if (inside(base, m.flash.size))
                return ce::PhysArea{ce::AreaKind::Flash, base, static_cast<DWORD>(m.flash.size),
                                    false};
    }
    if (m.bootShared.data && inside(kBootSharedPageAddress, kBootSharedPageSize) &&
        m.bootShared.size >= kBootSharedPageSize)
        return ce::PhysArea{ce::AreaKind::BootShared, kBootSharedPageAddress, kBootSharedPageSize,
                            true};
    if (m.frameBuffer.data && inside(kDefaultFrameBuffer, kFrameBufferBytes) &&
        m.frameBuffer.size >= kFrameBufferBytes)
        return ce::PhysArea{ce::AreaKind::FrameBuffer, kDefaultFrameBuffer, kFrameBufferBytes,
                            true};
    if (m.registers.data) {
        for (const auto& r : kRegisters)
            if (inside(r.address, 4))
                return ce::PhysArea{ce::AreaKind::Registers, r.address, 4, r.writable};
    }
    return std::nullopt;
}

}  // namespace

namespace ce {

std::optional<PhysArea> FindArea(DWORD address, DWORD length) {
    return FindIn(Mapped(), address, length);
}

bool PhysRead(DWORD address, std::span<std::uint8_t> out) {
    if (out.size() > 0xFFFFFFFFu) return Fault("read", address, 0xFFFFFFFFu);
    const auto length = static_cast<DWORD>(out.size());
    Memory& m = Mapped();
    auto area = FindIn(m, address, length);
    if (!area) return Fault("read", address, length);
    if (area->kind == AreaKind::Registers) {
        if (length != 4) return Fault("read of a register not 32 bits wide", address, length);
        DWORD v;
        Read32(address, &v);
        le::Put32(out.data(), v);
        return true;
    }
    if (length) {
        std::lock_guard<std::mutex> g(m.bytes);
        std::memcpy(out.data(), Backing(m, *area) + (address - area->base), length);
    }
    return true;
}

bool PhysWrite(DWORD address, std::span<const std::uint8_t> data) {
    if (data.size() > 0xFFFFFFFFu) return Fault("write", address, 0xFFFFFFFFu);
    const auto length = static_cast<DWORD>(data.size());
    Memory& m = Mapped();
    auto area = FindIn(m, address, length);
    if (!area) return Fault("write", address, length);
    if (!area->writable) return Fault("write to a read-only area", address, length);
    if (area->kind == AreaKind::Registers) {
        if (length != 4) return Fault("write of a register not 32 bits wide", address, length);
        return Write32(address, le::Get32(data.data()));
    }
    if (length) {
        std::lock_guard<std::mutex> g(m.bytes);
        std::memcpy(Backing(m, *area) + (address - area->base), data.data(), length);
    }
    return true;
}

bool Read32(DWORD address, DWORD* value) {
    if (address % 4 != 0) return Fault("unaligned 32-bit read", address, 4);
    Memory& m = Mapped();
    auto area = FindIn(m, address, 4);
    if (!area) return Fault("read", address, 4);
    auto* p = Backing(m, *area) + (address - area->base);
    std::uint32_t raw = __atomic_load_n(reinterpret_cast<std::uint32_t*>(p), __ATOMIC_SEQ_CST);
    *value = le::Get32(reinterpret_cast<const std::uint8_t*>(&raw));
    return true;
}

bool Write32(DWORD address, DWORD value) {
    if (address % 4 != 0) return Fault("unaligned 32-bit write", address, 4);
    Memory& m = Mapped();
    auto area = FindIn(m, address, 4);
    if (!area) return Fault("write", address, 4);
    if (!area->writable) return Fault("write to a read-only area", address, 4);
    auto* p = reinterpret_cast<std::uint32_t*>(Backing(m, *area) + (address - area->base));
    std::uint32_t raw;
    le::Put32(reinterpret_cast<std::uint8_t*>(&raw), value);
    if (area->kind == AreaKind::Registers && address == kRegGEDR0) {
        // Edge-detect status: a 1 written clears that bit.
        __atomic_fetch_and(p, ~raw, __ATOMIC_SEQ_CST);
    } else {
        __atomic_store_n(p, raw, __ATOMIC_SEQ_CST);
    }
    return true;
}

std::span<const std::uint8_t> FlashView(DWORD address, DWORD length) {
    Memory& m = Mapped();
    auto area = FindIn(m, address, length);
    if (!area || area->kind != AreaKind::Flash) {
        Fault("flash view", address, length);
        return {};
    }
    return {Backing(m, *area) + (address - area->base), length};
}

bool SetGpioLevel(unsigned gpio, bool high) {
    DWORD address;
    if (gpio < 32)
        address = kRegGPLR0;
    else if (gpio < 64)
        address = kRegGPLR1;
    else if (gpio >= 96 && gpio <= 120)
        address = kRegGPLR3;
    else
        return false;
    Memory& m = Mapped();
    auto area = FindIn(m, address, 4);
    if (!area) return false;
    auto* p = reinterpret_cast<std::uint32_t*>(Backing(m, *area));
    std::uint32_t bit;
    le::Put32(reinterpret_cast<std::uint8_t*>(&bit), 1u << (gpio % 32));
    if (high)
        __atomic_fetch_or(p, bit, __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(p, ~bit, __ATOMIC_SEQ_CST);
    return true;
}

void ResetForTesting() {
    Memory& m = M();
    std::lock_guard<std::mutex> g(m.lock);
    Unmap(m.flash);
    Unmap(m.bootShared);
    Unmap(m.frameBuffer);
    Unmap(m.registers);
    m.mapped = false;
}

}  // namespace ce
