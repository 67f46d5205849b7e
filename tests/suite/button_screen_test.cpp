// The real Button on a running handheld, as a person sees it: the picture of the handheld with its
// keys, and a marker on each key as it is pressed. The screen is compared before and after a press.
#include <gtest/gtest.h>

#include <string>

#include "device/tests/button/button_keys.h"
#include "device/tests/button/button_picture.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace {

bool Reddish(const std::array<std::uint8_t, 3>& p) {
    return p[0] > 180 && p[1] < 60 && p[2] < 60;
}

// Whether a marker shows on the key: red pixels at its centre.
bool Marked(const emulator::RgbImage& img, int key) {
    const POINT c = KeyCentre(key);
    int red = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) red += Reddish(img.At(c.x + dx, c.y + dy));
    return red >= 15;
}

class ButtonScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(BUTTON_PROGRAM, "Veta/Button.exe"));
        ASSERT_EQ(hh_.Control().Command("run /Veta/Button.exe").rfind("ok pid=", 0), 0u);
        ASSERT_TRUE(hh_.WaitFor([&] {
            return screen_text::FindText(hh_.Screenshot(), "Press all buttons on the PDA",
                                         screen_text::Rgb{0, 0, 0}, screen_text::Rgb{255, 255, 255})
                .has_value();
        }));
    }
    void TearDown() override { hh_.Stop(); }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(ButtonScreen, EachPressedKeyShowsItsMarkerOnTheKeyInThePicture) {
    const emulator::RgbImage before = hh_.Screenshot();
    // The picture is there (the handheld's dark body around its keys), no key is marked yet.
    int body = 0;
    for (int x = 0; x < 150; ++x) {
        const auto p = before.At(x, 150);
        body += p[0] < 90 && p[1] < 90 && p[2] < 100;
    }
    EXPECT_GT(body, 20) << "no picture of the handheld";
    for (int key = 0; key < kButtonKeyCount; ++key) EXPECT_FALSE(Marked(before, key)) << key;

    // pad-up, then side-down: each marks its own key, and only that.
    const std::pair<const char*, int> presses[] = {{"pad-up", 2}, {"side-down", 5}};
    emulator::RgbImage after;
    for (const auto& [name, key] : presses) {
        ASSERT_EQ(hh_.Control().Command(std::string("press ") + name), "ok");
        ASSERT_TRUE(hh_.WaitFor([&] {
            after = hh_.Screenshot();
            return Marked(after, key);
        })) << name
            << " left no marker on its key";
    }
    EXPECT_NE(after.pixels, before.pixels);
    for (int key = 0; key < kButtonKeyCount; ++key)
        EXPECT_EQ(Marked(after, key), key == 2 || key == 5) << key;
    // Nothing else changed: every changed pixel is within a marker's reach of a pressed key.
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
            if (after.At(x, y) == before.At(x, y)) continue;
            bool nearKey = false;
            for (int key : {2, 5}) {
                const POINT c = KeyCentre(key);
                nearKey = nearKey || (std::abs(x - c.x) <= 8 && std::abs(y - c.y) <= 8);
            }
            ASSERT_TRUE(nearKey) << "pixel " << x << "," << y << " changed";
        }
    // The handheld counted the two presses and names the last.
    const std::string status = hh_.Control().Command("status");
    EXPECT_NE(status.find("buttons=2 last_button=side-down"), std::string::npos) << status;
}

}  // namespace
