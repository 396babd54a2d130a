# Which folder of src/ may include headers from which. Each library puts its
# own folder on the include path, so a header is named by its file name; a
# face that reached past the controller into the link, the files or the
# remote server, or a leaf that reached up into the controller, would still
# compile through a transitive link. This reads every #include "..." and
# fails on any that crosses a line not drawn here.
#   cmake -DSRC=<source dir>/src -P layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<dir> -P layers.cmake")
endif()

set(allowed_core "")
set(allowed_engine core)
set(allowed_persist core engine)
set(allowed_journal core)
set(allowed_link core engine journal)
set(allowed_remote core journal)
set(allowed_mqtt core journal persist)
set(allowed_web core journal remote)
set(allowed_control core engine persist journal link remote mqtt web)
set(allowed_ui core engine journal control)
set(allowed_main core engine persist journal link remote mqtt web control ui)
set(layers core engine persist journal link remote mqtt web control ui main)
# Plain C++ layers: the rules and the files are tested and reused without Qt.
set(plain core engine persist)

# Where each header lives.
foreach(layer IN LISTS layers)
  file(GLOB headers RELATIVE ${SRC}/${layer} ${SRC}/${layer}/*.h)
  foreach(h IN LISTS headers)
    if(DEFINED home_${h})
      message(FATAL_ERROR "header ${h} is in both ${home_${h}} and ${layer}")
    endif()
    set(home_${h} ${layer})
  endforeach()
endforeach()

set(faults "")
set(checked 0)
foreach(layer IN LISTS layers)
  file(GLOB files ${SRC}/${layer}/*.h ${SRC}/${layer}/*.cpp)
  if(NOT files)
    message(FATAL_ERROR "no sources in ${SRC}/${layer}")
  endif()
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      math(EXPR checked "${checked} + 1")
      if(line MATCHES "include[ \t]*\"([^\"]+)\"")
        get_filename_component(name ${CMAKE_MATCH_1} NAME)
        if(DEFINED home_${name})
          set(home ${home_${name}})
          if(NOT home STREQUAL layer AND NOT home IN_LIST allowed_${layer})
            list(APPEND faults "${f}: ${layer} includes ${name} from ${home}")
          endif()
        endif()
      elseif(layer IN_LIST plain AND line MATCHES "include[ \t]*<(Q[A-Za-z]*)")
        list(APPEND faults "${f}: ${layer} is plain C++ but includes <${CMAKE_MATCH_1}>")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "includes across the layers:\n${text}")
endif()
message(STATUS "${checked} includes keep to the layers")
