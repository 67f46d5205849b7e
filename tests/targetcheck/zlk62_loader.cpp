// zlk62_loader: loads GetZLK62Info the way an installer might, for the tests of the library's
// load and unload.
//
//   zlk62_loader LIBRARY [--load-in DIR] [--call-in DIR] [--times N] [--busy N]
//
// Each round changes to the --load-in folder (when given) and loads LIBRARY from there (a
// relative path stays relative), changes to the --call-in folder (when given), calls IsTargetPDA,
// unloads the library and goes on running code of its own. The address range the library
// occupied stays reserved (no access) after its unload, so that a thread still running the
// library's code then faults at once instead of finding a later load at the same place. --busy N
// keeps N threads spinning beside it, all on the one CPU the program runs on, so the library's own
// threads get the CPU only now and then. Prints "IsTargetPDA: R" for each round and, after the
// last, the growth of the heap in use over the rounds after the first ("heap growth: B bytes over K
// rounds"). Exits with 0 after the last round, 5 when the library cannot be used.
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using IsTargetPDAFn = int (*)(std::uint32_t, std::uint32_t, std::uint32_t);

int Usage() {
    std::fprintf(stderr,
                 "usage: zlk62_loader LIBRARY [--load-in DIR] [--call-in DIR] [--times N] "
                 "[--busy N]\n");
    return 5;
}

std::size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Keeps this process on the CPU it runs on now.
void StayOnOneCpu() {
    int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct Range {
    std::uintptr_t begin, end;
};

// The address ranges mapped from `file` (by its resolved path) in this process.
std::vector<Range> MappedRanges(const std::string& file) {
    std::vector<Range> ranges;
    char resolved[PATH_MAX];
    if (!::realpath(file.c_str(), resolved)) return ranges;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < std::strlen(resolved) ||
            line.compare(line.size() - std::strlen(resolved), std::string::npos, resolved) != 0)
            continue;
        std::istringstream in(line);
        std::string span;
        in >> span;
        auto dash = span.find('-');
        ranges.push_back({std::stoull(span.substr(0, dash), nullptr, 16),
                          std::stoull(span.substr(dash + 1), nullptr, 16)});
    }
    return ranges;
}

// Keeps the ranges mapped without access (where nothing else took them meanwhile).
void Reserve(const std::vector<Range>& ranges) {
    for (const Range& r : ranges)
        ::mmap(reinterpret_cast<void*>(r.begin), r.end - r.begin, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage();
        return 0;
    }
    if (argv[1][0] == '-') {
        std::fprintf(stderr, "zlk62_loader: unknown option %s\n", argv[1]);
        return Usage();
    }
    const std::string library = argv[1];
    std::string loadIn, callIn;
    int times = 1, busy = 0;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zlk62_loader: %s needs a value\n", argv[i]);
            return Usage();
        }
        std::string option = argv[i], value = argv[i + 1];
        if (option == "--load-in") {
            loadIn = value;
        } else if (option == "--call-in") {
            callIn = value;
        } else if (option == "--times") {
            times = std::atoi(value.c_str());
        } else if (option == "--busy") {
            busy = std::atoi(value.c_str());
        } else {
            std::fprintf(stderr, "zlk62_loader: unknown option %s\n", option.c_str());
            return Usage();
        }
    }
    if (times < 1 || busy < 0) return Usage();

    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each round's line is out before the next
    std::atomic<bool> done{false};
    std::vector<std::thread> spinners;
    if (busy > 0) {
        StayOnOneCpu();
        for (int i = 0; i < busy; ++i)
            spinners.emplace_back([&done] {
                volatile std::uint64_t n = 0;
                while (!done.load(std::memory_order_relaxed)) n = n + 1;
            });
    }

    std::size_t heapAfterFirst = 0;
    int status = 0;
    for (int round = 0; round < times && status == 0; ++round) {
        if (!loadIn.empty() && ::chdir(loadIn.c_str()) != 0) {
            std::fprintf(stderr, "zlk62_loader: cannot change to %s\n", loadIn.c_str());
            status = 5;
            break;
        }
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "zlk62_loader: cannot load %s: %s\n", library.c_str(), dlerror());
            status = 5;
            break;
        }
        auto fn = reinterpret_cast<IsTargetPDAFn>(dlsym(handle, "IsTargetPDA"));
        if (!fn) {
            std::fprintf(stderr, "zlk62_loader: %s has no IsTargetPDA\n", library.c_str());
            dlclose(handle);
            status = 5;
            break;
        }
        if (!callIn.empty() && ::chdir(callIn.c_str()) != 0) {
            std::fprintf(stderr, "zlk62_loader: cannot change to %s\n", callIn.c_str());
            status = 5;
        }
        if (status == 0) std::printf("IsTargetPDA: %d\n", fn(0, 0, 0));
        const auto ranges = MappedRanges(library);
        dlclose(handle);
        Reserve(ranges);
        if (round == 0) heapAfterFirst = HeapInUse();
    }
    // The installer goes on with its own work after the unload.
    done = true;
    for (auto& t : spinners) t.join();
    if (status == 0 && times > 1) {
        const auto growth =
            static_cast<long long>(HeapInUse()) - static_cast<long long>(heapAfterFirst);
        std::printf("heap growth: %lld bytes over %d rounds\n", growth, times - 1);
    }
    std::fflush(stdout);
    return status;
}
