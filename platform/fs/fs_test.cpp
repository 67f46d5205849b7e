/*
 * Tests DeviceRoot against a temporary host folder laid out like a small handheld, one fresh
 * layout per test from the fixture's SetUp. Each test drives the device-path API (Resolve,
 * ReadFile, WriteFile, Open, the folder calls, List, the mounts) and then looks at the host folder
 * directly with std::filesystem and plain streams, so it sees what really landed on disk and not
 * only what the API reports. The groups run from lookup and case folding, through refused escapes
 * and symbolic links, to whole-file and open-file work, listings, the root taken from the
 * environment, and mounted cards, plain and of limited size.
 */
#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;
using platform::fs::DeviceRoot;
using platform::fs::Error;

// Used in SCOPED_TRACE so that a failing case names the device path it was checking.
std::string U8(std::u16string_view s) {
    return platform::WideToUtf8(s);
}

// Copies each char into one byte, with no terminator added; an empty view gives an empty vector.
std::vector<std::byte> Data(std::string_view s) {
    std::vector<std::byte> out;
    for (char c : s) out.push_back(static_cast<std::byte>(c));
    return out;
}

// The inverse of Data: the bytes taken as chars, one for one, NUL bytes included.
std::string Text(const std::vector<std::byte>& d) {
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Reads a host file past DeviceRoot, in binary so that "\r\n" comes back unchanged.
std::string Slurp(const stdfs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A device root laid out like a small handheld:
//   Windows/ZELK62INVOKE.DLL, VETA/RunView.exe, My Documents/Notes.txt, Café/Menu.txt
class DeviceRootTest : public ::testing::Test {
  protected:
    // base_ is made canonical because Resolve and HostRoot give absolute paths with links
    // resolved, and the tests compare them with host_ / ...; a temp folder reached through a link
    // would otherwise never compare equal.
    void SetUp() override {
        base_ = stdfs::canonical(temp_.Path());
        host_ = base_ / "root";
        stdfs::create_directories(host_ / "Windows");
        stdfs::create_directories(host_ / "VETA");
        stdfs::create_directories(host_ / "My Documents");
        stdfs::create_directories(host_ / "Caf\xC3\xA9");
        Put("Windows/ZELK62INVOKE.DLL", "agent");
        Put("VETA/RunView.exe", "runview");
        Put("My Documents/Notes.txt", "notes");
        Put("Caf\xC3\xA9/Menu.txt", "menu");
        // Outside the root, beside it.
        stdfs::create_directories(base_ / "outside");
        // A file beside the root that the escape tests must never reach; "outside" and "root" are
        // then the only two entries of base_, which the escape test counts.
        std::ofstream(base_ / "outside" / "secret.txt") << "secret";
    }
    void Put(const std::string& rel, const std::string& content) {
        // Writes in binary and replaces any file already there; the folder it goes in must exist
        // already.
        std::ofstream(host_ / rel, std::ios::binary) << content;
    }
    // A new DeviceRoot for each call, so links made earlier in a test are there when it is built.
    DeviceRoot Root() const { return DeviceRoot(host_); }

    platform::testing::TempFolder temp_{"fstest"};
    stdfs::path base_;
    stdfs::path host_;
};

// ---- lookup ----------------------------------------------------------------------------------

TEST_F(DeviceRootTest, EveryElementIsFoundWithoutRegardToCase) {
    struct Case {
        const char16_t* device;
        const char* host;  // relative to the root; "" is the root
    };
    const Case cases[] = {
        {u"\\Windows\\ZELK62INVOKE.DLL", "Windows/ZELK62INVOKE.DLL"},
        {u"\\windows\\zelk62invoke.dll", "Windows/ZELK62INVOKE.DLL"},
        {u"/WINDOWS/Zelk62Invoke.Dll", "Windows/ZELK62INVOKE.DLL"},
        {u"\\veta\\runview.exe", "VETA/RunView.exe"},
        {u"veta\\RUNVIEW.EXE", "VETA/RunView.exe"},  // relative: from the root
        {u"\\.\\Veta\\.\\runview.exe", "VETA/RunView.exe"},
        {u"\\VETA\\/runview.exe", "VETA/RunView.exe"},
        {u"\\my documents\\NOTES.TXT", "My Documents/Notes.txt"},
        {u"\\CAF\u00C9\\menu.TXT", "Caf\xC3\xA9/Menu.txt"},  // Latin-1 letters fold too
        {u"\\veta\\", "VETA"},
        {u"\\", ""},
        {u"", ""},
        {u".", ""},
    };
    DeviceRoot root = Root();
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.device));
        auto r = root.Resolve(c.device);
        ASSERT_TRUE(r) << platform::fs::ErrorText(r.error());
        // An empty host string stands for the root itself; host_ / "" would end in an empty
        // element and not compare equal to host_, hence the choice.
        EXPECT_EQ(*r, *c.host ? host_ / c.host : host_);
    }
}

