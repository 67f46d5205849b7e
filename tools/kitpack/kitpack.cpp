// kitpack: makes a self-extracting package from a copy of Kitdrop and the member files.
//
//   kitpack -o <output> <Kitdrop> <member> [<member> ...]
//
// A member is a file path; its name in the package is the file's own name, or the name given
// before '=' ("zelkdiag.exe=build/bin/zelkdiag.exe"). The first member is the one Kitdrop starts.
// The output is written under a temporary name and renamed only when complete. The first file
// must be a plain Kitdrop program (see IsKitdropProgram).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/kitdrop/package.h"
#include "platform/core/command_line.h"

namespace fs = std::filesystem;

namespace {

// Reads a whole file; false with the system's reason.
bool ReadFile(const fs::path& p, std::vector<std::uint8_t>* out, std::string* why) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        *why = "is a folder";
        return false;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        *why = std::strerror(errno);
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        *why = "read error";
        return false;
    }
    return true;
}

// Writes all of `data`; false with the system's reason.
bool WriteAll(int fd, const std::vector<std::uint8_t>& data, std::string* why) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr char kUsage[] =
    "usage: kitpack -o <output> <Kitdrop> <member> [<member> ...]\n"
    "       a member is <path> or <name>=<path>; the first member is started\n";

int Usage(const std::string& problem) {
    std::cerr << "kitpack: " << problem << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path output;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (platform::IsHelpOption(a)) {
            std::cout << kUsage;
            return 0;
        }
        if (a == "-o") {
            if (i + 1 >= args.size()) return Usage("missing value after -o");
            output = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(platform::UnwantedArgument(a));
        } else {
            rest.push_back(a);
        }
    }
    if (output.empty()) return Usage("no -o <output> given");
    if (rest.empty()) return Usage("missing the Kitdrop program");
    if (rest.size() < 2) return Usage("missing the first member (the program Kitdrop starts)");
    const fs::path stub = rest[0];

    std::vector<std::uint8_t> image;
    std::string why;
    if (!ReadFile(stub, &image, &why)) {
        std::cerr << "kitpack: cannot read " << stub.string() << ": " << why << "\n";
        return 1;
    }
    if (!IsKitdropProgram(image, &why)) {
        std::cerr << "kitpack: " << stub.string() << ": " << why << "\n";
        return 1;
    }
    std::vector<PackageMember> members;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        std::string name, path = rest[i];
        if (auto eq = path.find('='); eq != std::string::npos) {
            name = path.substr(0, eq);
            path = path.substr(eq + 1);
        } else {
            name = fs::path(path).filename().string();
        }
        PackageMember m;
        m.name = name;
        if (!ReadFile(path, &m.data, &why)) {
            std::cerr << "kitpack: cannot read " << path << ": " << why << "\n";
            return 1;
        }
        members.push_back(std::move(m));
    }

    std::vector<std::uint8_t> tail;
    std::string error;
    if (!BuildPackageTail(image.size(), members, &tail, &error)) {
        std::cerr << "kitpack: " << error << "\n";
        return 1;
    }

    // A private temporary file beside the output, renamed over it only once it is whole.
    fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    std::string pattern = (folder / ("." + output.filename().string() + ".XXXXXX")).string();
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "kitpack: cannot write " << output.string() << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    bool ok = WriteAll(fd, image, &why) && WriteAll(fd, tail, &why);
    if (ok && fchmod(fd, 0755) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && fsync(fd) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (ok && rename(temp.data(), output.c_str()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temp.data());
        std::cerr << "kitpack: cannot write " << output.string() << ": " << why << "\n";
        return 1;
    }
    return 0;
}
