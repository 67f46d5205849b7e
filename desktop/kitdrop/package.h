// The package that Kitdrop carries at the end of its own file.
//
//   the Kitdrop program image                    offset 0
//   member data, in table order                  each on a 512-byte boundary, after 512-1023 zeros
//   member table: N PacketEntry records          on a 512-byte boundary after the last member
//   PacketTrailer                                the last 512 bytes of the file
//
// All numbers are little-endian. The reader relies only on the trailer being the last 512 bytes,
// the table being the N x 656 bytes right before it, and each entry's offset and size; the
// alignment and the zero gaps are the packer's convention.
//
// Everything read from the package is outside input: every count, size, offset and name is
// checked against the file before it is used, and a member name can only ever name a file inside
// the extraction folder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

inline constexpr char kPacketMarker[] = "KAMBREL CORP .. PROC LERBMAK";
inline constexpr DWORD kPacketVersion = 0x00010001;
inline constexpr std::size_t kPacketTrailerSize = 512;
inline constexpr std::size_t kPacketEntrySize = 656;
inline constexpr std::size_t kPacketMarkerSize = 64;
inline constexpr std::size_t kPacketNameSize = 512;
inline constexpr std::size_t kPacketNameOffset = 144;
inline constexpr std::size_t kPacketAlign = 512;

// The trailer: marker at 0 (64 bytes), version at 64, member count at 68, the word 1 at 72, the
// table offset at 76, zeros to 512.
struct PacketTrailer {
    char szMarker[kPacketMarkerSize];
    DWORD dwVersion;
    DWORD dwCount;
    DWORD dwReserved;     // written as 1; not read
    DWORD dwTableOffset;  // not read: the table is found from the end of the file
};

// One member: size at 0, data offset at 4, byte sum at 8, zeros to 144, the name (no folder) at
// 144, NUL-terminated in its 512-byte slot.
struct PacketEntry {
    DWORD dwSize;
    DWORD dwOffset;
    DWORD dwCheckSum;
    char szName[kPacketNameSize];
};

void Encode(const PacketTrailer& t, std::span<std::uint8_t, kPacketTrailerSize> out);
PacketTrailer DecodePacketTrailer(std::span<const std::uint8_t, kPacketTrailerSize> in);
void Encode(const PacketEntry& e, std::span<std::uint8_t, kPacketEntrySize> out);
PacketEntry DecodePacketEntry(std::span<const std::uint8_t, kPacketEntrySize> in);

// The failures of the reader and the extraction, numbered as Kitdrop shows them.
enum class KitdropFailure : int {
    None = 0,
    FileLength = 1,    // the file is shorter than the trailer
    ReadTrailer = 2,   // the trailer cannot be read whole
    Marker = 3,        // the trailer's marker differs
    Version = 4,       // the format version differs
    TableSize = 5,     // the table does not fit the file, or there is no member
    TableMemory = 6,   // no memory for the table
    FolderMemory = 7,  // no memory for the folder buffer
    MemberMemory = 8,  // no memory for a member's buffer
    CheckSum = 9,      // a member's data is not in the file whole, or its byte sum differs
    CreateFile = 10,   // a member's file cannot be created or written, or its name is refused
};

// The text Kitdrop shows for a failure (spacing exactly as the user sees it), "" for None.
const char* KitdropFailureText(KitdropFailure f);

// Where the reader takes the package's bytes from: the program's own file, or memory.
class PackageSource {
  public:
    virtual ~PackageSource() = default;
    // The whole length of the file; false when it cannot be told.
    virtual bool Length(std::uint64_t* length) = 0;
    // Reads up to `size` bytes at `offset`; the count read (less only at the end of the file),
    // or -1 on an error.
    virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// A package held in memory (tests, the fuzz target).
class MemoryPackageSource : public PackageSource {
  public:
    explicit MemoryPackageSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Length(std::uint64_t* length) override;
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// True when `name` may be written into the extraction folder: not empty, no folder part (no '/'
// or '\'), no drive or stream (':'), no "..", no control character, not "." and not longer than
// the name slot allows.
bool IsSafeMemberName(std::string_view name);

// The checked member table. Every entry's name is safe and every entry's data lies inside the
// file; the names are distinct.
struct PackageIndex {
    std::uint64_t fileLength = 0;
    std::vector<PacketEntry> entries;
    std::string Name(std::size_t i) const;
};

// Reads and checks the trailer and the table. Returns the numbered failure, or None with `index`
// filled. Nothing is read past what the file holds and nothing is allocated beyond what it holds.
KitdropFailure ReadPackageIndex(PackageSource& source, PackageIndex* index);

// Where extracted members go. Begin opens a member (its name is safe); Write adds bytes; Commit
// makes it visible under its name once its byte sum was verified; Abort drops it so no trace of
// a partial member looks complete.
class MemberSink {
  public:
    virtual ~MemberSink() = default;
    virtual bool Begin(const std::string& name, bool executable) = 0;
    virtual bool Write(const void* data, std::size_t size) = 0;
    virtual bool Commit() = 0;
    virtual void Abort() = 0;
};

// Copies every member in table order into the sink, verifying each byte sum before the member
// is committed. Stops at the first failure; the members committed before it stay. Member 0 is
// the program that is started afterwards and is written executable.
KitdropFailure ExtractMembers(PackageSource& source, const PackageIndex& index, MemberSink& sink);

// --- Writing a package (the packer) ---------------------------------------------------------

struct PackageMember {
    std::string name;  // as stored in the table
    std::vector<std::uint8_t> data;
};

// True when `image` is a Kitdrop program to pack: an executable that carries Kitdrop's tag (the
// string kKitdropProgramTag of its main) and no package yet. Otherwise false with the reason.
bool IsKitdropProgram(std::span<const std::uint8_t> image, std::string* why);

// The bytes to append to a program image of `imageLength` bytes so that the result is a package
// with these members. Fails (false, with a reason) when a name is not safe or an offset would
// not fit the 32-bit fields.
bool BuildPackageTail(std::uint64_t imageLength, const std::vector<PackageMember>& members,
                      std::vector<std::uint8_t>* tail, std::string* error);

// Where the next part starts after a part ending at `end`: on the next 512-byte boundary after at
// least 512 zero bytes.
constexpr std::uint64_t NextPartOffset(std::uint64_t end) {
    return ((end >> 9) + 2) << 9;
}
