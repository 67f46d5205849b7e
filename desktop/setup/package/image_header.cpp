/*
 * Reads, writes and checks the 512-byte image header. EncodeImageHeader and DecodeImageHeader move
 * each field through le::Writer and le::Reader in file order, and ScrambleHeaderId XORs bytes
 * 0-35, so storing is encode-then-scramble and reading is unscramble-then-decode. PlanImageParts
 * turns a decoded header into flash addresses and payload offsets, refusing any part outside the
 * payload or the flash window. ReadImageHeader combines these for a file on disk, and
 * BuildBackupHeader fills a header from a handheld's records. SumFileBytes and the two Verify
 * functions compare a payload's ByteSum with the header, opening files through OpenForReading and
 * closing them with Fd.
 */
#include "desktop/setup/package/image_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "desktop/setup/package/languages.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "shared/byte_sum.h"

namespace {

// The size of each read when summing a payload; the buffer is allocated once at this size.
constexpr std::size_t kSumChunk = 32768;

// An open descriptor that closes itself.
class Fd {
  public:
    // Takes ownership of fd. A negative value, which OpenForReading returns on failure, is held
    // but never closed.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Copying is deleted so that the descriptor is closed exactly once, by its one owner.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Returns a descriptor open for reading a regular file, or -1 for a null or empty path, a failed
// open, or anything that is not a regular file.
int OpenForReading(LPCSTR path) {
    if (path == nullptr || *path == '\0') return -1;
    // Opened without blocking, so a path that names a pipe or device never hangs the caller; only
    // a regular file is read.
    int fd;
    // Retries when a signal interrupts the open.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // fstat on the open descriptor checks the file actually opened, not whatever the path names
    // later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to n bytes, retrying short reads until the end of the file.
std::size_t ReadFully(int fd, BYTE* out, std::size_t n) {
    // A failed read other than EINTR also stops the loop. A short count therefore means end of
    // file or an error, and callers detect success by comparing the count with n.
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd, out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Writes n characters as raw bytes with no terminator, so fixed-width text fields keep their
// padding.
void PutText(le::Writer& w, const char* text, std::size_t n) {
    w.bytes(text, n);
}

}  // namespace

// --- Encoding ---------------------------------------------------------------------------------

void EncodeImageHeader(const RomImageHeader& h, std::span<BYTE, kImageHeaderSize> out) {
    // Writes the fields in file order, each call advancing the writer. Their sizes add up to
    // exactly the 512 bytes of the span, in line with the offsets the header asserts.
    le::Writer w(out);
    PutText(w, h.achMagic, 4);
    w.u8(static_cast<BYTE>(h.chSep4));
    PutText(w, h.achKind, 8);
    PutText(w, h.achSep13, 2);
    w.bytes(h.abTableCopy, 8);
    w.u8(static_cast<BYTE>(h.chSep23));
    PutText(w, h.achRomVersion, 8);
    w.u8(static_cast<BYTE>(h.chSep32));
    PutText(w, h.achLangCode, 2);
    w.u8(static_cast<BYTE>(h.chModelFlag));
    w.bytes(h.abReserved36, sizeof h.abReserved36);
    w.u16(h.wHeaderVersion);
    w.u16(h.wReserved66);
    w.u16(h.wBackupMarker);
    w.u16(h.wReserved70);
    w.u8(h.bReserved72);
    w.u8(h.bOsGeneration);
    w.u16(h.wReserved74);
    w.u32(h.dwOsBuild);
    PutText(w, h.achModelTag, 6);
    w.bytes(h.abReserved86, sizeof h.abReserved86);
    PutText(w, h.achRomName, 8);
    w.u32(h.dwPayloadSize);
    w.u32(h.dwPayloadSum);
    w.bytes(h.abDeviceId, sizeof h.abDeviceId);
    w.u32(h.dwReserved128);
    w.u32(h.dwRegionCount);
    // All kMaxRomRegions slots are written whatever dwRegionCount says, which keeps the layout
    // fixed.
    for (const RomRegion& r : h.aRegions) {
        w.u32(r.dwOffset);
        w.u32(r.dwSize);
    }
    w.bytes(h.abReserved168, sizeof h.abReserved168);
}

RomImageHeader DecodeImageHeader(std::span<const BYTE, kImageHeaderSize> in) {
    le::Reader r(in);
    // Starts zeroed, then reads every field in the order EncodeImageHeader writes it; the two
    // functions must stay in step.
    RomImageHeader h{};
    r.bytes(h.achMagic, 4);
    h.chSep4 = static_cast<char>(r.u8());
    r.bytes(h.achKind, 8);
    r.bytes(h.achSep13, 2);
    r.bytes(h.abTableCopy, 8);
    h.chSep23 = static_cast<char>(r.u8());
    r.bytes(h.achRomVersion, 8);
    h.chSep32 = static_cast<char>(r.u8());
    r.bytes(h.achLangCode, 2);
    h.chModelFlag = static_cast<char>(r.u8());
    r.bytes(h.abReserved36, sizeof h.abReserved36);
    h.wHeaderVersion = r.u16();
    h.wReserved66 = r.u16();
    h.wBackupMarker = r.u16();
    h.wReserved70 = r.u16();
    h.bReserved72 = r.u8();
    h.bOsGeneration = r.u8();
    h.wReserved74 = r.u16();
    h.dwOsBuild = r.u32();
    r.bytes(h.achModelTag, 6);
    r.bytes(h.abReserved86, sizeof h.abReserved86);
    r.bytes(h.achRomName, 8);
    h.dwPayloadSize = r.u32();
    h.dwPayloadSum = r.u32();
    r.bytes(h.abDeviceId, sizeof h.abDeviceId);
    h.dwReserved128 = r.u32();
    h.dwRegionCount = r.u32();
    for (RomRegion& reg : h.aRegions) {
        reg.dwOffset = r.u32();
        reg.dwSize = r.u32();
    }
    r.bytes(h.abReserved168, sizeof h.abReserved168);
    return h;
}

void StoreImageHeader(const RomImageHeader& header, std::span<BYTE, kImageHeaderSize> out) {
    EncodeImageHeader(header, out);
    ScrambleHeaderId(out);
}

// XOR with the table, repeated every 8 bytes, undoes itself, so one call scrambles and a second
// restores. For example, byte 9 is XORed with table entry 1.
int ScrambleHeaderId(std::span<BYTE> buffer) {
    if (buffer.size() < kHeaderIdSize) return 0;
    for (std::size_t i = 0; i < kHeaderIdSize; ++i) buffer[i] ^= HeaderScrambleTable[i % 8];
    return 1;
}

// --- Kind and regions -------------------------------------------------------------------------

ImageKind GetImageKind(const RomImageHeader& header) {
    // Only each name's own length is compared, so "KERNEL" matches "KERNEL  " whatever its last
    // two bytes are; ALLIMAGE is tested first.
    if (std::memcmp(header.achKind, "ALLIMAGE", 8) == 0) return ImageKind::AllImage;
    if (std::memcmp(header.achKind, "KERNEL", 6) == 0) return ImageKind::Kernel;
    if (std::memcmp(header.achKind, "EBOOT", 5) == 0) return ImageKind::Eboot;
    return ImageKind::Unknown;
}

bool PlanImageParts(const RomImageHeader& header, DWORD fileLength, ImagePlan* plan,
                    DWORD flashSize) {
    if (plan == nullptr) return false;
    *plan = ImagePlan{};
    // From here on, every false return leaves the plan empty, since it was reset above.
    if (fileLength < kImageHeaderSize) return false;
    // These are the bytes after the header: a 0x50200-byte file gives 0x50000.
    const std::uint64_t inFile = fileLength - kImageHeaderSize;
    // The payload size is checked against the file before it serves as the bound for the parts.
    if (header.dwPayloadSize > inFile) return false;
    // A header without a payload size describes the bytes the file holds.
    const std::uint64_t payload = header.dwPayloadSize != 0 ? header.dwPayloadSize : inFile;

    const ImageKind kind = GetImageKind(header);
    if (kind == ImageKind::Unknown) return false;
    // More than four regions cannot fit the format. For ALLIMAGE even four fail later, because the
    // boot loader plus four regions needs five parts.
    if (header.dwRegionCount > kMaxRomRegions) return false;

    ImagePlan out;
    // The flash is addressed through its cached window: a flash said to be larger than the window
    // still ends where the window ends, so no address can run past 0xFFFFFFFF and wrap.
    const std::uint64_t flashLimit = std::min(flashSize, kFlashWindowSize);
    // Adds one part; its payload offset and flash offset are taken in 64 bits, so nothing wraps.
    auto add = [&](std::uint64_t flashOffset, std::uint64_t payloadOffset, DWORD size) {
        // Fails when the plan is full, or when the part would run past the payload end or the
        // flash limit. Both sums are taken in 64 bits, so a huge offset cannot wrap back into
        // range.
        if (out.dwCount >= kMaxImageParts) return false;
        if (payloadOffset + size > payload) return false;
        if (flashOffset + size > flashLimit) return false;
        // The flash address is the cached base plus the flash offset. The casts lose no bits,
        // since both values were bounded above.
        out.parts[out.dwCount++] = {static_cast<DWORD>(kFlashCachedBase + flashOffset),
                                    static_cast<DWORD>(payloadOffset), size};
        return true;
    };
    // The offset of the OS image inside the flash window. With the OS at 0x80040000, it equals the
    // boot loader size.
    const std::uint64_t osBase = kOsImageBase - kFlashCachedBase;
    switch (kind) {
        case ImageKind::AllImage:
            // The boot loader comes first: payload bytes 0 to 0x40000, written to flash from
            // offset 0.
            if (!add(0, 0, kBootLoaderPayloadSize)) return false;
            for (DWORD i = 0; i < header.dwRegionCount; ++i) {
                const RomRegion& r = header.aRegions[i];
                // Each region follows the boot loader in the payload. For example, a region at
                // offset 0x1000 of size 0x2000 goes to flash 0x80041000 from payload offset
                // 0x41000.
                if (!add(osBase + r.dwOffset, kBootLoaderPayloadSize + std::uint64_t{r.dwOffset},
                         r.dwSize))
                    return false;
            }
            break;
        case ImageKind::Kernel:
            for (DWORD i = 0; i < header.dwRegionCount; ++i) {
                const RomRegion& r = header.aRegions[i];
                // Without a boot loader the payload starts at the OS image, so region offsets are
                // payload offsets as well.
                if (!add(osBase + r.dwOffset, r.dwOffset, r.dwSize)) return false;
            }
            break;
        case ImageKind::Eboot:
            if (!add(0, 0, kBootLoaderPayloadSize)) return false;
            break;
        case ImageKind::Unknown:
            return false;
    }
    *plan = out;
    return true;
}

// --- Readers and writers ----------------------------------------------------------------------

DWORD ReadImageHeader(LPCSTR path, RomImageHeader* header) {
    // The header pointer is required; OpenForReading checks the path.
    if (header == nullptr) return 0;
    Fd fd(OpenForReading(path));
    if (fd.get() < 0) return 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return 0;
    std::array<BYTE, kImageHeaderSize> bytes{};
    // A file shorter than 512 bytes fails here, before the caller's header is written.
    if (ReadFully(fd.get(), bytes.data(), bytes.size()) != bytes.size()) return 0;
    // Bytes 0-35 are stored scrambled, so they are restored before decoding; the magic and kind
    // can be compared only after this step.
    ScrambleHeaderId(bytes);
    *header = DecodeImageHeader(bytes);

    // The caller's header already holds the decoded bytes, so it stays filled even when these
    // checks fail.
    if (std::memcmp(header->achMagic, kHeaderMagic, sizeof kHeaderMagic) != 0) return 0;
    if (std::memcmp(header->achModelTag, kHeaderModelTag, sizeof kHeaderModelTag) != 0) return 0;
    if (header->wHeaderVersion != kHeaderVersion) return 0;
    // The length is a 32-bit value for every caller; a longer file cannot be told truthfully.
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) return 0;
    const DWORD length = static_cast<DWORD>(st.st_size);
    ImagePlan plan;
    // Uses the full flash window as the limit. The plan itself is discarded; only whether it is
    // accepted matters.
    if (!PlanImageParts(*header, length, &plan)) return 0;
    // Any accepted file is at least 512 bytes long, so a return of 0 always means failure.
    return length;
}

bool ReadFileStart(LPCSTR path, std::span<BYTE> out) {
    Fd fd(OpenForReading(path));
    if (fd.get() < 0) return false;
    // An empty span succeeds as soon as the file opens; otherwise every byte must be read.
    return ReadFully(fd.get(), out.data(), out.size()) == out.size();
}

int BuildBackupHeader(std::span<BYTE, kImageHeaderSize> out, const PdaInfo& pda, const RomInfo& rom,
                      DWORD payloadSum) {
    RomImageHeader h{};  // every byte 0; bytes 0-35 are all set below
    std::memcpy(h.achMagic, kHeaderMagic, 4);
    // The separators are spaces, as the layout places them.
    h.chSep4 = h.achSep13[0] = h.achSep13[1] = h.chSep23 = h.chSep32 = ' ';
    std::memcpy(h.achKind, "ALLIMAGE", 8);
    // The table is copied unscrambled; StoreImageHeader then scrambles it along with the rest of
    // bytes 0-35.
    std::memcpy(h.abTableCopy, HeaderScrambleTable.data(), 8);

    // The wide version is converted to ANSI and at most 8 bytes are copied; a shorter version
    // stays zero-padded from h{}.
    const std::string version =
        platform::WideToAnsi(platform::WideFromSlot(pda.szRomVersion, std::size(pda.szRomVersion)));
    std::memcpy(h.achRomVersion, version.data(), std::min(version.size(), sizeof h.achRomVersion));

    const WORD code = LangIdToCode(pda.dwLangId);
    // Low byte first, which matches how RomImageHeader::LangCode rebuilds the value.
    h.achLangCode[0] = static_cast<char>(code & 0xFF);
    h.achLangCode[1] = static_cast<char>(code >> 8);
    // Any combo flag other than the radio one is stored as the plain model.
    h.chModelFlag = pda.dwComboFlag == kComboFlagRadioModel ? kModelFlagRadio : kModelFlagPlain;

    h.wHeaderVersion = kHeaderVersion;
    h.wBackupMarker = 1;
    // OS major 4 becomes generation 3; every other major is stored as 2.
    h.bOsGeneration = pda.dwOSMajor == 4 ? 3 : 2;
    h.dwOsBuild = pda.dwOSBuild;
    std::memcpy(h.achModelTag, kHeaderModelTag, sizeof kHeaderModelTag);

    const std::string name =
        platform::WideToAnsi(platform::WideFromSlot(pda.szRomName, std::size(pda.szRomName)));
    std::memcpy(h.achRomName, name.data(), std::min(name.size(), sizeof h.achRomName));

    // The backup payload is the handheld's flash, so its size is the flash size that RomInfo
    // reports.
    h.dwPayloadSize = rom.dwFlashSize;
    h.dwPayloadSum = payloadSum;
    std::memcpy(h.abDeviceId, pda.abDeviceId, sizeof h.abDeviceId);
    // The handheld's record is outside input: never more regions than the header holds.
    h.dwRegionCount = std::min(rom.dwRegionCount, kMaxRomRegions);
    // Region slots past the count stay zero.
    for (DWORD i = 0; i < h.dwRegionCount; ++i) h.aRegions[i] = rom.regions[i];

    // Encodes and scrambles straight into out. Nothing here can fail, so 1 is returned.
    StoreImageHeader(h, out);
    return 1;
}

HRESULT SumFileBytes(const FileReadFn& read, DWORD length, DWORD* sum) {
    // A null sum pointer or an empty reader is reported as a read failure.
    if (sum == nullptr || !read) return kSumReadFailed;
    std::vector<BYTE> buffer;
    // A failed allocation is returned as kSumNoMemory rather than thrown.
    try {
        buffer.resize(kSumChunk);
    } catch (const std::bad_alloc&) {
        return kSumNoMemory;
    }
    std::uint32_t total = 0;
    DWORD done = 0;
    // A zero length skips the loop and stores a sum of 0. For 70000 bytes, with a reader that
    // fills each request, the reads are 32768, 32768 and 4464 bytes.
    while (done < length) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kSumChunk));
        DWORD got = 0;
        // A read of 0 bytes before length is reached counts as the file ending early. More bytes
        // than asked are refused, since only want bytes were requested.
        if (!read(buffer.data(), want, &got) || got == 0 || got > want) return kSumReadFailed;
        // The running total is passed back in, so the sum over the chunks equals the sum over the
        // whole payload.
        total = ByteSum(buffer.data(), got, total);
        done += got;
    }
    *sum = total;
    return S_OK;
}

