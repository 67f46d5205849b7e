// Writes a clip of the media player's form (platform/ce/media_player.h), the suite's "Show.WMV".
//   make_clip FILE DURATION_MS FRAME_RATE_MILLI WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ce/media_player.h"

// Reads the four numbers, in argument order, into the clip's duration, frame rate, width and
// height, then writes the encoded clip over FILE. Exit code 2 means wrong usage or a bad number; 1
// means the write failed.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: make_clip FILE DURATION_MS FRAME_RATE_MILLI WIDTH HEIGHT\n");
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "make_clip: %s (usage: make_clip FILE DURATION_MS FRAME_RATE_MILLI "
                             "WIDTH HEIGHT)\n", argc < 6 ? "missing arguments" : "too many arguments");
        return 2;
    }
    ce::media::Clip clip;
    DWORD* fields[] = {&clip.durationMs, &clip.frameRateMilli, &clip.width, &clip.height};
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(argv[i + 2], &end, 0);
        // Rejects an empty argument, trailing text, values above 32 bits, and a zero duration or
        // frame rate. Width and height may be zero. Base 0 also accepts hexadecimal, so 0x10 gives
        // 16.
        if (!*argv[i + 2] || *end || v > 0xFFFFFFFFul || (i < 2 && v == 0)) {
            std::fprintf(stderr, "make_clip: bad number \"%s\"\n", argv[i + 2]);
            return 2;
        }
        *fields[i] = static_cast<DWORD>(v);
    }
    const auto bytes = ce::media::EncodeClip(clip);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The flush result shows whether both opening and writing worked, because a failure in either
    // leaves the stream failed.
    if (!out.flush()) {
        std::fprintf(stderr, "make_clip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
