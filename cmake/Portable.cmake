# The libraries the player is built from, chosen so that its executable runs on any desktop
# Linux with nothing installed beyond glibc, a GL driver, X11 or Wayland and ALSA or
# PulseAudio.
#
# corvalith::sdl2    SDL2 from Debian's own source package, built static with every window
#                    and sound system loaded at run time. Debian's libSDL2.a is linked
#                    against libX11, libwayland, libdecor, libpulse, libsamplerate and the
#                    rest directly, so an executable made from it needs them all installed.
# corvalith::stb     stb's image code, static.
# corvalith::deflate libdeflate (its CRC-32), static.
# corvalith::png     libpng with zlib (PNG textures), static.
# corvalith::codecs  the sampled-music decoders, static: FLAC, Ogg Vorbis, Ogg Opus, MP3.
#
# Tracker modules go through libopenmpt, which Debian ships only as a shared library: the
# player loads it at run time when the system has it (platform/audio).

include(ExternalProject)

# A static archive as an imported target; the archive's own dependencies follow in DEPS.
function(corvalith_static_archive target file)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  find_library(${target}_ARCHIVE NAMES ${file} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${target}_ARCHIVE}")
  if(ARG_DEPS)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARG_DEPS}")
  endif()
endfunction()

corvalith_static_archive(corvalith_ogg libogg.a)
corvalith_static_archive(corvalith_flac libFLAC.a DEPS corvalith_ogg m)
corvalith_static_archive(corvalith_vorbis libvorbis.a DEPS corvalith_ogg m)
corvalith_static_archive(corvalith_vorbisfile libvorbisfile.a DEPS corvalith_vorbis)
corvalith_static_archive(corvalith_opus libopus.a DEPS m)
corvalith_static_archive(corvalith_opusfile libopusfile.a DEPS corvalith_opus corvalith_ogg)
corvalith_static_archive(corvalith_mad libmad.a)
corvalith_static_archive(corvalith_stb_archive libstb.a DEPS m)
corvalith_static_archive(corvalith_deflate_archive libdeflate.a)
corvalith_static_archive(corvalith_zlib libz.a)
corvalith_static_archive(corvalith_png_archive libpng16.a DEPS corvalith_zlib m)

add_library(corvalith_codecs INTERFACE)
target_include_directories(corvalith_codecs SYSTEM INTERFACE /usr/include/opus)
target_link_libraries(corvalith_codecs INTERFACE corvalith_flac corvalith_vorbisfile corvalith_opusfile corvalith_mad)
add_library(corvalith::codecs ALIAS corvalith_codecs)

add_library(corvalith_stb INTERFACE)
target_include_directories(corvalith_stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(corvalith_stb INTERFACE corvalith_stb_archive)
add_library(corvalith::stb ALIAS corvalith_stb)
add_library(corvalith::deflate ALIAS corvalith_deflate_archive)
add_library(corvalith::png ALIAS corvalith_png_archive)

# SDL2, the same version as the installed libsdl2-dev, with Debian's patches.
execute_process(COMMAND dpkg-query -W -f=\${source:Version} libsdl2-dev
                OUTPUT_VARIABLE sdl2_debian_version RESULT_VARIABLE sdl2_query_result)
if(NOT sdl2_query_result EQUAL 0 OR sdl2_debian_version STREQUAL "")
  message(FATAL_ERROR "libsdl2-dev is not installed: run scripts/install-deps.sh")
endif()
set(sdl2_source "${CMAKE_BINARY_DIR}/_deps/sdl2-${sdl2_debian_version}")
if(NOT EXISTS "${sdl2_source}/CMakeLists.txt")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/debian-source.sh" libsdl2 "${sdl2_debian_version}" "${sdl2_source}"
                  RESULT_VARIABLE sdl2_fetch_result)
  if(NOT sdl2_fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's source of libsdl2 ${sdl2_debian_version}")
  endif()
endif()

set(sdl2_install "${CMAKE_BINARY_DIR}/_deps/sdl2-install")
set(sdl2_launcher)
if(CCACHE_PROGRAM)
  set(sdl2_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(sdl2_static
  SOURCE_DIR "${sdl2_source}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/sdl2-build"
  INSTALL_DIR "${sdl2_install}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
             -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_STATIC_PIC=ON -DSDL_TEST=OFF
             # Every system library is opened at run time, never linked.
             -DSDL_X11_SHARED=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON
             -DSDL_KMSDRM_SHARED=ON -DSDL_ALSA_SHARED=ON -DSDL_PULSEAUDIO_SHARED=ON
             -DSDL_SNDIO_SHARED=ON -DSDL_PIPEWIRE_SHARED=ON -DSDL_JACK_SHARED=ON
             -DSDL_LIBSAMPLERATE_SHARED=ON
             # What the player never asks SDL for stays out of it: the 2D renderer, haptics,
             # sensors, battery state, USB game-pad drivers (pads still work through evdev).
             -DSDL_RENDER=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_HIDAPI=OFF -DSDL_VULKAN=OFF
             "-DCMAKE_C_FLAGS=-ffunction-sections -fdata-sections"
             -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} ${sdl2_launcher}
  BUILD_BYPRODUCTS "${sdl2_install}/lib/libSDL2.a"
  USES_TERMINAL_BUILD OFF)
file(MAKE_DIRECTORY "${sdl2_install}/include/SDL2")
add_library(corvalith_sdl2 INTERFACE)
add_dependencies(corvalith_sdl2 sdl2_static)
target_include_directories(corvalith_sdl2 SYSTEM INTERFACE "${sdl2_install}/include/SDL2" "${sdl2_install}/include")
target_compile_definitions(corvalith_sdl2 INTERFACE _REENTRANT)
target_link_libraries(corvalith_sdl2 INTERFACE "${sdl2_install}/lib/libSDL2.a" ${CMAKE_DL_LIBS} Threads::Threads m rt)
add_library(corvalith::sdl2 ALIAS corvalith_sdl2)

# Executables given away: the C++ run-time library inside them. glibc and libgcc_s stay
# shared: every system has them (glibc's own package needs libgcc_s), and GCC 12's static
# unwinder would call _dl_find_object, which only glibc 2.35 and later have.
function(corvalith_portable_executable target)
  if(NOT CORVALITH_SANITIZE AND NOT CORVALITH_FUZZ)
    # Sections nothing refers to are dropped: every library is compiled a function and a
    # datum per section for it.
    target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--gc-sections)
  endif()
endfunction()
