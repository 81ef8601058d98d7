/*
 * Embeds three image files in the program at build time and hands each out as a read-only span, so
 * no picture is opened from disk at run time.
 */
#include "display/pictures.h"

// The files are assembled straight into read-only data; CORVALITH_ASSETS is the folder.
#define CORVALITH_EMBED(symbol, file)                          \
  asm(".section .rodata\n"                                     \
      ".balign 16\n"                                           \
      ".globl " #symbol "\n.hidden " #symbol "\n"              \
      ".globl " #symbol "_end\n.hidden " #symbol "_end\n"      \
      #symbol ":\n"                                            \
      ".incbin \"" CORVALITH_ASSETS "/" file "\"\n" #symbol "_end:\n" \
      ".previous\n")

CORVALITH_EMBED(corvalith_loading_jpg, "loading.jpg");
CORVALITH_EMBED(corvalith_banner_png, "banner.png");
CORVALITH_EMBED(corvalith_icon_png, "icon.png");

// C linkage keeps these names unmangled, so they match the labels that the assembler blocks
// define.
extern "C" const uint8_t corvalith_loading_jpg[], corvalith_loading_jpg_end[];
extern "C" const uint8_t corvalith_banner_png[], corvalith_banner_png_end[];
extern "C" const uint8_t corvalith_icon_png[], corvalith_icon_png_end[];

// The _end label sits just past the last byte, so the two pointers give the span its exact length.
std::span<const uint8_t> LoadingPicture() { return {corvalith_loading_jpg, corvalith_loading_jpg_end}; }
std::span<const uint8_t> DialogBanner() { return {corvalith_banner_png, corvalith_banner_png_end}; }
std::span<const uint8_t> WindowIcon() { return {corvalith_icon_png, corvalith_icon_png_end}; }