TEST_F(DeviceRootTest, MissingElementsKeepTheSpellingAsked) {
    struct Case {
        const char16_t* device;
        const char* host;
    };
    const Case cases[] = {
        {u"\\windows\\NewFile.TXT", "Windows/NewFile.TXT"},
        {u"\\NewDir\\Sub\\X.bin", "NewDir/Sub/X.bin"},
        {u"\\veta\\Logs\\Result.TXT", "VETA/Logs/Result.TXT"},
        {u"/etc/passwd", "etc/passwd"},  // a host path is just a path below the root
    };
    DeviceRoot root = Root();
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.device));
        auto r = root.Resolve(c.device);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, host_ / c.host);
    }
    // Folders made along a path join the existing ones instead of doubling them.
    ASSERT_TRUE(root.CreateFolders(u"\\veta\\Logs\\Today"));
    EXPECT_TRUE(stdfs::is_directory(host_ / "VETA" / "Logs" / "Today"));
    EXPECT_FALSE(stdfs::exists(host_ / "veta"));
    // A later path in other case finds the folders just made, so the file lands among them.
    ASSERT_TRUE(root.WriteFile(u"\\VETA\\LOGS\\today\\VetaLog.txt", Data("x")));
    EXPECT_TRUE(stdfs::exists(host_ / "VETA" / "Logs" / "Today" / "VetaLog.txt"));
}

TEST_F(DeviceRootTest, NamesDifferingOnlyInCaseResolveExactFirstThenByteOrder) {
    stdfs::create_directories(host_ / "Dup");
    Put("Dup/data.txt", "lower");
    Put("Dup/Data.txt", "mixed");
    Put("Dup/DATA.TXT", "upper");
    struct Case {
        const char16_t* device;
        const char* expected;  // content of the file found
    };
    // The three files differ only in case and so are three distinct host names here.
    const Case cases[] = {
        {u"\\Dup\\data.txt", "lower"},  // an exact spelling always wins
        {u"\\Dup\\Data.txt", "mixed"}, {u"\\Dup\\DATA.TXT", "upper"},
        {u"\\Dup\\dAtA.tXt", "upper"},  // else the first in byte order: "DATA.TXT" < "Data.txt"
        {u"\\dup\\Data.Txt", "upper"},
    };
    DeviceRoot root = Root();
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.device));
        auto d = root.ReadFile(c.device);
        ASSERT_TRUE(d);
        EXPECT_EQ(Text(*d), c.expected);
        // And again: the choice does not change between calls.
        EXPECT_EQ(Text(*root.ReadFile(c.device)), c.expected);
    }
    auto list = root.List(u"\\dup");
    ASSERT_TRUE(list);
    // All three distinct host names are listed, none hidden by the case-blind lookup.
    ASSERT_EQ(list->size(), 3u);
}

// ---- escapes ---------------------------------------------------------------------------------

