/*
 * Tests the package format against its own packer: BuildPackageTail builds a package after a
 * patterned image, the tests patch single fields in place, and the results of ReadPackageIndex and
 * ExtractMembers are compared with the numbered failures. The helpers find the table through the
 * trailer's table-offset word, which the reader itself ignores, so a patch always lands on the
 * entry the packer wrote. RecordingSink logs the calls and keeps the committed bytes, and
 * FailingSource makes reads fail from a chosen offset. Each extraction test reads the index first
 * and then extracts from a source.
 */
#include "desktop/kitdrop/package.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <numeric>

#include "platform/core/le.h"
#include "shared/byte_sum.h"

namespace {

// A deterministic pattern; the i >> 8 term shifts each 256-byte block, so the data does not repeat
// with period 256. For example, with seed 0x55 and i = 300, 85 + 2100 + 1 = 2186 wraps to 138.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// A program image followed by a package of the given members.
std::vector<std::uint8_t> MakePackage(std::size_t imageLength,
                                      const std::vector<PackageMember>& members) {
    std::vector<std::uint8_t> file = Bytes(imageLength, 0x55);
    std::vector<std::uint8_t> tail;
    std::string error;
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(BuildPackageTail(imageLength, members, &tail, &error)) << error;
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

std::vector<PackageMember> SuiteMembers() {
    return {{"zelkdiag.exe", Bytes(3000, 1)},
            {"m48.ini", std::vector<std::uint8_t>{'[', 'C', 'E', ']', '\r', '\n'}},
            {"V0-9-5.CAB", Bytes(70000, 9)}};
}

// Records what the extraction did, member by member.
class RecordingSink : public MemberSink {
  public:
    // The event is logged before the failBegin check, so a refused Begin still shows up as the
    // last event.
    bool Begin(const std::string& name, bool executable) override {
        events.push_back("begin " + name + (executable ? " x" : ""));
        if (failBegin) return false;
        current = name;
        data.clear();
        return true;
    }
    // Write logs no event, so the event list holds only begin, commit and abort lines.
    bool Write(const void* p, std::size_t n) override {
        if (failWrite) return false;
        data.insert(data.end(), static_cast<const std::uint8_t*>(p),
                    static_cast<const std::uint8_t*>(p) + n);
        return true;
    }
    // The commit line is logged before failCommit is checked, but only a successful commit adds
    // the member to `committed`, keyed by name.
    bool Commit() override {
        events.push_back("commit " + current);
        if (failCommit) return false;
        committed[current] = data;
        return true;
    }
    void Abort() override { events.push_back("abort " + current); }

    bool failBegin = false, failWrite = false, failCommit = false;
    std::vector<std::string> events;
    std::map<std::string, std::vector<std::uint8_t>> committed;
    std::string current;
    std::vector<std::uint8_t> data;
};

// Reads the table offset at trailer byte 76, which the packer writes; tests rely on it to locate
// entries.
std::uint64_t TableOffset(const std::vector<std::uint8_t>& file) {
    return le::Get32(file.data() + file.size() - kPacketTrailerSize + 76);
}
std::uint8_t* Entry(std::vector<std::uint8_t>& file, std::size_t i) {
    return file.data() + TableOffset(file) + i * kPacketEntrySize;
}
std::uint8_t* Trailer(std::vector<std::uint8_t>& file) {
    return file.data() + file.size() - kPacketTrailerSize;
}
// The whole 512-byte slot is zeroed first so no tail of the old name remains. A name of 512 or
// more bytes fills the slot and leaves no NUL.
void SetName(std::vector<std::uint8_t>& file, std::size_t i, const std::string& name) {
    std::uint8_t* slot = Entry(file, i) + kPacketNameOffset;
    std::memset(slot, 0, kPacketNameSize);
    std::memcpy(slot, name.data(), std::min(name.size(), kPacketNameSize));
}

// Worked layout for image 1000: member 0 starts at 1536 and ends at 4536; member 1 starts at 5120
// and ends at 5126; member 2 starts at 6144 and ends at 76144; the table is at 76800, and the file
// is 76800 + 1968 + 512 = 79280 bytes.
TEST(PackageTest, LayoutFollowsTheFormat) {
    const std::size_t image = 1000;
    auto members = SuiteMembers();
    auto file = MakePackage(image, members);

    // Trailer: marker, version, count, the word 1, table offset, zeros.
    const std::uint8_t* t = Trailer(file);
    EXPECT_STREQ(reinterpret_cast<const char*>(t), kPacketMarker);
    // sizeof kPacketMarker counts the NUL (29 bytes), so the check covers the padding from 29
    // through 63.
    for (std::size_t i = sizeof kPacketMarker; i < 64; ++i) ASSERT_EQ(t[i], 0) << i;
    EXPECT_EQ(le::Get32(t + 64), 0x00010001u);
    EXPECT_EQ(le::Get32(t + 68), 3u);
    EXPECT_EQ(le::Get32(t + 72), 1u);
    // Bytes 76 to 79 are skipped because they hold the table offset, which TableOffset checks
    // below.
    for (std::size_t i = 80; i < 512; ++i) ASSERT_EQ(t[i], 0) << i;

    // Members on 512-byte boundaries after 512 to 1023 zero bytes, the table likewise, the
    // trailer right after the table.
    std::uint64_t end = image;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::uint8_t* e = Entry(file, i);
        std::uint32_t size = le::Get32(e), offset = le::Get32(e + 4);
        EXPECT_EQ(size, members[i].data.size());
        EXPECT_EQ(offset % 512, 0u);
        // The subtraction is unsigned, so an offset before `end` wraps to a huge value and fails
        // the upper bound.
        EXPECT_GE(offset - end, 512u);
        EXPECT_LT(offset - end, 1024u);
        for (std::uint64_t z = end; z < offset; ++z) ASSERT_EQ(file[z], 0) << z;
        EXPECT_EQ(le::Get32(e + 8), ByteSum(members[i].data.data(), size, 0));
        for (std::size_t z = 12; z < kPacketNameOffset; ++z) ASSERT_EQ(e[z], 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(e + kPacketNameOffset), members[i].name.c_str());
        end = offset + size;
    }
    EXPECT_EQ(TableOffset(file), NextPartOffset(end));
    EXPECT_EQ(TableOffset(file) + 3 * kPacketEntrySize + kPacketTrailerSize, file.size());
}

TEST(PackageTest, ExtractsEveryMemberByteIdenticalAndMember0Executable) {
    // Sizes at the edges of the alignment and of the copy piece, and an empty member.
    std::vector<PackageMember> members = {{"zelkdiag.exe", Bytes(511, 3)},
                                          {"empty", {}},
                                          {"a512", Bytes(512, 4)},
                                          {"a513", Bytes(513, 5)},
                                          {"big", Bytes(64 * 1024 * 3 + 17, 6)}};
    auto file = MakePackage(777, members);
    MemoryPackageSource source(file);
    PackageIndex index;
    ASSERT_EQ(ReadPackageIndex(source, &index), KitdropFailure::None);
    ASSERT_EQ(index.entries.size(), members.size());
    RecordingSink sink;
    ASSERT_EQ(ExtractMembers(source, index, sink), KitdropFailure::None);
    for (const auto& m : members) EXPECT_EQ(sink.committed[m.name], m.data) << m.name;
    // Write logs nothing, so events[2] is the second member's begin. Its missing " x" shows that
    // only member 0 is executable.
    EXPECT_EQ(sink.events.front(), "begin zelkdiag.exe x");
    EXPECT_EQ(sink.events[2], "begin empty");
}

// The table of broken packages: each gives its numbered failure and nothing reaches the sink.
struct Broken {
    const char* label;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    KitdropFailure expected;
};

class BrokenPackage : public ::testing::TestWithParam<Broken> {};

// After any failure the index's entry list must be empty, so a rejected table is never partly
// filled in.
TEST_P(BrokenPackage, FailsBeforeAnythingIsWritten) {
    auto file = MakePackage(2048, SuiteMembers());
    GetParam().damage(file);
    MemoryPackageSource source(file);
    PackageIndex index;
    KitdropFailure f = ReadPackageIndex(source, &index);
    EXPECT_EQ(f, GetParam().expected);
    EXPECT_TRUE(index.entries.empty());
}

void SetCount(std::vector<std::uint8_t>& f, std::uint32_t n) {
    le::Put32(Trailer(f) + 68, n);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPackage,
    ::testing::Values(
        Broken{"empty_file", [](auto& f) { f.clear(); }, KitdropFailure::FileLength},
        Broken{"shorter_than_trailer", [](auto& f) { f.resize(511); }, KitdropFailure::FileLength},
        Broken{"plain_program", [](auto& f) { f = Bytes(4096, 0x41); }, KitdropFailure::Marker},
        Broken{"truncated_trailer", [](auto& f) { f.resize(f.size() - 100); },
               KitdropFailure::Marker},
        Broken{"marker_changed", [](auto& f) { Trailer(f)[5] ^= 0x20; }, KitdropFailure::Marker},
        Broken{"marker_longer", [](auto& f) { Trailer(f)[sizeof kPacketMarker - 1] = 'X'; },
               KitdropFailure::Marker},
        Broken{"marker_unterminated",
               [](auto& f) { std::memset(Trailer(f) + sizeof kPacketMarker - 1, 'K', 64 - 28); },
               KitdropFailure::Marker},
        Broken{"wrong_version", [](auto& f) { le::Put32(Trailer(f) + 64, 0x00010002); },
               KitdropFailure::Version},
        Broken{"no_member", [](auto& f) { SetCount(f, 0); }, KitdropFailure::TableSize},
        Broken{"huge_count", [](auto& f) { SetCount(f, 0xFFFFFFFF); }, KitdropFailure::TableSize},
        Broken{"count_wraps_32_bits",  // 0x063E7064 x 656 wraps to a small number in 32 bits
               [](auto& f) { SetCount(f, 0x063E7064); }, KitdropFailure::TableSize},
        Broken{"short_table",
               [](auto& f) {
                   // The table of 3 entries claimed by a file that holds only the trailer and
                   // part of the table.
                   std::vector<std::uint8_t> tb(Trailer(f), Trailer(f) + kPacketTrailerSize);
                   // The 1000 zero bytes plus the trailer make a 1512-byte file, but three entries
                   // need 1968 bytes before the trailer.
                   f.assign(1000, 0);
                   f.insert(f.end(), tb.begin(), tb.end());
               },
               KitdropFailure::TableSize},
        Broken{"huge_member_size", [](auto& f) { le::Put32(Entry(f, 1), 0xFFFFFFFF); },
               KitdropFailure::CheckSum},
        Broken{"member_past_end",
               [](auto& f) { le::Put32(Entry(f, 2) + 4, static_cast<std::uint32_t>(f.size())); },
               KitdropFailure::CheckSum},
        Broken{"offset_plus_size_wraps",
               [](auto& f) {
                   // 0xFFFFFF00 + 0x200 is 0x1_0000_0100, which wraps to 0x100 in 32 bits. It
                   // passes only if the end is computed wider than 32 bits.
                   le::Put32(Entry(f, 2), 0x200);
                   le::Put32(Entry(f, 2) + 4, 0xFFFFFF00);
               },
               KitdropFailure::CheckSum},
        Broken{"absolute_name", [](auto& f) { SetName(f, 2, "/etc/cron.d/x"); },
               KitdropFailure::CreateFile},
        Broken{"backslash_absolute", [](auto& f) { SetName(f, 2, "\\Windows\\x.exe"); },
               KitdropFailure::CreateFile},
        Broken{"drive_name", [](auto& f) { SetName(f, 2, "C:x.exe"); }, KitdropFailure::CreateFile},
        Broken{"dot_dot", [](auto& f) { SetName(f, 2, ".."); }, KitdropFailure::CreateFile},
        Broken{"dot_dot_slash", [](auto& f) { SetName(f, 2, "../../x"); },
               KitdropFailure::CreateFile},
        Broken{"dot_dot_backslash", [](auto& f) { SetName(f, 2, "..\\x"); },
               KitdropFailure::CreateFile},
        Broken{"sub_folder", [](auto& f) { SetName(f, 2, "a/b"); }, KitdropFailure::CreateFile},
        Broken{"dot", [](auto& f) { SetName(f, 2, "."); }, KitdropFailure::CreateFile},
        Broken{"empty_name", [](auto& f) { SetName(f, 2, ""); }, KitdropFailure::CreateFile},
        Broken{"control_char", [](auto& f) { SetName(f, 2, "a\nb"); }, KitdropFailure::CreateFile},
        Broken{"unterminated_name", [](auto& f) { SetName(f, 2, std::string(512, 'n')); },
               KitdropFailure::CreateFile},
        Broken{"duplicate_name", [](auto& f) { SetName(f, 2, "zelkdiag.exe"); },
               KitdropFailure::CreateFile}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

// The reader refuses the whole table, so the sink is never reached even for the two valid members
// before the bad one.
TEST(PackageTest, HostileNameInALaterEntryStopsEveryWrite) {
    // The hostile entry is the last one: the first two are not written either.
    auto file = MakePackage(600, SuiteMembers());
    SetName(file, 2, "../escape");
    MemoryPackageSource source(file);
    PackageIndex index;
    EXPECT_EQ(ReadPackageIndex(source, &index), KitdropFailure::CreateFile);
}

TEST(PackageTest, FlippedByteStopsAtThatMemberAndDropsIt) {
    auto members = SuiteMembers();
    auto file = MakePackage(600, members);
    // The offset is taken from entry 1, so the flip lands in member 1's data. Member 0 must stay
    // committed, and member 1 must end with an abort and no commit line.
    file[le::Get32(Entry(file, 1) + 4) + 2] ^= 0x01;  // one byte of "m48.ini"
    MemoryPackageSource source(file);
    PackageIndex index;
    ASSERT_EQ(ReadPackageIndex(source, &index), KitdropFailure::None);
    RecordingSink sink;
    EXPECT_EQ(ExtractMembers(source, index, sink), KitdropFailure::CheckSum);
    EXPECT_EQ(sink.committed.size(), 1u);
    EXPECT_EQ(sink.committed["zelkdiag.exe"], members[0].data);
    EXPECT_EQ(sink.events.back(), "abort m48.ini");
}

TEST(PackageTest, ChangedSumInTheTableIsACheckSumFailure) {
    auto file = MakePackage(600, SuiteMembers());
    // Only the stored sum of member 0 is raised by one. The table still passes the reader, and the
    // mismatch shows only during extraction, before anything is committed.
    le::Put32(Entry(file, 0) + 8, le::Get32(Entry(file, 0) + 8) + 1);
    MemoryPackageSource source(file);
    PackageIndex index;
    ASSERT_EQ(ReadPackageIndex(source, &index), KitdropFailure::None);
    RecordingSink sink;
    EXPECT_EQ(ExtractMembers(source, index, sink), KitdropFailure::CheckSum);
    EXPECT_TRUE(sink.committed.empty());
}

struct SinkFault {
    const char* label;
    // A pointer to one of RecordingSink's bool flags, so each case switches on one failure point.
    bool RecordingSink::*flag;
    const char* lastEvent;
};

class SinkFailure : public ::testing::TestWithParam<SinkFault> {};

// Expected last events: a refused Begin is followed by nothing, a failed Write is followed by an
// abort, and a refused Commit is followed by nothing, since its commit line was logged first.
TEST_P(SinkFailure, IsACreateFileFailureAndStops) {
    auto file = MakePackage(600, SuiteMembers());
    MemoryPackageSource source(file);
    PackageIndex index;
    ASSERT_EQ(ReadPackageIndex(source, &index), KitdropFailure::None);
    RecordingSink sink;
    sink.*(GetParam().flag) = true;
    EXPECT_EQ(ExtractMembers(source, index, sink), KitdropFailure::CreateFile);
    EXPECT_TRUE(sink.committed.empty());
    EXPECT_EQ(sink.events.back(), GetParam().lastEvent);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SinkFailure,
    ::testing::Values(SinkFault{"create", &RecordingSink::failBegin, "begin zelkdiag.exe x"},
                      SinkFault{"write", &RecordingSink::failWrite, "abort zelkdiag.exe"},
                      SinkFault{"commit", &RecordingSink::failCommit, "commit zelkdiag.exe"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

// A file that stops answering part-way, as a failing disk would.
class FailingSource : public PackageSource {
  public:
    // bytes_ is declared before inner_, so the vector is moved in before inner_ takes its span
    // over it. Reordering the fields would leave inner_ viewing a vector that is not yet
    // constructed.
    FailingSource(std::vector<std::uint8_t> bytes, std::uint64_t failFrom)
        : bytes_(std::move(bytes)), inner_(bytes_), failFrom_(failFrom) {}
    bool Length(std::uint64_t* l) override { return inner_.Length(l); }
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        // The whole request is refused if any of its bytes reach failFrom_, even when it starts
        // below it.
        if (offset + size > failFrom_) return -1;
        return inner_.ReadAt(offset, buffer, size);
    }

  private:
    std::vector<std::uint8_t> bytes_;
    MemoryPackageSource inner_;
    std::uint64_t failFrom_;
};

TEST(PackageTest, UnreadableTrailerIsReadFailure) {
    auto file = MakePackage(600, SuiteMembers());
    // Every trailer read covers the last byte, so it fails while Length still succeeds.
    FailingSource source(file, file.size() - 1);
    PackageIndex index;
    EXPECT_EQ(ReadPackageIndex(source, &index), KitdropFailure::ReadTrailer);
}

TEST(PackageTest, UnreadableMemberIsCheckSumFailure) {
    auto file = MakePackage(600, SuiteMembers());
    std::uint64_t cab = le::Get32(Entry(file, 2) + 4);
    FailingSource source(file, cab + 100);
    // A source that never fails is used for reading the index, since the table lies after the CAB
    // and would be unreadable through `source`.
    FailingSource indexSource(file, ~0ull);
    PackageIndex index;
    ASSERT_EQ(ReadPackageIndex(indexSource, &index), KitdropFailure::None);
    RecordingSink sink;
    EXPECT_EQ(ExtractMembers(source, index, sink), KitdropFailure::CheckSum);
    // Members 0 and 1 end before the failing point and stay committed. The CAB's read fails
    // part-way and is aborted.
    EXPECT_EQ(sink.committed.size(), 2u);
    EXPECT_EQ(sink.events.back(), "abort V0-9-5.CAB");
}

TEST(PackageTest, PackerRefusesWhatTheReaderWouldRefuse) {
    std::vector<std::uint8_t> tail;
    std::string error;
    // An empty member list is refused, matching the reader's TableSize failure for a count of 0.
    EXPECT_FALSE(BuildPackageTail(100, {}, &tail, &error));
    for (const char* bad : {"../x", "a/b", "C:x", "", "a\\b"}) {
        EXPECT_FALSE(BuildPackageTail(100, {{bad, {1}}}, &tail, &error)) << bad;
    }
    EXPECT_FALSE(BuildPackageTail(100, {{"a", {1}}, {"a", {2}}}, &tail, &error));
    // NextPartOffset(0xFFFFFE00) is 0x1_0000_0200, so the first member's offset would not fit the
    // 32-bit field.
    EXPECT_FALSE(BuildPackageTail(0xFFFFFE00ull, {{"a", {1}}}, &tail, &error));
}

// The spacing differs on purpose: texts 1 to 6 and 10 end with a space, while 7 to 9 put the space
// before the parenthesis.
TEST(PackageTest, FailureTextsKeepTheirSpacing) {
    const std::map<int, std::string> texts = {
        {1, "Get file length failed..(1) "}, {2, "Read file failed..(2) "},
        {3, "This is a error file..(3) "},   {4, "This is a error file..(4) "},
        {5, "This is a error file..(5) "},   {6, "Allocate memory failed..(6) "},
        {7, "Allocate memory failed.. (7)"}, {8, "Allocate memory failed.. (8)"},
        {9, "check sum failed.. (9)"},       {10, "Create file failed..(10) "}};
    for (const auto& [n, text] : texts)
        EXPECT_EQ(KitdropFailureText(static_cast<KitdropFailure>(n)), text) << n;
}

}  // namespace
