# SPDX-License-Identifier: Apache-2.0
# Fails when a file under ROOT includes a header of a layer its library does
# not link, which is a layer above its own, or sits in a folder that is no
# library's.
#   cmake -DROOT=<dir holding the layer folders> -DLAYERS=<file> [-DSTAMP=<file>] -P check_layers.cmake
# A file's layer is its folder: each folder of src/ is one library of
# CMakeLists.txt, and main/ holds the executables' entry points. A file may
# include its own folder's headers and those of the libraries its folder's
# library links. Tests and fuzz targets are not held to the include rule:
# they link into one binary above every layer, and many of them drive the
# whole program.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DLAYERS=<build>/layers.cmake -P check_layers.cmake")
endif()
# Written by the configure step from the libraries and their links: layers,
# and allowed_<layer> for each, the layers its target reaches.
include(${LAYERS})

file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
list(SORT files)
set(faults "")
foreach(file ${files})
  if(NOT file MATCHES "^([^/]+)/[^/]+$")
    list(APPEND faults "${file}: a source belongs in the folder of its library, one level below ${ROOT}")
    continue()
  endif()
  set(layer ${CMAKE_MATCH_1})
  if(NOT layer IN_LIST layers)
    list(APPEND faults "${file}: ${layer}/ is no library's folder: give it a kova_library(${layer}) line in CMakeLists.txt")
    continue()
  endif()
  if(file MATCHES "_(test|fuzz)\\.cpp$")
    continue()
  endif()
  set(reach ${allowed_${layer}} ${layer})
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(NOT header MATCHES "^([^/]+)/")
      list(APPEND faults "${file}: includes \"${header}\", which names no folder")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(NOT target IN_LIST reach)
      list(APPEND faults "${file}: ${layer} includes ${header} of ${target}, which it does not link")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " shown "${faults}")
  message(FATAL_ERROR "${count} fault(s) in the layers under ${ROOT}:\n  ${shown}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
