// kitpack: makes a self-extracting package from a copy of Kitdrop and the member files.
//
//   kitpack -o <output> <Kitdrop> <member> [<member> ...]
//
// A member is a file path; its name in the package is the file's own name, or the name given
// before '=' ("zelkdiag.exe=build/bin/zelkdiag.exe"). The first member is the one Kitdrop starts.
// The output is written under a temporary name and renamed only when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "desktop/kitdrop/package.h"

namespace fs = std::filesystem;

namespace {

bool ReadFile(const fs::path& p, std::vector<std::uint8_t>* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

int Usage() {
    std::cerr << "usage: kitpack -o <output> <Kitdrop> <member> [<member> ...]\n"
                 "       a member is <path> or <name>=<path>; the first member is started\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 4 || args[0] != "-o") return Usage();
    const fs::path output = args[1];
    const fs::path stub = args[2];

    std::vector<std::uint8_t> image;
    if (!ReadFile(stub, &image)) {
        std::cerr << "kitpack: cannot read " << stub << "\n";
        return 1;
    }
    std::vector<PackageMember> members;
    for (std::size_t i = 3; i < args.size(); ++i) {
        std::string name, path = args[i];
        if (auto eq = path.find('='); eq != std::string::npos) {
            name = path.substr(0, eq);
            path = path.substr(eq + 1);
        } else {
            name = fs::path(path).filename().string();
        }
        PackageMember m;
        m.name = name;
        if (!ReadFile(path, &m.data)) {
            std::cerr << "kitpack: cannot read " << path << "\n";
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

    fs::path temp = output;
    temp += ".kitpack-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        out.write(reinterpret_cast<const char*>(tail.data()),
                  static_cast<std::streamsize>(tail.size()));
        out.close();
        if (!out) {
            std::cerr << "kitpack: cannot write " << temp << "\n";
            std::error_code ec;
            fs::remove(temp, ec);
            return 1;
        }
    }
    std::error_code ec;
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    fs::rename(temp, output, ec);
    if (ec) {
        std::cerr << "kitpack: cannot write " << output << ": " << ec.message() << "\n";
        fs::remove(temp, ec);
        return 1;
    }
    return 0;
}
