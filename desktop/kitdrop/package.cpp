/*
 * Reads and writes a package appended to a program image. The layout is the members' data, then a
 * table of fixed-size entries (size, offset, byte sum, name), then a trailer with marker, version,
 * count and table offset, all little-endian. ReadPackageIndex checks the trailer at the source's
 * end and the table before it, then builds a PackageIndex. ExtractMembers streams each indexed
 * member through a MemberSink in 64 KiB pieces and checks its byte sum. BuildPackageTail produces
 * the reverse layout after an image, and IsKitdropProgram decides which images may take one.
 */
#include "desktop/kitdrop/package.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "platform/core/le.h"
#include "shared/byte_sum.h"

namespace {

// Members are copied in pieces of this size, so a member of any size needs one small buffer.
constexpr std::size_t kCopyPiece = 64 * 1024;

}  // namespace

// The output is zeroed first so that unused bytes are always 0. The marker fills the start, and
// the four 32-bit fields follow at 64, 68, 72 and 76.
void Encode(const PacketTrailer& t, std::span<std::uint8_t, kPacketTrailerSize> out) {
    std::fill(out.begin(), out.end(), 0);
    std::memcpy(out.data(), t.szMarker, kPacketMarkerSize);
    le::Put32(out.data() + 64, t.dwVersion);
    le::Put32(out.data() + 68, t.dwCount);
    le::Put32(out.data() + 72, t.dwReserved);
    le::Put32(out.data() + 76, t.dwTableOffset);
}

// Mirrors Encode. The marker bytes are copied raw without a terminator being added;
// ReadPackageIndex checks that one is present.
PacketTrailer DecodePacketTrailer(std::span<const std::uint8_t, kPacketTrailerSize> in) {
    PacketTrailer t{};
    std::memcpy(t.szMarker, in.data(), kPacketMarkerSize);
    t.dwVersion = le::Get32(in.data() + 64);
    t.dwCount = le::Get32(in.data() + 68);
    t.dwReserved = le::Get32(in.data() + 72);
    t.dwTableOffset = le::Get32(in.data() + 76);
    return t;
}

// Size, offset and sum go at 0, 4 and 8, and the name's full slot at kPacketNameOffset; bytes in
// between stay 0.
void Encode(const PacketEntry& e, std::span<std::uint8_t, kPacketEntrySize> out) {
    std::fill(out.begin(), out.end(), 0);
    le::Put32(out.data() + 0, e.dwSize);
    le::Put32(out.data() + 4, e.dwOffset);
    le::Put32(out.data() + 8, e.dwCheckSum);
    std::memcpy(out.data() + kPacketNameOffset, e.szName, kPacketNameSize);
}

PacketEntry DecodePacketEntry(std::span<const std::uint8_t, kPacketEntrySize> in) {
    PacketEntry e{};
    e.dwSize = le::Get32(in.data() + 0);
    e.dwOffset = le::Get32(in.data() + 4);
    e.dwCheckSum = le::Get32(in.data() + 8);
    std::memcpy(e.szName, in.data() + kPacketNameOffset, kPacketNameSize);
    return e;
}

// Each failure keeps its own number in parentheses in its text. None, and any value outside the
// enumerators, gives "".
const char* KitdropFailureText(KitdropFailure f) {
    switch (f) {
        case KitdropFailure::None:
            return "";
        case KitdropFailure::FileLength:
            return "Get file length failed..(1) ";
        case KitdropFailure::ReadTrailer:
            return "Read file failed..(2) ";
        case KitdropFailure::Marker:
            return "This is a error file..(3) ";
        case KitdropFailure::Version:
            return "This is a error file..(4) ";
        case KitdropFailure::TableSize:
            return "This is a error file..(5) ";
        case KitdropFailure::TableMemory:
            return "Allocate memory failed..(6) ";
        case KitdropFailure::FolderMemory:
            return "Allocate memory failed.. (7)";
        case KitdropFailure::MemberMemory:
            return "Allocate memory failed.. (8)";
        case KitdropFailure::CheckSum:
            return "check sum failed.. (9)";
        case KitdropFailure::CreateFile:
            return "Create file failed..(10) ";
    }
    return "";
}