TEST_F(DeviceRootTest, PathsThatWouldLeaveTheRootAreRefused) {
    struct Case {
        std::u16string device;
        Error error;
    };
    const Case cases[] = {
        {u"..", Error::OutsideRoot},
        {u"\\..", Error::OutsideRoot},
        {u"\\..\\outside\\secret.txt", Error::OutsideRoot},
        {u"\\a\\..\\..\\b", Error::OutsideRoot},
        {u"\\VETA\\..\\Windows", Error::OutsideRoot},  // even when it would stay inside
        {u"\\..\\..\\etc\\passwd", Error::OutsideRoot},
        {u"/../../etc/passwd", Error::OutsideRoot},
        {u"C:\\x", Error::InvalidName},
        {u"c:x", Error::InvalidName},
        {u"\\Windows\\C:\\x", Error::InvalidName},
        {u"\\\\server\\share", Error::InvalidName},
        {u"//server/share", Error::InvalidName},
        {u"\\/server/share", Error::InvalidName},
        {u"\\\\.\\wceusbsh001", Error::InvalidName},
        {u"\\\\?\\C:\\x", Error::InvalidName},
        {std::u16string(u"\\a\0b", 4), Error::InvalidName},
        {u"\\a\u0001b", Error::InvalidName},
        {u"\\a\tb", Error::InvalidName},
        {u"\\a\nb", Error::InvalidName},
        {u"\\VETA\\*.exe", Error::InvalidName},
        {u"\\VETA\\run?iew.exe", Error::InvalidName},
        {u"\\a|b", Error::InvalidName},
        {u"\\a<b>", Error::InvalidName},
        {u"\\a\"b", Error::InvalidName},
        {u"\\a\xD800z", Error::InvalidName},  // half a surrogate pair
        {u"\\" + std::u16string(256, u'n'), Error::InvalidName},
    };
    DeviceRoot root = Root();
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.device));
        auto r = root.Resolve(c.device);
        // The streamed message is built only when the assertion fails, that is when r holds a
        // path, so r-> is reached only in that case.
        ASSERT_FALSE(r) << r->string();
        EXPECT_EQ(r.error(), c.error);
        // Every operation refuses it the same way, and nothing is made.
        EXPECT_EQ(root.WriteFile(c.device, Data("x")).error(), c.error);
        EXPECT_EQ(root.CreateFolders(c.device).error(), c.error);
        EXPECT_EQ(root.ReadFile(c.device).error(), c.error);
        EXPECT_EQ(root.DeleteFile(c.device).error(), c.error);
    }
    EXPECT_EQ(Slurp(base_ / "outside" / "secret.txt"), "secret");
    EXPECT_FALSE(stdfs::exists(base_ / "b"));
    // Exactly "root" and "outside" remain in base_: no "b", temp file or other entry was made
    // beside the root.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(base_), stdfs::directory_iterator()), 2);
}

