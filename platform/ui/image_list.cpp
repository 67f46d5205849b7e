// Image lists: ordered image names of one size, checked handles.
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/model.h"

// The 16 x 16 default is replaced by ImageList_Create. names holds one resource name per added
// image, and its position is the image's index.
struct HIMAGELIST__ {
    int cx = 16;
    int cy = 16;
    std::vector<std::u16string> names;
};

namespace {

// Handles are the addresses of the owned records. A handle counts as live only while it is a key
// here, which is how destroyed or unknown handles are refused.
struct Lists {
    std::mutex m;
    std::map<HIMAGELIST, std::unique_ptr<HIMAGELIST__>> live;
};

// Allocated once and never freed, so the registry outlives static destruction.
Lists& L() {
    static auto* l = new Lists;
    return *l;
}

// An empty name, as given for a null or unknown icon, adds nothing and returns -1. Otherwise it
// returns the new image's index, 0 for the first.
int Add(HIMAGELIST list, const std::u16string& name) {
    if (name.empty()) return -1;
    std::lock_guard<std::mutex> g(L().m);
    auto it = L().live.find(list);
    if (it == L().live.end()) return -1;
    it->second->names.push_back(name);
    return static_cast<int>(it->second->names.size()) - 1;
}

}  // namespace

// The flags and growth counts are ignored.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto list = std::make_unique<HIMAGELIST__>();
    list->cx = cx;
    list->cy = cy;
    HIMAGELIST h = list.get();
    std::lock_guard<std::mutex> g(L().m);
    L().live.emplace(h, std::move(list));
    return h;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(L().m);
    // erase returns how many keys went, so a second destroy returns FALSE.
    return L().live.erase(list) ? TRUE : FALSE;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    return Add(list, ui::NameOfIcon(icon));
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP) {
    return Add(list, ui::NameOfBitmap(image));
}

int ImageList_GetImageCount(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(L().m);
    auto it = L().live.find(list);
    return it == L().live.end() ? 0 : static_cast<int>(it->second->names.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    std::lock_guard<std::mutex> g(L().m);
    auto it = L().live.find(list);
    if (it == L().live.end() || !cx || !cy) return FALSE;
    *cx = it->second->cx;
    *cy = it->second->cy;
    return TRUE;
}

// Gives an empty string for a dead list or an index out of range.
std::u16string ui::ImageListName(HIMAGELIST list, int index) {
    std::lock_guard<std::mutex> g(L().m);
    auto it = L().live.find(list);
    if (it == L().live.end() || index < 0 || index >= static_cast<int>(it->second->names.size()))
        return {};
    return it->second->names[static_cast<std::size_t>(index)];
}
