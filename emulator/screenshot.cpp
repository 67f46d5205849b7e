/*
 * Turns the handheld's RGB565 frame buffer file into a PNG, and reads 8-bit PNGs back into an
 * RgbImage. WriteScreenshot gets the pixels from ReadFrameBuffer and blanks them when the display
 * is off. It asks StateFolder for the current screen size and widens each pixel with Rgb565ToRgb.
 * It then encodes the rows with libpng into a sibling temporary file, which is renamed onto the
 * target only after a clean flush and close. Both libpng paths catch libpng errors with setjmp and
 * keep their result in a volatile flag so it survives the jump.
 */
#include "emulator/screenshot.h"
#include "emulator/state_folder.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "shared/device_records.h"

namespace emulator {
namespace {

// Deleter for the File alias, so every early return closes the stdio stream; a null pointer is
// skipped.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// Each field is widened by repeating its top bits in the new low bits, so 0 stays 0 and the
// maximum becomes 255. Example: 0x0010 gives b = 16, then (16 << 3) | (16 >> 2) = 128 | 4 = 132.
std::array<std::uint8_t, 3> Rgb565ToRgb(std::uint16_t p) {
    const unsigned r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
    return {static_cast<std::uint8_t>((r << 3) | (r >> 2)),
            static_cast<std::uint8_t>((g << 2) | (g >> 4)),
            static_cast<std::uint8_t>((b << 3) | (b >> 2))};
}

bool ReadFrameBuffer(const ce::DeviceState& state, std::vector<std::uint16_t>* pixels,
                     std::string* error) {
    // The read must deliver exactly kFrameBufferBytes; a missing or shorter file fails here.
    std::ifstream in(state.FrameBufferFile(), std::ios::binary);
    std::vector<std::uint8_t> fb(kFrameBufferBytes);
    if (!in.read(reinterpret_cast<char*>(fb.data()), static_cast<std::streamsize>(fb.size()))) {
        if (error) *error = "the frame buffer cannot be read";
        return false;
    }
    pixels->resize(fb.size() / 2);
    // Each pixel is two bytes, low byte first.
    for (std::size_t i = 0; i < pixels->size(); ++i)
        (*pixels)[i] = static_cast<std::uint16_t>(fb[2 * i] | (fb[2 * i + 1] << 8));
    return true;
}

bool WriteScreenshot(const ce::DeviceState& state, const std::filesystem::path& png,
                     std::string* error, bool displayOff) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!png.is_absolute()) return fail("the picture's path must be absolute");
    std::vector<std::uint16_t> fb;
    std::string why;
    if (!ReadFrameBuffer(state, &fb, &why)) return fail(why);
    // A dark screen is all-zero pixels, which encode as black.
    if (displayOff) std::fill(fb.begin(), fb.end(), std::uint16_t{0});

    // The screen as it is now: portrait 240 x 320 or landscape 320 x 240, the same bytes.
    Profile profile;
    const StateFolder folder(state.Dir());
    // The load's result is not checked; whatever it leaves in `profile` decides the screen size.
    folder.LoadProfile(&profile, nullptr);
    const ce::ScreenSize screen = folder.Screen(profile);
    const int w = screen.width, h = screen.height;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 3);
    // Portrait and landscape both cover w * h pixels of the same buffer; only the row length
    // differs.
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        auto rgb = Rgb565ToRgb(fb[i]);
        std::copy(rgb.begin(), rgb.end(), rows.begin() + static_cast<std::ptrdiff_t>(3 * i));
    }

    std::filesystem::path temp = png;
    // The process id keeps two processes that write the same picture from sharing one temporary
    // file.
    temp += ".part-" + std::to_string(::getpid());
    File f(std::fopen(temp.c_str(), "wb"));
    if (!f) return fail("cannot write " + png.string() + ": " + std::strerror(errno));
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    // Volatile, so a value set before a longjmp back to setjmp is still read correctly afterwards.
    volatile bool ok = p && info;
    // A libpng error jumps back here with ok cleared, which skips the encoding but still reaches
    // the destroy call below.
    if (ok && setjmp(png_jmpbuf(p))) ok = false;
    if (ok) {
        png_init_io(p, f.get());
        png_set_IHDR(p, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(p, info);
        for (int y = 0; y < h; ++y)
            png_write_row(p, rows.data() + static_cast<std::size_t>(y) * w * 3);
        png_write_end(p, info);
    }
    // Passing null for a structure that was never created lets this single call clean up every
    // partial-creation case.
    png_destroy_write_struct(p ? &p : nullptr, info ? &info : nullptr);
    why = "the picture could not be encoded";
    // Buffered bytes may only fail to reach the disk at flush or close, so both are checked before
    // the file may replace the target.
    if (ok && std::fflush(f.get()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    // release() hands the stream over so fclose's result can be checked without the unique_ptr
    // closing it a second time.
    if (ok && std::fclose(f.release()) != 0) {
        why = std::strerror(errno);
        ok = false;
    }
    // On failure paths the stream is still held; it is closed here before the temporary file is
    // removed.
    f.reset();
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temp, png, ec);
        if (ec) why = ec.message();
    }
    if (!ok || ec) {
        // The temporary file is removed whatever went wrong; an error from this removal is not
        // reported.
        std::filesystem::remove(temp, ec);
        return fail("cannot write " + png.string() + ": " + why);
    }
    return true;
}

bool ReadPng(const std::filesystem::path& path, RgbImage* out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return fail("cannot open " + path.string());
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    volatile bool ok = p && info;
    RgbImage img;
    // Same error jump as in WriteScreenshot; `img` may then hold a partial picture, which is
    // discarded.
    if (ok && setjmp(png_jmpbuf(p))) ok = false;
    if (ok) {
        png_init_io(p, f.get());
        png_read_info(p, info);
        const int type = png_get_color_type(p, info);
        // No libpng transforms are set, so grey, palette and 16-bit pictures are refused rather
        // than converted.
        if (png_get_bit_depth(p, info) != 8 ||
            (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA)) {
            ok = false;
        } else {
            img.width = static_cast<int>(png_get_image_width(p, info));
            img.height = static_cast<int>(png_get_image_height(p, info));
            // An alpha channel is read but dropped; only the first three bytes of each pixel are
            // kept.
            const std::size_t channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
            std::vector<std::uint8_t> row(static_cast<std::size_t>(img.width) * channels);
            for (int y = 0; y < img.height; ++y) {
                png_read_row(p, row.data(), nullptr);
                for (int x = 0; x < img.width; ++x)
                    img.pixels.push_back(
                        {row[x * channels], row[x * channels + 1], row[x * channels + 2]});
            }
        }
    }
    png_destroy_read_struct(p ? &p : nullptr, info ? &info : nullptr, nullptr);
    if (!ok) return fail("not an 8-bit RGB picture: " + path.string());
    *out = std::move(img);
    return true;
}

}  // namespace emulator
