# SPDX-License-Identifier: Apache-2.0
# Fails when a file under ROOT includes a header of a layer its library does
# not link, which is a layer above its own.
#   cmake -DROOT=<dir holding the layer folders> -DLAYERS=<file> [-DSTAMP=<file>] -P check_layers.cmake
# A layer is a library of CMakeLists.txt (an entry point is its executable);
# it may include its own headers and those of the libraries it links. Tests
# and fuzz targets are not held to it: they link into one binary above every
# layer, and many of them drive the whole program.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DLAYERS=<build>/layers.cmake -P check_layers.cmake")
endif()
# Written by the configure step from the links: layers, and allowed_<layer>
# for each, the layers its target reaches.
include(${LAYERS})

# The layer of a path relative to ROOT, or "" for a file of no layer. The
# screen commands share their engines' folders but not their layers.
function(layer_of path out)
  if(path STREQUAL "app/kovashield_main.cpp")
    set(layer kovashield)
  elseif(path STREQUAL "cli/kova_main.cpp")
    set(layer kova)
  elseif(path STREQUAL "platform/sdl/key_echo_main.cpp")
    set(layer key_echo)
  elseif(path MATCHES "^table/table_commands[._]")
    set(layer table_commands)
  elseif(path MATCHES "^cipher/(cipher_commands|spinner|display_file)[._]")
    set(layer cipher_commands)
  elseif(path MATCHES "^platform/sdl/")
    set(layer platform/sdl)
  elseif(path MATCHES "^([^/]+)/")
    set(layer ${CMAKE_MATCH_1})
    if(NOT layer IN_LIST layers)
      set(layer "")
    endif()
  else()
    set(layer "")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
list(SORT files)
set(faults "")
foreach(file ${files})
  layer_of(${file} layer)
  if("${layer}" STREQUAL "" OR NOT layer IN_LIST layers)
    continue()
  endif()
  if(file MATCHES "_(test|fuzz)\\.cpp$")
    continue()
  endif()
  set(reach ${allowed_${layer}} ${layer})
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    layer_of(${header} target)
    if("${target}" STREQUAL "" OR target IN_LIST reach)
      continue()
    endif()
    list(APPEND faults "${file}: ${layer} includes ${header} of ${target}, which it does not link")
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " shown "${faults}")
  message(FATAL_ERROR "${count} include(s) beyond the links under ${ROOT}:\n  ${shown}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