TEST_F(DeviceRootTest, LinksThatLeadOutOfTheRootAreRefused) {
    // An absolute link out of the root; any path through it, however deep, is refused.
    stdfs::create_directory_symlink("/tmp", host_ / "tmplink");
    stdfs::create_directory_symlink(base_ / "outside", host_ / "Windows" / "Out");
    stdfs::create_symlink(base_ / "outside" / "secret.txt", host_ / "secret.txt");
    // A relative link climbs from VETA past the root (host_/VETA/../../outside), so it is judged
    // by where it really leads.
    stdfs::create_symlink("../../outside/secret.txt", host_ / "VETA" / "rel.txt");
    // A link to a file that does not exist is refused too, so WriteFile cannot create its target
    // outside; the check below shows missing.txt was never made.
    stdfs::create_symlink(base_ / "outside" / "missing.txt", host_ / "dangling.txt");
    const char16_t* refused[] = {
        u"\\tmplink",
        u"\\tmplink\\x",
        u"\\TMPLINK\\anything\\deeper",
        u"\\windows\\out",
        u"\\Windows\\OUT\\secret.txt",
        u"\\secret.txt",
        u"\\SECRET.TXT",
        u"\\veta\\rel.txt",
        u"\\dangling.txt",
    };
    DeviceRoot root = Root();
    for (const char16_t* p : refused) {
        SCOPED_TRACE(U8(p));
        auto r = root.Resolve(p);
        ASSERT_FALSE(r) << r->string();
        EXPECT_EQ(r.error(), Error::OutsideRoot);
        EXPECT_FALSE(root.ReadFile(p));
        EXPECT_FALSE(root.WriteFile(p, Data("overwritten")));
    }
    // CreateFolders through a link out fails, and nothing is made at its target.
    EXPECT_FALSE(root.CreateFolders(u"\\windows\\out\\made"));
    EXPECT_FALSE(stdfs::exists(base_ / "outside" / "made"));
    EXPECT_FALSE(stdfs::exists(base_ / "outside" / "missing.txt"));
    EXPECT_EQ(Slurp(base_ / "outside" / "secret.txt"), "secret");

    // Listings do not show them either.
    auto list = root.List(u"\\");
    ASSERT_TRUE(list);
    for (const auto& e : *list) EXPECT_NE(U8(e.name), "tmplink");
    for (const auto& e : *list) EXPECT_NE(U8(e.name), "secret.txt");
}

TEST_F(DeviceRootTest, LinksInsideTheRootAreFollowed) {
    stdfs::create_directory_symlink(host_ / "VETA", host_ / "Suite");
    // The link's target is relative to VETA, so it leads back to Windows inside the root.
    stdfs::create_symlink("../Windows/ZELK62INVOKE.DLL", host_ / "VETA" / "agent.dll");
    DeviceRoot root = Root();
    auto r = root.Resolve(u"\\suite\\RUNVIEW.EXE");
    ASSERT_TRUE(r);
    // Resolve gives where the link leads, not the host path of "Suite".
    EXPECT_EQ(*r, host_ / "VETA" / "RunView.exe");
    EXPECT_EQ(Text(*root.ReadFile(u"\\veta\\AGENT.DLL")), "agent");
    // Deleting a link removes the link, not the file it leads to.
    ASSERT_TRUE(root.DeleteFile(u"\\veta\\agent.dll"));
    EXPECT_TRUE(stdfs::exists(host_ / "Windows" / "ZELK62INVOKE.DLL"));

    // A root given through a link works the same.
    stdfs::create_directory_symlink(host_, base_ / "rootlink");
    DeviceRoot viaLink(base_ / "rootlink");
    // The root is canonical from the start, so a root given through a link reports host_ itself.
    EXPECT_EQ(viaLink.HostRoot(), host_);
    EXPECT_EQ(Text(*viaLink.ReadFile(u"\\windows\\zelk62invoke.dll")), "agent");
}

// ---- file operations -------------------------------------------------------------------------

