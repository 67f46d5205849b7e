// Icons and bitmaps: handles that stand for resource names, and the pixels registered for them.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/model.h"

struct HICON__ {
    std::u16string name;
};

struct HBITMAP__ {
    std::u16string name;
    int width = 0;
    int height = 0;
};

namespace ui {
namespace {

struct Images {
    std::mutex m;
    std::map<std::u16string, Image, std::less<>> pixels;
    std::vector<std::unique_ptr<HICON__>> icons;      // live as long as the process
    std::vector<std::unique_ptr<HBITMAP__>> bitmaps;  // likewise: DeleteObject leaves them
};

Images& I() {
    static auto* i = new Images;
    return *i;
}

// The prefix and the id's digits, appended to the prefix (g++ 12 at -O3 sees no bound on the
// prefix-plus-temporary form and warns of an overflow that cannot happen).
std::u16string Numbered(std::u16string prefix, int id) {
    prefix += platform::Utf8ToWide(std::to_string(id));
    return prefix;
}

// A resource name: MAKEINTRESOURCE ids as "#<id>", text names as they are.
std::u16string ResourceName(LPCWSTR name) {
    auto v = reinterpret_cast<std::uintptr_t>(name);
    if (v < 0x10000) return Numbered(u"#", static_cast<int>(v));
    return name;
}

}  // namespace

std::u16string IconName(int id) {
    return Numbered(u"#", id);
}

std::u16string BitmapName(int id) {
    return Numbered(u"bitmap#", id);
}

void RegisterIconImage(int id, Image image) {
    std::lock_guard<std::mutex> g(I().m);
    I().pixels[IconName(id)] = std::move(image);
}

void RegisterBitmapImage(int id, Image image) {
    std::lock_guard<std::mutex> g(I().m);
    I().pixels[BitmapName(id)] = std::move(image);
}

std::optional<Image> FindImage(std::u16string_view name) {
    std::lock_guard<std::mutex> g(I().m);
    auto it = I().pixels.find(name);
    if (it == I().pixels.end()) return std::nullopt;
    return it->second;
}

std::u16string NameOfIcon(HICON icon) {
    std::lock_guard<std::mutex> g(I().m);
    for (auto& i : I().icons)
        if (i.get() == icon) return i->name;
    return {};
}

std::u16string NameOfBitmap(HBITMAP bitmap) {
    std::lock_guard<std::mutex> g(I().m);
    for (auto& b : I().bitmaps)
        if (b.get() == bitmap) return b->name;
    return {};
}

namespace detail {

bool BitmapSize(HBITMAP bitmap, int* width, int* height) {
    std::lock_guard<std::mutex> g(I().m);
    for (auto& b : I().bitmaps)
        if (b.get() == bitmap) {
            *width = b->width;
            *height = b->height;
            return true;
        }
    return false;
}

}  // namespace detail
}  // namespace ui

using namespace ui;

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    // Icons are names; the frontends draw the pixels registered for the name, or a marker.
    std::u16string n = ResourceName(name);
    std::lock_guard<std::mutex> g(I().m);
    for (auto& i : I().icons)
        if (i->name == n) return i.get();
    I().icons.push_back(std::make_unique<HICON__>(HICON__{n}));
    return I().icons.back().get();
}

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
    auto v = reinterpret_cast<std::uintptr_t>(name);
    std::u16string n =
        v < 0x10000 ? BitmapName(static_cast<int>(v)) : u"bitmap" + std::u16string(name);
    std::lock_guard<std::mutex> g(I().m);
    auto it = I().pixels.find(n);
    if (it == I().pixels.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    for (auto& b : I().bitmaps)
        if (b->name == n) return b.get();
    I().bitmaps.push_back(
        std::make_unique<HBITMAP__>(HBITMAP__{n, it->second.width, it->second.height}));
    return I().bitmaps.back().get();
}
