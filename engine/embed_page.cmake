# Turns the page files into a C++ source file with one table of byte arrays.
# Run as: cmake -DOUTPUT=<file.cpp> -DPAGE_DIR=<dir> -DFILES="a.html;b.css" -P embed_page.cmake
if(NOT OUTPUT OR NOT PAGE_DIR OR NOT FILES)
  message(FATAL_ERROR "embed_page.cmake needs OUTPUT, PAGE_DIR and FILES")
endif()

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ "${PAGE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Two hex digits per byte, written as 0xNN, 16 to a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n  ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from the files under engine/page; do not edit.
#include \"engine/page_assets.h\"

namespace quintark::engine {
namespace {
${arrays}
}  // namespace

const std::vector<PageAsset>& pageAssets() {
  static const std::vector<PageAsset> assets = {
${entries}  };
  return assets;
}

}  // namespace quintark::engine
")

# Rewrite only on change, so an unchanged page does not rebuild the engine.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