TEST_F(DeviceRootTest, WholeFilesAreWrittenAndReadBack) {
    DeviceRoot root = Root();
    ASSERT_TRUE(root.WriteFile(u"\\veta\\Result.TXT", Data("Button FAIL\r\n")));
    EXPECT_EQ(Slurp(host_ / "VETA" / "Result.TXT"), "Button FAIL\r\n");
    // Replaced whole, under the first spelling, with nothing left beside it.
    ASSERT_TRUE(root.WriteFile(u"\\VETA\\RESULT.txt", Data("ok")));
    EXPECT_EQ(Text(*root.ReadFile(u"\\veta\\result.txt")), "ok");
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(host_ / "VETA"))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no set order, so the names are sorted before they are compared; no
    // leftover file from the write beside it may appear.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Result.TXT", "RunView.exe"}));

    // An empty span still writes a file of 0 bytes.
    ASSERT_TRUE(root.WriteFile(u"\\empty.bin", {}));
    EXPECT_EQ(*root.FileSize(u"\\EMPTY.BIN"), 0u);

    // Refusals leave what was there.
    EXPECT_EQ(root.WriteFile(u"\\NoDir\\x.txt", Data("x")).error(), Error::PathNotFound);
    // A file used as a folder on the way gives PathNotFound, as a missing folder does.
    EXPECT_EQ(root.WriteFile(u"\\Windows\\ZELK62INVOKE.DLL\\x", Data("x")).error(),
              Error::PathNotFound);
    EXPECT_EQ(root.WriteFile(u"\\veta", Data("x")).error(), Error::AccessDenied);
    EXPECT_EQ(root.WriteFile(u"\\", Data("x")).error(), Error::AccessDenied);
    // With the file read-only the write is refused with AccessDenied, and the content written
    // before is kept.
    stdfs::permissions(host_ / "VETA" / "Result.TXT", stdfs::perms::owner_read);
    EXPECT_EQ(root.WriteFile(u"\\veta\\result.txt", Data("lost")).error(), Error::AccessDenied);
    EXPECT_EQ(Slurp(host_ / "VETA" / "Result.TXT"), "ok");
    EXPECT_FALSE(stdfs::exists(host_ / "NoDir"));
}

TEST_F(DeviceRootTest, MissingFileAndMissingFolderAreTold) {
    DeviceRoot root = Root();
    EXPECT_EQ(root.ReadFile(u"\\Windows\\nothing.dll").error(), Error::NotFound);
    EXPECT_EQ(root.ReadFile(u"\\NoDir\\nothing.dll").error(), Error::PathNotFound);
    EXPECT_EQ(root.FileSize(u"\\Windows\\nothing.dll").error(), Error::NotFound);
    EXPECT_EQ(root.Attributes(u"\\NoDir\\x").error(), Error::PathNotFound);
    EXPECT_EQ(root.DeleteFile(u"\\Windows\\nothing.dll").error(), Error::NotFound);
    EXPECT_EQ(root.DeleteFile(u"\\NoDir\\nothing.dll").error(), Error::PathNotFound);
    // A missing folder to list gives NotFound, while listing a file as a folder gives
    // PathNotFound.
    EXPECT_EQ(root.List(u"\\NoDir").error(), Error::NotFound);
    EXPECT_EQ(root.List(u"\\Windows\\ZELK62INVOKE.DLL").error(), Error::PathNotFound);
    EXPECT_EQ(platform::fs::ToWin32(Error::NotFound), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::fs::ToWin32(Error::PathNotFound), ERROR_PATH_NOT_FOUND);

    DeviceRoot gone(base_ / "no-such-root");
    // A root folder that does not exist makes its first element's folder missing, so PathNotFound,
    // and WriteFile does not create the root.
    EXPECT_EQ(gone.Resolve(u"\\x").error(), Error::PathNotFound);
    EXPECT_EQ(gone.WriteFile(u"\\x", Data("x")).error(), Error::PathNotFound);
    EXPECT_FALSE(stdfs::exists(base_ / "no-such-root"));
}

