#pragma once
// The pictures built into the player (drawn by assets/make_pictures.cpp).
#include <cstdint>
#include <span>

// The loading screen: a baseline JPEG of 1024 x 1024 pixels.
std::span<const uint8_t> LoadingPicture();
// The banner at the top of the settings dialog: a PNG of 231 x 70 pixels.
std::span<const uint8_t> DialogBanner();
// The demo window's icon: a PNG of 32 x 32 pixels.
std::span<const uint8_t> WindowIcon();
