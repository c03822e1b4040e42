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
  crypto:libcrypto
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
  egl:egl
  glesv2:glesv2
  httplib:cpp-httplib
  webkit:webkit2gtk-4.1
  webkitext:webkit2gtk-web-extension-4.1)
# Libraries linked from their static archives, with what each archive needs besides. A start
# binds every symbol its shared libraries reference through all of them in turn: crypto++'s,
# protobuf's and SQLite's own vtables and calls alone were some 13,000 bindings at each start, and
# libcrypto's another 3,400, most of the client's time before main. An archive's references are
# bound by the linker once.
set(KAVO_STATIC_DEPS
  protobuf:protobuf:z
  sqlite3:sqlite3:m,z
  cryptopp:crypto++
  crypto:crypto:dl
  minizip:minizip:z
  yuv:yuv:jpeg
  stb:stb)
foreach(entry IN LISTS KAVO_STATIC_DEPS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 alias)
  list(GET parts 1 archive)
  find_library(KAVO_ARCHIVE_${alias} NAMES lib${archive}.a)
  if(KAVO_ARCHIVE_${alias})
    set(KAVO_ARCHIVE_${alias}_NEEDS "")
    list(LENGTH parts fields)
    if(fields GREATER 2)
      list(GET parts 2 needs)
      string(REPLACE "," ";" KAVO_ARCHIVE_${alias}_NEEDS ${needs})
    endif()
  endif()
endforeach()

# Every program and module keeps the symbols of the archives to itself: a shared library that a
# program loads (the browser engine's SQLite, libcurl's libcrypto) binds to its own copy, never to
# the program's.
set(kavo_archive_names "")
foreach(entry IN LISTS KAVO_STATIC_DEPS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 alias)
  if(KAVO_ARCHIVE_${alias})
    get_filename_component(name ${KAVO_ARCHIVE_${alias}} NAME)
    list(APPEND kavo_archive_names ${name})
  endif()
endforeach()
if(kavo_archive_names)
  list(JOIN kavo_archive_names ":" kavo_archive_list)
  add_link_options("LINKER:--exclude-libs=${kavo_archive_list}")
endif()

foreach(entry IN LISTS KAVO_PKGCONFIG_DEPS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 alias)
  list(GET parts 1 module)
  pkg_check_modules(KAVO_PC_${alias} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(KAVO_PC_${alias}_FOUND AND NOT KAVO_ARCHIVE_${alias})
    add_library(kavo::${alias} ALIAS PkgConfig::KAVO_PC_${alias})
  endif()
endforeach()

foreach(entry IN LISTS KAVO_STATIC_DEPS)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 alias)
  if(NOT KAVO_ARCHIVE_${alias} OR TARGET kavo::${alias})
    continue()
  endif()
  add_library(kavo_archive_${alias} INTERFACE)
  if(KAVO_PC_${alias}_FOUND)
    target_include_directories(kavo_archive_${alias} SYSTEM INTERFACE
      $<TARGET_PROPERTY:PkgConfig::KAVO_PC_${alias},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(kavo_archive_${alias} INTERFACE
      $<TARGET_PROPERTY:PkgConfig::KAVO_PC_${alias},INTERFACE_COMPILE_OPTIONS>)
  endif()
  target_link_libraries(kavo_archive_${alias} INTERFACE ${KAVO_ARCHIVE_${alias}} ${KAVO_ARCHIVE_${alias}_NEEDS}
    Threads::Threads)
  add_library(kavo::${alias} ALIAS kavo_archive_${alias})
endforeach()

# Libraries the program opens itself when it first needs them (the browser engine when it is
# configured, the codec and sound libraries on the first stream, libcurl with the first request,
# librsvg with the first SVG image, libqrencode with the first QR code, EGL and OpenGL ES with the
# first phone window's device):
# kavo::<alias>_headers is the headers alone, with the dynamic loader to open them.
function(kavo_headers_only alias)
  if(NOT KAVO_PC_${alias}_FOUND)
    return()
  endif()
  add_library(kavo_${alias}_headers INTERFACE)
  target_include_directories(kavo_${alias}_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:PkgConfig::KAVO_PC_${alias},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(kavo_${alias}_headers INTERFACE
    $<TARGET_PROPERTY:PkgConfig::KAVO_PC_${alias},INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(kavo_${alias}_headers INTERFACE ${CMAKE_DL_LIBS})
  add_library(kavo::${alias}_headers ALIAS kavo_${alias}_headers)
endfunction()
foreach(alias IN ITEMS webkit avcodec avutil swscale x264 portaudio curl rsvg qrencode egl glesv2)
  kavo_headers_only(${alias})
endforeach()

# OpenCV's module packages ship neither a pkg-config file nor a CMake package: found by hand.
# Only the camera module links OpenCV (kavo::opencv_videoio): its capture backends bring some 240
# shared libraries, and even its core brings the GL libraries, whose presence makes the window
# kit set up GL when it opens the display. kavo::opencv_headers is the headers alone, for the
# property numbers; kavo::opencv (core, imgproc) is for the tests' stand-in cameras.
find_path(KAVO_OPENCV_INCLUDE opencv2/videoio.hpp PATH_SUFFIXES opencv4)
find_library(KAVO_OPENCV_CORE opencv_core)
find_library(KAVO_OPENCV_IMGPROC opencv_imgproc)
find_library(KAVO_OPENCV_VIDEOIO opencv_videoio)
if(KAVO_OPENCV_INCLUDE AND KAVO_OPENCV_CORE AND KAVO_OPENCV_IMGPROC AND KAVO_OPENCV_VIDEOIO)
  add_library(kavo_opencv INTERFACE)
  target_include_directories(kavo_opencv SYSTEM INTERFACE ${KAVO_OPENCV_INCLUDE})
  target_link_libraries(kavo_opencv INTERFACE ${KAVO_OPENCV_IMGPROC} ${KAVO_OPENCV_CORE})
  add_library(kavo::opencv ALIAS kavo_opencv)
  add_library(kavo_opencv_headers INTERFACE)
  target_include_directories(kavo_opencv_headers SYSTEM INTERFACE ${KAVO_OPENCV_INCLUDE})
  add_library(kavo::opencv_headers ALIAS kavo_opencv_headers)
  add_library(kavo_opencv_videoio INTERFACE)
  target_include_directories(kavo_opencv_videoio SYSTEM INTERFACE ${KAVO_OPENCV_INCLUDE})
  target_link_libraries(kavo_opencv_videoio INTERFACE ${KAVO_OPENCV_VIDEOIO} ${KAVO_OPENCV_CORE})
  add_library(kavo::opencv_videoio ALIAS kavo_opencv_videoio)
endif()

find_package(GTest QUIET)
find_package(benchmark QUIET)
find_program(KAVO_PROTOC protoc)