TEST_F(DeviceRootTest, OpenFollowsTheCreationRules) {
    DeviceRoot root = Root();
    using platform::fs::File;
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;

    EXPECT_EQ(root.Open(u"\\windows\\zelk62invoke.dll", rw, CREATE_NEW).error(), Error::Exists);
    EXPECT_EQ(root.Open(u"\\windows\\none.dll", GENERIC_READ, OPEN_EXISTING).error(),
              Error::NotFound);
    EXPECT_EQ(root.Open(u"\\windows\\none.dll", rw, TRUNCATE_EXISTING).error(), Error::NotFound);
    EXPECT_EQ(root.Open(u"\\windows", GENERIC_READ, OPEN_EXISTING).error(), Error::AccessDenied);
    // TRUNCATE_EXISTING without GENERIC_WRITE is refused, and the file keeps its bytes.
    EXPECT_EQ(root.Open(u"\\windows\\zelk62invoke.dll", GENERIC_READ, TRUNCATE_EXISTING).error(),
              Error::AccessDenied);
    EXPECT_EQ(Slurp(host_ / "Windows" / "ZELK62INVOKE.DLL"), "agent");

    // The copy the desktop makes of its agent: create, write in pieces, end the file.
    {
        auto f = root.Open(u"\\windows\\zelkinvoke.dll", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->Write(Data("0123456789")));
        ASSERT_TRUE(f->Write(Data("abcdef")));
        // After 16 bytes written, moving to 4 and ending the file there leaves "0123".
        ASSERT_EQ(*f->Seek(4, FILE_BEGIN), 4u);
        ASSERT_TRUE(f->SetEnd());
        EXPECT_EQ(*f->Size(), 4u);
    }
    EXPECT_EQ(Slurp(host_ / "Windows" / "zelkinvoke.dll"), "0123");
    {
        auto f = root.Open(u"\\WINDOWS\\ZELKINVOKE.DLL", rw, OPEN_ALWAYS);
        ASSERT_TRUE(f);
        // Trace: the file holds 4 bytes, so 2 before the end is position 2; the read returns "23",
        // and the next read returns 0 at the end.
        ASSERT_EQ(*f->Seek(-2, FILE_END), 2u);
        std::byte buf[8];
        auto n = f->Read(buf);
        ASSERT_TRUE(n);
        EXPECT_EQ(Text(std::vector<std::byte>(buf, buf + *n)), "23");
        EXPECT_EQ(*f->Read(buf), 0u);
    }
    {
        auto f = root.Open(u"\\windows\\ZelkInvoke.dll", rw, TRUNCATE_EXISTING);
        ASSERT_TRUE(f);
        EXPECT_EQ(*f->Size(), 0u);
    }
    // OPEN_ALWAYS creates the missing file; the File stays open until the test ends.
    auto made = root.Open(u"\\veta\\New.dat", GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_TRUE(made);
    EXPECT_TRUE(stdfs::exists(host_ / "VETA" / "New.dat"));
}

TEST_F(DeviceRootTest, FoldersAreMadeListedAndRemoved) {
    DeviceRoot root = Root();
    ASSERT_TRUE(root.CreateFolder(u"\\Temp"));
    // The existing "Temp" is found without regard to case, so this is Exists.
    EXPECT_EQ(root.CreateFolder(u"\\TEMP").error(), Error::Exists);
    EXPECT_EQ(root.CreateFolder(u"\\A\\B").error(), Error::PathNotFound);
    // A file on the way is no folder, so CreateFolders gives PathNotFound.
    EXPECT_EQ(root.CreateFolders(u"\\Windows\\ZELK62INVOKE.DLL\\Sub").error(), Error::PathNotFound);
    ASSERT_TRUE(root.CreateFolders(u"\\temp\\A\\B"));
    // Every folder along the path exists already in other case, which is no error.
    ASSERT_TRUE(root.CreateFolders(u"\\temp\\a\\b"));  // all there already: fine
    ASSERT_TRUE(root.WriteFile(u"\\temp\\a\\file.bin", Data("12345")));

    auto list = root.List(u"\\TEMP\\a");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // "B" keeps the spelling of the first CreateFolders and comes before "file.bin" in byte order
    // ('B' 0x42 before 'f' 0x66).
    EXPECT_EQ((*list)[0].name, u"B");
    EXPECT_TRUE((*list)[0].folder);
    EXPECT_EQ((*list)[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ((*list)[1].name, u"file.bin");
    EXPECT_FALSE((*list)[1].folder);
    EXPECT_EQ((*list)[1].size, 5u);
    EXPECT_EQ((*list)[1].attributes, FILE_ATTRIBUTE_NORMAL);

    auto top = root.List(u"\\");
    ASSERT_TRUE(top);
    std::vector<std::u16string> names;
    for (const auto& e : *top) names.push_back(e.name);
    // The top listing is in byte order of the names: C, M, T, V, W.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Caf\u00E9", u"My Documents", u"Temp", u"VETA",
                                                  u"Windows"}));

    EXPECT_EQ(*root.Attributes(u"\\temp"), FILE_ATTRIBUTE_DIRECTORY);
    stdfs::permissions(host_ / "Temp" / "A" / "file.bin", stdfs::perms::owner_read);
    // With only owner_read left, the file reports FILE_ATTRIBUTE_READONLY instead of NORMAL.
    EXPECT_EQ(*root.Attributes(u"\\temp\\a\\FILE.BIN"), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(*root.FileSize(u"\\temp\\a\\FILE.BIN"), 5u);
    // FileSize of a folder is refused with AccessDenied.
    EXPECT_EQ(root.FileSize(u"\\temp").error(), Error::AccessDenied);

    // The folder must be emptied first: the folder b and the file inside it are removed before it.
    EXPECT_EQ(root.RemoveFolder(u"\\temp\\a").error(), Error::NotEmpty);
    // DeleteFile on a folder and RemoveFolder on a file are both AccessDenied, as is either call
    // on the root.
    EXPECT_EQ(root.DeleteFile(u"\\temp\\a\\b").error(), Error::AccessDenied);
    EXPECT_EQ(root.RemoveFolder(u"\\temp\\a\\file.bin").error(), Error::AccessDenied);
    EXPECT_EQ(root.RemoveFolder(u"\\").error(), Error::AccessDenied);
    EXPECT_EQ(root.DeleteFile(u"\\").error(), Error::AccessDenied);
    ASSERT_TRUE(root.RemoveFolder(u"\\temp\\a\\b"));
    ASSERT_TRUE(root.DeleteFile(u"\\temp\\a\\file.bin"));
    ASSERT_TRUE(root.RemoveFolder(u"\\temp\\a"));
    EXPECT_EQ(root.RemoveFolder(u"\\temp\\a").error(), Error::NotFound);
    // An empty folder lists as an empty vector, not as an error.
    EXPECT_TRUE(root.List(u"\\temp")->empty());
}

TEST_F(DeviceRootTest, HostNamesNoDevicePathCanNameAreNotListed) {
    // A name holding "\" can only exist as one host name, since "\" separates device elements; it
    // cannot be named and is not listed.
    Put("VETA/back\\slash", "x");
    Put("VETA/col:on", "x");
    // A byte that is not valid UTF-8 leaves the name out, as do the backslash and the refused
    // colon above.
    Put("VETA/bad\xFFutf8", "x");
    auto list = Root().List(u"\\veta");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, u"RunView.exe");
}