// Wraps read(2) as a FileReadFn that reads from wherever the descriptor currently stands.
HRESULT SumFileBytes(int fd, DWORD length, DWORD* sum) {
    if (fd < 0) return kSumReadFailed;
    return SumFileBytes(
        [fd](BYTE* buffer, DWORD toRead, DWORD* got) {
            ssize_t n;
            // Retries on signal interruption. At end of file the reader returns true with 0 bytes,
            // which the summing loop treats as a failure.
            do {
                n = ::read(fd, buffer, toRead);
            } while (n < 0 && errno == EINTR);
            if (n < 0) return false;
            *got = static_cast<DWORD>(n);
            return true;
        },
        length, sum);
}

BOOL VerifyImagePayload(LPCSTR path, const RomImageHeader& header) {
    // A backup file (marker not 0) is refused before any reading.
    if (header.wBackupMarker != 0) return FALSE;
    return VerifyPayloadSum(path, header);
}

BOOL VerifyPayloadSum(LPCSTR path, const RomImageHeader& header) {
    // A header without a payload size has nothing to check, so it passes without the file being
    // opened.
    if (header.dwPayloadSize == 0) return TRUE;
    Fd fd(OpenForReading(path));
    if (fd.get() < 0) return FALSE;
    // Skips the header so the sum starts at the first payload byte.
    if (::lseek(fd.get(), static_cast<off_t>(kImageHeaderSize), SEEK_SET) < 0) return FALSE;
    DWORD sum = 0;
    // A read failure, a short file or a failed allocation all give FALSE.
    if (SumFileBytes(fd.get(), header.dwPayloadSize, &sum) != S_OK) return FALSE;
    return sum == header.dwPayloadSum ? TRUE : FALSE;
}
