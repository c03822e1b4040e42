# Every third-party library the code links, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(KAVO_PKGCONFIG_DEPS
  glib:glib-2.0
  gtk3:gtk+-3.0
  cairo:cairo
  pango:pangocairo
  rsvg:librsvg-2.0
  curl:libcurl
  jsoncpp:jsoncpp
  protobuf:protobuf
  openssl:openssl
  fmt:fmt
  spdlog:spdlog
  tinyxml2:tinyxml2
  sqlite3:sqlite3
  cryptopp:libcrypto++
  qrencode:libqrencode
  portaudio:portaudio-2.0
  x264:x264
  avcodec:libavcodec
  avutil:libavutil
  swscale:libswscale
  yuv:libyuv
  zlib:zlib
  minizip:minizip
  xtst:xtst
  x11:x11
  xext:xext
  httplib:cpp-httplib
  webkit:webkit2gtk-4.1
  webkitext:webkit2gtk-web-extension-4.1)
foreach(entry IN LISTS KAVO_PKGCONFIG_DEPS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 alias)
  list(GET parts 1 module)
  pkg_check_modules(KAVO_PC_${alias} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(KAVO_PC_${alias}_FOUND)
    add_library(kavo::${alias} ALIAS PkgConfig::KAVO_PC_${alias})
  endif()
endforeach()

find_package(GTest QUIET)
find_package(benchmark QUIET)
find_program(KAVO_PROTOC protoc)