TEST_F(DeviceRootTest, DefaultRootComesFromTheEnvironment) {
    const char* saved = std::getenv("PLATFORM_DEVICE_ROOT");
    // getenv's pointer may be overwritten by setenv, so the old value is copied before it changes.
    std::string keep = saved ? saved : "";
    ::setenv("PLATFORM_DEVICE_ROOT", host_.c_str(), 1);
    auto root = platform::fs::DefaultRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->HostRoot(), host_);
    EXPECT_EQ(Text(*root->ReadFile(u"\\Windows\\zelk62invoke.dll")), "agent");
    ::unsetenv("PLATFORM_DEVICE_ROOT");
    EXPECT_EQ(platform::fs::DefaultRoot().error(), Error::NoRoot);
    // Only a value that was set is put back; otherwise the variable stays unset.
    if (saved) ::setenv("PLATFORM_DEVICE_ROOT", keep.c_str(), 1);
}

}  // namespace

namespace {

// A storage card: a host folder beside the root, shown as "\CF Card".
TEST_F(DeviceRootTest, AMountedCardResolvesInsideItsOwnFolderOnly) {
    const stdfs::path card = base_ / "card";
    stdfs::create_directories(card / "Programs");
    std::ofstream(card / "Programs" / "Autorun.exe") << "autorun";
    // A link in the card to a file of the handheld's root leads out of the card, which is its own
    // root.
    stdfs::create_symlink(host_ / "Windows" / "ZELK62INVOKE.DLL", card / "root.dll");
    DeviceRoot root = Root();
    root.Mount(u"CF Card", card);

    auto found = root.Resolve(u"\\cf card\\PROGRAMS\\AUTORUN.EXE");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, card / "Programs" / "Autorun.exe");
    EXPECT_EQ(Text(*root.ReadFile(u"\\CF Card\\Programs\\Autorun.exe")), "autorun");
    ASSERT_TRUE(root.WriteFile(u"\\CF Card\\new.txt", Data("n")));
    EXPECT_EQ(Slurp(card / "new.txt"), "n");