bool MemoryPackageSource::Length(std::uint64_t* length) {
    *length = bytes_.size();
    return true;
}

// An offset at or past the end reads 0 bytes, and near the end the read is short. For example,
// with 10 bytes, offset 8 and size 5 give 2. ReadWhole treats 0 as failure.
std::int64_t MemoryPackageSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

// The name must fit its slot with a terminator, must not be "." or contain "..", and must have no
// control characters, '/', '\\' or ':'. For example, "a..b" is rejected too.
bool IsSafeMemberName(std::string_view name) {
    if (name.empty() || name.size() >= kPacketNameSize) return false;
    if (name == "." || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

// at() throws for an index past the entries; strnlen stops at the slot's end.
std::string PackageIndex::Name(std::size_t i) const {
    const PacketEntry& e = entries.at(i);
    return std::string(e.szName, strnlen(e.szName, kPacketNameSize));
}

namespace {

// Reads exactly `size` bytes at `offset`, or fails.
bool ReadWhole(PackageSource& source, std::uint64_t offset, void* buffer, std::size_t size) {
    // Short reads are continued from where they stopped. A read of 0 or less fails instead of
    // looping forever on a source that ends early.
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        std::int64_t n = source.ReadAt(offset, p, size);
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

KitdropFailure ReadPackageIndex(PackageSource& source, PackageIndex* index) {
    std::uint64_t length = 0;
    // A source too short to hold a trailer fails here, before anything is read.
    if (!source.Length(&length) || length < kPacketTrailerSize) return KitdropFailure::FileLength;

    std::uint8_t raw[kPacketTrailerSize];
    // The trailer is the last kPacketTrailerSize bytes of the source.
    if (!ReadWhole(source, length - kPacketTrailerSize, raw, sizeof raw))
        return KitdropFailure::ReadTrailer;
    PacketTrailer trailer =
        DecodePacketTrailer(std::span<const std::uint8_t, kPacketTrailerSize>(raw));
    // The marker is compared as a NUL-terminated text; one without a terminator in its slot
    // cannot be the marker.
    if (strnlen(trailer.szMarker, kPacketMarkerSize) == kPacketMarkerSize ||
        std::strcmp(trailer.szMarker, kPacketMarker) != 0)
        return KitdropFailure::Marker;
    if (trailer.dwVersion != kPacketVersion) return KitdropFailure::Version;

    // 64-bit arithmetic: N x 656 cannot wrap, whatever N the file claims. A package without a
    // member has nothing to start and is not a package.
    const std::uint64_t tableBytes = std::uint64_t{trailer.dwCount} * kPacketEntrySize;
    // For example, dwCount 2 needs 1312 table bytes plus the trailer before the end of the file.
    if (trailer.dwCount == 0 || length < tableBytes + kPacketTrailerSize)
        return KitdropFailure::TableSize;

    // Non-throwing new turns a failed allocation into TableMemory; tableBytes can be as large as
    // the file.
    std::unique_ptr<std::uint8_t[]> table(new (std::nothrow) std::uint8_t[tableBytes]);
    if (!table) return KitdropFailure::TableMemory;
    // The table is taken to end where the trailer starts; the trailer's dwTableOffset is not
    // consulted.
    if (!ReadWhole(source, length - kPacketTrailerSize - tableBytes, table.get(), tableBytes))
        return KitdropFailure::ReadTrailer;

    PackageIndex result;
    result.fileLength = length;
    // reserve can throw for a large count; that is reported as TableMemory like the failed new.
    try {
        result.entries.reserve(trailer.dwCount);
    } catch (const std::bad_alloc&) {
        return KitdropFailure::TableMemory;
    }
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < trailer.dwCount; ++i) {
        PacketEntry e = DecodePacketEntry(std::span<const std::uint8_t, kPacketEntrySize>(
            table.get() + i * kPacketEntrySize, kPacketEntrySize));
        // The name must end inside its slot and name a file of the extraction folder only;
        // two members of one name would silently replace each other.
        std::size_t nameLength = strnlen(e.szName, kPacketNameSize);
        // A name that fills its slot has no terminator.
        if (nameLength == kPacketNameSize) return KitdropFailure::CreateFile;
        std::string name(e.szName, nameLength);
        if (!IsSafeMemberName(name) || !names.insert(name).second)
            return KitdropFailure::CreateFile;
        // A member whose data is not inside the file whole cannot pass its byte sum.
        if (std::uint64_t{e.dwOffset} + e.dwSize > length) return KitdropFailure::CheckSum;
        // `index` is left unchanged unless every entry passes.
        result.entries.push_back(e);
    }
    *index = std::move(result);
    return KitdropFailure::None;
}

KitdropFailure ExtractMembers(PackageSource& source, const PackageIndex& index, MemberSink& sink) {
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const PacketEntry& e = index.entries[i];
        // The buffer holds at least 1 byte, so an empty member still allocates. A 100-byte member
        // gets 100 bytes, and a 200000-byte member gets 65536.
        const std::size_t pieceSize = std::min<std::size_t>(kCopyPiece, e.dwSize ? e.dwSize : 1);
        std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[pieceSize]);
        if (!piece) return KitdropFailure::MemberMemory;

        // The sink is told whether this is the first member (index 0).
        if (!sink.Begin(index.Name(i), i == 0)) return KitdropFailure::CreateFile;
        std::uint32_t sum = 0;
        std::uint64_t offset = e.dwOffset;
        std::uint32_t left = e.dwSize;
        // For example, 150000 bytes go as pieces of 65536, 65536 and 18928.
        while (left > 0) {
            std::size_t n = std::min<std::size_t>(left, pieceSize);
            if (!ReadWhole(source, offset, piece.get(), n)) {
                sink.Abort();
                return KitdropFailure::CheckSum;
            }
            // The running sum is carried into each call; BuildPackageTail sums each member whole,
            // starting from 0.
            sum = ByteSum(piece.get(), n, sum);
            if (!sink.Write(piece.get(), n)) {
                sink.Abort();
                return KitdropFailure::CreateFile;
            }
            offset += n;
            left -= static_cast<std::uint32_t>(n);
        }
        // The sum is known only after the last piece, so the check follows every Write. A mismatch
        // calls Abort instead of Commit.
        if (sum != e.dwCheckSum) {
            sink.Abort();
            return KitdropFailure::CheckSum;
        }
        // A failed Commit returns without calling Abort.
        if (!sink.Commit()) return KitdropFailure::CreateFile;
    }
    return KitdropFailure::None;
}

// Three checks run in order: the image starts with the ELF header, it contains the tag somewhere,
// and it does not already end in a trailer.
bool IsKitdropProgram(std::span<const std::uint8_t> image, std::string* why) {
    static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
    if (image.size() < sizeof kElf || !std::equal(kElf, kElf + sizeof kElf, image.begin())) {
        *why = "not a program (no executable header)";
        return false;
    }
    // Put together here, so that only Kitdrop itself holds the whole tag.
    const std::string tag = std::string("Kitdrop-program-") + "of-Vesk-Zelk";
    if (std::search(image.begin(), image.end(), tag.begin(), tag.end()) == image.end()) {
        *why = "not a Kitdrop program";
        return false;
    }
    // Only the marker's bytes without its terminator are compared, at the start of the last
    // trailer-sized block, where BuildPackageTail writes them.
    if (image.size() >= kPacketTrailerSize &&
        std::memcmp(image.data() + image.size() - kPacketTrailerSize, kPacketMarker,
                    sizeof kPacketMarker - 1) == 0) {
        *why = "already carries a package (use the plain Kitdrop program)";
        return false;
    }
    return true;
}

// Produces only the bytes that follow an image of `imageLength` bytes. Every offset in the entries
// and trailer counts from the start of the image.
bool BuildPackageTail(std::uint64_t imageLength, const std::vector<PackageMember>& members,
                      std::vector<std::uint8_t>* tail, std::string* error) {
    if (members.empty()) {
        *error = "a package needs at least one member";
        return false;
    }
    // These are the same name rules ReadPackageIndex applies, so a written package passes them on
    // reading.
    std::set<std::string> names;
    for (const auto& m : members) {
        if (!IsSafeMemberName(m.name)) {
            *error = "member name not allowed: \"" + m.name + "\"";
            return false;
        }
        if (!names.insert(m.name).second) {
            *error = "two members named \"" + m.name + "\"";
            return false;
        }
    }

    // Lay the parts out, keeping every offset and size within the 32-bit fields.
    std::vector<PacketEntry> entries(members.size());
    std::uint64_t end = imageLength;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Each member starts at NextPartOffset of the previous part's end; the first starts after
        // the image.
        std::uint64_t offset = NextPartOffset(end);
        std::uint64_t size = members[i].data.size();
        // Offset and size are added in 64 bits and checked against the 32-bit fields they must
        // fit.
        if (offset + size > 0xFFFFFFFFull) {
            *error = "the package would be larger than 4 GB";
            return false;
        }
        PacketEntry& e = entries[i];
        e = PacketEntry{};
        e.dwSize = static_cast<DWORD>(size);
        e.dwOffset = static_cast<DWORD>(offset);
        e.dwCheckSum = ByteSum(members[i].data.data(), members[i].data.size(), 0);
        // IsSafeMemberName keeps the name shorter than its slot, so the zeroed entry keeps a
        // terminator.
        std::memcpy(e.szName, members[i].name.data(), members[i].name.size());
        end = offset + size;
    }
    // The table starts at NextPartOffset of the last member's end.
    const std::uint64_t tableOffset = NextPartOffset(end);
    const std::uint64_t total =
        tableOffset + members.size() * kPacketEntrySize + kPacketTrailerSize;
    if (total > 0xFFFFFFFFull) {
        *error = "the package would be larger than 4 GB";
        return false;
    }

    // Only the part after the image is built. Gaps between parts stay zero, and `at` maps a file
    // offset to its index in `out`.
    std::vector<std::uint8_t> out(total - imageLength, 0);
    auto at = [&](std::uint64_t fileOffset) { return out.data() + (fileOffset - imageLength); };
    for (std::size_t i = 0; i < members.size(); ++i)
        if (!members[i].data.empty())
            std::memcpy(at(entries[i].dwOffset), members[i].data.data(), members[i].data.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        Encode(entries[i], std::span<std::uint8_t, kPacketEntrySize>(
                               at(tableOffset + i * kPacketEntrySize), kPacketEntrySize));
    PacketTrailer trailer{};
    // sizeof includes the marker's terminator, which ReadPackageIndex requires inside the slot.
    std::memcpy(trailer.szMarker, kPacketMarker, sizeof kPacketMarker);
    trailer.dwVersion = kPacketVersion;
    trailer.dwCount = static_cast<DWORD>(members.size());
    trailer.dwReserved = 1;
    trailer.dwTableOffset = static_cast<DWORD>(tableOffset);
    // The trailer sits right after the table and ends the file. ReadPackageIndex therefore finds
    // it in the last bytes and finds the table directly before it.
    Encode(trailer, std::span<std::uint8_t, kPacketTrailerSize>(
                        at(tableOffset + members.size() * kPacketEntrySize), kPacketTrailerSize));
    *tail = std::move(out);
    return true;
}