    // The card is its own root: no way out of it, not even into the handheld's root.
    for (const char16_t* p : {u"\\CF Card\\..\\Windows\\ZELK62INVOKE.DLL", u"\\CF Card\\root.dll",
                              u"\\CF Card\\..\\..\\outside\\secret.txt"}) {
        SCOPED_TRACE(U8(p));
        EXPECT_FALSE(root.Resolve(p));
    }
    // The card folder is listed at the top and is no file or removable folder.
    auto top = root.List(u"\\");
    ASSERT_TRUE(top);
    int cards = 0;
    for (const auto& e : *top)
        if (e.name == u"CF Card") cards += e.folder ? 1 : 100;
    EXPECT_EQ(cards, 1);
    EXPECT_FALSE(root.RemoveFolder(u"\\CF Card"));
    EXPECT_FALSE(root.Open(u"\\CF Card", GENERIC_READ, OPEN_EXISTING));
    auto inside = root.List(u"\\CF CARD");
    ASSERT_TRUE(inside);
    // The card holds Programs, new.txt and the link root.dll, but the link out of the card is not
    // listed.
    EXPECT_EQ(inside->size(), 2u);  // Programs and new.txt: the link out of the card is not listed
}

// A card of limited size: its free bytes are its size less what its files hold; a whole-file
// write that does not fit leaves the old file as it was; the handheld's own folders have no limit.
TEST_F(DeviceRootTest, ACardOfLimitedSizeRefusesAWholeFileThatDoesNotFit) {
    const stdfs::path card = base_ / "card";
    stdfs::create_directories(card / "Sub");
    std::ofstream(card / "Sub" / "old.txt") << "12345";
    // Only the 5 bytes of the regular file under Sub count.
    EXPECT_EQ(platform::fs::BytesUnder(card), 5u);
    DeviceRoot root = Root();
    root.MountLimited(u"CF Card", card, 12);
    // Trace: a capacity of 12 less the 5 bytes already held leaves 7 free.
    EXPECT_EQ(root.FreeBytes(u"\\CF Card\\new.txt"), 7u);
    // A path in the handheld's own folders lies on no limited card, so it has no free-byte count.
    EXPECT_EQ(root.FreeBytes(u"\\VETA\\new.txt"), std::nullopt);

    // The new 8 bytes are written beside the old file while its 5 still count, and 8 is more than
    // the 7 free, so the write fails.
    auto status = root.WriteFile(u"\\CF Card\\Sub\\old.txt", Data("12345678"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::DiskFull);
    EXPECT_EQ(Slurp(card / "Sub" / "old.txt"), "12345");
    // The partial copy written beside the old file is removed, so the card holds the same 5 bytes.
    EXPECT_EQ(platform::fs::BytesUnder(card), 5u) << "the part written beside it is gone";
    // 7 bytes fit exactly in the 7 free and leave none.
    ASSERT_TRUE(root.WriteFile(u"\\CF Card\\new.txt", Data("1234567")));
    EXPECT_EQ(root.FreeBytes(u"\\CF Card"), 0u);
    // The handheld's own folders have no limit, so 100 bytes there are written.
    EXPECT_TRUE(root.WriteFile(u"\\VETA\\big.bin", Data(std::string(100, 'b'))));
}

}  // namespace
